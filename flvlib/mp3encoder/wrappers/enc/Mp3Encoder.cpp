/*
 * Encodes interleaved PCM to MPEG Layer-3 through a resumable state machine, and helps a caller
 * choose formats for it. Mp3EncMatchOutputFormat and Mp3EncEnumFormats take their rates from one
 * table, keyed by channel count and bit rate. Mp3EncOpen builds the model, filter, loop kernel and
 * bitstream encoder in that order, since the later steps use the model. Mp3EncEncode then moves
 * samples from the reader through the filter into granules of 576 samples per channel, which
 * EncodeGranule turns into bytes. A call with zero input bytes starts the drain, repeated until
 * Mp3EncState gives 7; Mp3EncClose frees the instance.
 */
#include "flvlib/mp3encoder/wrappers/enc/Mp3Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "flvlib/mp3encoder/core/bitmux/BitstreamEncoder.h"
#include "flvlib/mp3encoder/core/bitmux/FrameMux.h"
#include "flvlib/mp3encoder/core/bitmux/LoopKernel.h"
#include "flvlib/mp3encoder/core/mathlib/Uci.h"
#include "flvlib/mp3encoder/core/psych/PsyModel.h"
#include "flvlib/mp3encoder/wrappers/enc/ChunkFilter.h"
#include "flvlib/mp3encoder/wrappers/enc/TimeStamp.h"

namespace {

const char* const kModule = "mp3encoder\\wrappers\\enc\\l3\\encifc";
// Output bytes that must be free before Mp3EncEncode takes a step; with a smaller buffer it
// returns without progress and without an error.
constexpr int32_t kStepRoom = 1440;

const Mp3EncExtParams kDefaults = {9, 0, 0, 0, 1, 0, 0};

struct RateRow {
  float min, def, max;
  int32_t intensity, midSide, fullSearch;
  // Exclusive upper bit rate of the row; 0 marks the zero-filled rows after the last real one.
  int32_t bound;
};
// First index: channels - 1. Rows must stay in rising order of bound, because FindRow takes the
// first that fits. A row whose def is 0 makes its bit rates invalid, as for stereo below 20000.
const RateRow kRows[2][13] = {
    {
        {8000, 8000, 11025, 0, 0, 1, 16000},
        {11025, 16000, 16000, 0, 0, 1, 24000},
        {16000, 16000, 24000, 0, 0, 1, 32000},
        {22050, 22050, 24000, 0, 0, 1, 40000},
        {22050, 22050, 24000, 0, 0, 1, 48000},
        {22050, 32000, 44100, 0, 0, 0, 64000},
        {32000, 44100, 48000, 0, 0, 0, 320000},
        {32000, 44100, 48000, 0, 0, 0, 320001},
    },
    {
        {0, 0, 0, 0, 0, 0, 20000},
        {11025, 11025, 12000, 1, 1, 1, 24000},
        {11025, 11025, 12000, 1, 1, 1, 32000},
        {11025, 16000, 16000, 1, 1, 1, 40000},
        {22050, 22050, 24000, 1, 1, 1, 48000},
        {22050, 22050, 24000, 1, 1, 1, 64000},
        {22050, 22050, 24000, 1, 1, 1, 80000},
        {22050, 22050, 32000, 1, 1, 0, 96000},
        {32000, 32000, 44100, 1, 1, 0, 112000},
        {32000, 44100, 48000, 0, 1, 0, 160000},
        {32000, 44100, 48000, 0, 0, 0, 320000},
        {32000, 48000, 48000, 0, 0, 0, 320001},
    },
};
const float kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

bool IsIsoRate(float r) { return std::find(std::begin(kRates), std::end(kRates), r) != std::end(kRates); }

// Stereo at 128000 passes the 112000 row and stops at bound 160000, giving 32000 to 48000 Hz with
// mid/side on and intensity off. The 320001 row also takes whatever lies above it, so callers
// check the upper limit themselves.
const RateRow* FindRow(int32_t mode, int32_t bitRate) {
  for (const RateRow& r : kRows[mode]) {
    if (r.bound == 0) break;
    if (r.bound > bitRate || r.bound >= 320001) return &r;
  }
  return nullptr;
}

// Bit 0 is mid/side, bit 1 intensity. Mp3EncOpen also understands bit 2, which is not produced
// here.
int32_t StereoFlags(const RateRow& r, const Mp3EncExtParams& p) {
  return (r.midSide ? 1 : 0) | ((r.intensity && !p.noIntensity) ? 2 : 0);
}

// Qualities 3 to 7 follow the table; below that the full search is off, above it on, whatever the
// row says.
int32_t FullSearch(const RateRow& r, const Mp3EncExtParams& p) {
  return p.quality < 3 ? 0 : p.quality > 7 ? 1 : r.fullSearch;
}

}  // namespace

// Allocated zeroed with calloc and released with free, so members must not need constructors. The
// embedded filter stores its own address in `self`, so an instance must not be copied or moved
// once opened.
struct Mp3EncInstance {
  PsyModel* model;
  LoopKernel* kernel;
  BitstreamEncoder* bitstream;
  Mp3TimeStamp* timeStamp;
  Mp3EncInputFormat input;
  Mp3EncFormat output;
  float* inputBuffer;
  // Both counts are in samples of the output channel layout, not in frames or source samples.
  int32_t inputCapacity, inputFill;
  float* granule;
  int32_t granuleCapacity;
  int32_t stepRoom;
  float bandwidth;
  flfChunkBuf filter;
  // 0 takes input, 1 drains the filter, 2 feeds silence for the delay, 3 completes the frame, 4
  // adds a silent frame, 5 completes the padding cycle, 6 flushes the bitstream, 7 is finished.
  int32_t state;
  int32_t inputNeeded;
  // Counted down while draining; infoDelay keeps the opening value for Mp3EncGetInfo.
  int32_t delay;
  int64_t samplesEncoded;
  int64_t granulesEncoded;
  int32_t cycleFrames, cycleBytes;
  int32_t granulesPerFrame;
  int32_t flushLeft;
  int32_t infoDelay;
  int32_t (*reader)(Mp3EncInstance*, const uint8_t*, int32_t, int32_t*, int32_t*);
  // One granule per channel, 576 values each, for at most two channels.
  float planar[1152];
};

namespace {

// Mixes one input frame of n channels into two: channel 0 to the left,
// channel 1 to the right, the rest to both at -3 dB; with six channels
// (L R C LFE Ls Rs) the LFE is left out and the surrounds go to their side.
void MixToStereo(const float* in, int32_t n, float scale, float* out) {
  constexpr float kH = 0.70710678f;
  float l = in[0], r = in[1];
  float wl = 1.0f, wr = 1.0f;
  if (n == 6) {
    l += kH * (in[2] + in[4]);
    r += kH * (in[2] + in[5]);
    // Dividing by the sum of the weights keeps full-scale input within full scale: with six
    // channels each side has weight 1 + 2 * 0.7071 = 2.414, with three channels 1.707.
    wl = wr = 1.0f + 2.0f * kH;
  } else {
    for (int32_t c = 2; c < n; ++c) {
      l += kH * in[c];
      r += kH * in[c];
      wl += kH;
      wr += kH;
    }
  }
  out[0] = l * scale / wl;
  out[1] = r * scale / wr;
}

// Non-finite input reads as silence, and values are kept within 64 times
// full scale, so that the quantiser's integer conversions stay defined.
inline float Sane(float v, float full) {
  const float limit = 64.0f * std::fabs(full);
  // Must come before the clamp: comparisons with NaN are false, so min and max would let it
  // through.
  if (!std::isfinite(v)) return 0.0f;
  return std::min(std::max(v, -limit), limit);
}

// Converts whole input frames into the input buffer; `frameIn` reads sample
// i of the source as float.
template <typename Sample>
int32_t ReadFrames(Mp3EncInstance* e, const uint8_t* src, int32_t bytes, int32_t* used, int32_t* produced) {
  const int32_t inCh = e->input.channels, outCh = e->output.channels;
  const int32_t room = e->inputCapacity - e->inputFill;
  // `bytes` counts source bytes and `room` output samples; the two compare directly only when the
  // channel counts agree. Cutting to whole frames keeps the channels from shifting between calls.
  int32_t count = std::min(bytes / static_cast<int32_t>(sizeof(Sample)), room);
  count -= count % inCh;
  if (outCh != inCh) {
    // Frames limited by the room for the output samples.
    int32_t frames = std::min(bytes / static_cast<int32_t>(sizeof(Sample)) / inCh, room / outCh);
    count = frames * inCh;
  }
  const Sample* s = reinterpret_cast<const Sample*>(src);
  float* d = e->inputBuffer + e->inputFill;
  const float full = e->input.fullScale != 0.0f ? e->input.fullScale : 32768.0f;
  auto at = [&](int32_t i) {
    Sample v;
    // Copied bytewise because the caller's PCM need not be aligned for Sample.
    std::memcpy(&v, s + i, sizeof v);
    return Sane(static_cast<float>(v), full);
  };
  int32_t out = 0;
  if (inCh == outCh) {
    // Brings the source to a full scale of 32768, which the filter and the encoder receive
    // whatever the input type.
    const float k = 32768.0f / full;
    for (int32_t i = 0; i < count; ++i) d[out++] = at(i) * k;
  } else if (outCh == 1) {
    // Dividing by the channel count makes the mono signal an average, so it cannot exceed the
    // loudest channel.
    const float k = 32768.0f / (full * inCh);
    for (int32_t i = 0; i < count; i += inCh) {
      float sum = 0.0f;
      for (int32_t c = 0; c < inCh; ++c) sum += at(i + c);
      d[out++] = sum * k;
    }
  } else {
    float frame[64];
    const float k = 32768.0f / full;
    for (int32_t i = 0; i < count; i += inCh) {
      // Channels past the 64th are skipped but still counted in the stride, so the next frame
      // starts at the right sample.
      for (int32_t c = 0; c < inCh && c < 64; ++c) frame[c] = at(i + c);
      MixToStereo(frame, std::min(inCh, 64), k, d + out);
      out += 2;
    }
  }
  *used = count * static_cast<int32_t>(sizeof(Sample));
  *produced = out;
  return 0;
}

// Lets the caller's callback convert the samples. It has to deliver them interleaved in the output
// channel layout at a full scale of 32768, since no mixing or scaling follows. The reported counts
// are clamped to the room and bytes offered, so a wrong count cannot push the fill level or the
// source position out of range.
int32_t ReadCast(Mp3EncInstance* e, const uint8_t* src, int32_t bytes, int32_t* used, int32_t* produced) {
  *used = *produced = 0;
  int32_t r = e->input.cast(src, bytes, e->inputBuffer + e->inputFill, e->inputCapacity - e->inputFill,
                            e->input.channels, used, produced);
  *produced = std::clamp(*produced, 0, e->inputCapacity - e->inputFill);
  *used = std::clamp(*used, 0, bytes);
  float* d = e->inputBuffer + e->inputFill;
  for (int32_t i = 0; i < *produced; ++i) d[i] = Sane(d[i], 32768.0f);
  return r;
}

// Runs one granule through the whole chain, in an order that matters: the model's analysis feeds
// the bit allocation, which the loop kernel needs before the bitstream can be written. The
// counters and *written advance only after success.
Mp3EncError* EncodeGranule(Mp3EncInstance* e, uint8_t* out, int32_t outSize, int32_t* written) {
  const int32_t ch = e->output.channels;
  for (int32_t c = 0; c < ch; ++c)
    for (int32_t i = 0; i < 576; ++i) e->planar[576 * c + i] = e->granule[i * ch + c];
  Mp3EncError* err = AnalysePsyModel(e->model, e->planar);
  if (err) return Mp3ErrTrace(kModule, __LINE__, nullptr, err);
  int32_t allocation[4];
  int32_t ancillaryBytes = 0;
  // The interval is in frames but the counter in granules: an interval of 10 with two granules per
  // frame stamps granules 0, 20, 40. The size goes into the allocation step, so the stamp has to
  // be copied by then.
  if (e->output.timeStampInterval > 0 &&
      e->granulesEncoded % (static_cast<int64_t>(e->output.timeStampInterval) * e->granulesPerFrame) == 0) {
    CopyTimeStamp(e->timeStamp, e->output.ancillary);
    ancillaryBytes = 7;
  }
  if (!AdvanceBitstreamEncoder(e->bitstream, e->model, ancillaryBytes, allocation))
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "AdvanceBitstreamEncoder() failed");
  if (!AdvanceLoopKernel(e->kernel, allocation)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "AdvanceLoopKernel() failed");
  int32_t bytes = 0;
  // The bitstream encoder stages the released frames and copies them only
  // when they fit, so the caller's buffer is never passed.
  if (!WriteBitstream(e->bitstream, e->kernel, e->output.ancillary, &bytes, out + *written, outSize - *written))
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "panic: memory overwritten");
  // Advanced after writing, so a copied stamp gives the time at which its granule starts.
  if (e->timeStamp) AdvanceTimeStamp(e->timeStamp, 576, e->output.sampleRate);
  e->samplesEncoded += 576;
  e->granulesEncoded += 1;
  *written += bytes;
  return nullptr;
}

}  // namespace

Mp3EncError* Mp3EncCheckVersion(int32_t clientVersion, int32_t* encoderVersion) {
  // Written before the comparison, so the caller learns the encoder's version on a mismatch too.
  if (encoderVersion) *encoderVersion = kMp3EncInterfaceVersion;
  if (clientVersion != kMp3EncInterfaceVersion)
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "mismatch between encoder interface version and client version");
  return nullptr;
}

// The caller owns the block and gives it back through Mp3EncFreeExtParams; Mp3EncOpen keeps no
// pointer to it.
Mp3EncError* Mp3EncNewExtParams(Mp3EncExtParams** out) {
  if (!out) return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid function parameter");
  *out = static_cast<Mp3EncExtParams*>(std::malloc(sizeof(Mp3EncExtParams)));
  if (!*out) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  **out = kDefaults;
  return nullptr;
}

Mp3EncError* Mp3EncSetExtParam(Mp3EncExtParams* p, uint32_t number, const int32_t* value) {
  // Numbers 2, 3 and 5 are one-way switches that ignore `value`, so it may be null for them;
  // number 1 is refused.
  bool needsValue = number == 0 || number == 4 || number == 6 || number == 7;
  if (!p || number > 7 || number == 1 || (needsValue && !value))
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid function parameter");
  switch (number) {
    case 0: p->quality = *value; break;
    case 2: p->noIntensity = 1; break;
    case 3: p->bothModes = 1; break;
    case 4: p->padding = *value; break;
    case 5: p->ownRegistry = 0; break;
    case 6: p->headerFlags = *value; break;
    case 7: p->emphasis = *value; break;
  }
  return nullptr;
}

Mp3EncError* Mp3EncFreeExtParams(Mp3EncExtParams* p) {
  std::free(p);
  return nullptr;
}

// Expects channels and bitRate in `output` and fills in the sample rate, stereo flags and search
// mode. The failing paths return before the first write, leaving `output` as it was.
Mp3EncError* Mp3EncMatchOutputFormat(const Mp3EncInputFormat* input, Mp3EncFormat* output,
                                     const Mp3EncExtParams* params) {
  const Mp3EncExtParams& p = params ? *params : kDefaults;
  if (!input || !output) return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid function parameter");
  int32_t mode = output->channels - 1;
  if (mode < 0 || mode > 1) return Mp3ErrRaise(kModule, __LINE__, nullptr, "wrong number of channels on input");
  if (output->bitRate < 8000) return Mp3ErrRaise(kModule, __LINE__, nullptr, "bitrates < 8000 not supported by ISO MPEG Layer-3");
  if (output->bitRate > 320000)
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "bitrates > 320000 not supported by ISO MPEG Layer-3");
  const RateRow* row = FindRow(mode, output->bitRate);
  if (!row || row->def == 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "bitrate invalid for this mode");
  output->sampleRate = row->def;
  // Prefers an output rate that divides the input rate exactly, trying small divisors first and so
  // keeping the highest rate that fits. Input at 96000 for stereo at 128000 bit/s fails at 96000,
  // above the row's maximum, and settles on 48000. With no match the row's default stays.
  if (p.quality <= 6) {
    for (int i = 1; i <= 6; ++i) {
      int32_t g = static_cast<int32_t>(input->sampleRate / i);
      if (g >= row->min && g <= row->max && static_cast<float>(g) * i == input->sampleRate &&
          IsIsoRate(static_cast<float>(g))) {
        output->sampleRate = static_cast<float>(g);
        break;
      }
    }
  }
  output->stereoFlags = StereoFlags(*row, p);
  output->fullSearch = FullSearch(*row, p);
  return nullptr;
}

// Lists the formats that need no upsampling. On success a non-null `entries` receives a calloc'ed
// array that the caller must free; it is non-null even when the count is 0.
Mp3EncError* Mp3EncEnumFormats(float inputRate, int32_t modes, const Mp3EncExtParams* params, int32_t* count,
                               Mp3EncFormatEntry** entries) {
  const Mp3EncExtParams& p = params ? *params : kDefaults;
  static const int32_t kBitRates[] = {8000,  16000, 18000, 20000,  24000,  32000,  40000,  48000,  56000,
                                      64000, 80000, 96000, 112000, 128000, 160000, 192000, 256000};
  if (count) *count = 0;
  if (entries) *entries = nullptr;
  modes = std::clamp(modes, 1, 2);
  int32_t found = 0;
  Mp3EncFormatEntry* list = nullptr;
  // The first pass counts and the second fills, so both must apply the same tests in the same
  // order; `n < found` guards the array should they ever differ.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t n = 0;
    for (int32_t mode = p.bothModes ? 0 : modes - 1; mode <= modes - 1; ++mode)
      for (int32_t br : kBitRates) {
        if (mode == 0 ? (br < 8000 || br > 128000) : (br < 20000 || br > 320000)) continue;
        const RateRow* row = FindRow(mode, br);
        if (!row || row->def == 0) continue;
        for (float r : kRates) {
          if (r > inputRate || r < row->min || r > row->max) continue;
          if (p.quality <= 6) {
            int32_t in = static_cast<int32_t>(inputRate);
            // At 44100 input only 44100, 22050 and 11025 pass this test.
            if (in % static_cast<int32_t>(r) != 0) continue;
          }
          if (pass == 1 && n < found) {
            Mp3EncFormatEntry& e = list[n];
            std::memset(&e, 0, sizeof e);
            e.channels = mode + 1;
            e.sampleRate = r;
            e.bitRate = br;
            e.exact = r == row->def ? 1 : 0;
            e.stereoFlags = mode == 0 ? 0 : StereoFlags(*row, p);
            e.fullSearch = FullSearch(*row, p);
          }
          ++n;
        }
      }
    if (pass == 0) {
      found = n;
      list = static_cast<Mp3EncFormatEntry*>(std::calloc(static_cast<size_t>(std::max(found, 1)), sizeof(Mp3EncFormatEntry)));
      if (!list) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
    }
  }
  if (count) *count = found;
  if (entries)
    *entries = list;
  else
    std::free(list);
  return nullptr;
}

Mp3EncError* Mp3EncOpen(Mp3EncInstance** instance, const Mp3EncInputFormat* input, const Mp3EncFormat* output,
                        const Mp3EncExtParams* params) {
  const Mp3EncExtParams& p = params ? *params : kDefaults;
  // Held until return, so that another Open cannot change the registry between the UciSet calls
  // and the creation of the parts below. Declared before `scope`, it is released after UciExit has
  // run.
  std::lock_guard<std::mutex> lock(UciMutex());
  if (p.ownRegistry) UciInit();
  struct RegistryScope {
    bool own;
    ~RegistryScope() {
      if (own) UciExit();
    }
  } scope{p.ownRegistry != 0};
  if (!instance || !input || !output) return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid function parameter");
  *instance = nullptr;
  UciSet("noCmdct", "");
  if (output->fullSearch) UciSet("hfs", "");
  UciSet("amp", p.quality > 6 ? "1" : "2");
  UciSet("mol", p.quality > 6 ? "400" : "14");
  // Outputs beyond two channels, or more outputs than inputs, are refused.
  if (output->channels < 1 || output->channels > 2 || output->channels > input->channels)
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "wrong number of channels on input");
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(p.padding));
  UciSet("padding", number);

  // Zeroed memory lets Mp3EncClose clean up an instance at whatever step Open fails: a filter not
  // yet initialised has null pointers, and freeing those does nothing.
  Mp3EncInstance* e = static_cast<Mp3EncInstance*>(std::calloc(1, sizeof(Mp3EncInstance)));
  if (!e) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  auto fail = [&](Mp3EncError* err) {
    Mp3EncClose(e);
    return err;
  };
  e->input = *input;
  e->output = *output;
  e->inputCapacity = 576 * output->channels;
  e->granuleCapacity = 576 * output->channels;
  e->inputBuffer = static_cast<float*>(std::calloc(static_cast<size_t>(e->inputCapacity), sizeof(float)));
  e->granule = static_cast<float*>(std::calloc(static_cast<size_t>(e->granuleCapacity), sizeof(float)));
  e->stepRoom = kStepRoom;
  e->inputNeeded = 1;
  // Samples at the output rate; the filter's share is added once its design is known.
  e->delay = 1633;
  e->cycleFrames = 1;
  e->cycleBytes = 1;
  e->granulesPerFrame = output->sampleRate >= 32000 ? 2 : 1;
  // One whole frame of silence, used up in state 4.
  e->flushLeft = e->granulesPerFrame;
  if (input->sampleType == 0)
    e->reader = ReadFrames<float>;
  else if (input->sampleType == 1)
    e->reader = ReadFrames<int16_t>;
  else if (!input->cast)
    return fail(Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid castFunc"));
  else
    e->reader = ReadCast;
  if (!e->inputBuffer || !e->granule) return fail(Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory"));
  // Mono has no stereo tools, whatever the caller's format says; this must precede the reading of
  // the flags.
  if (output->channels == 1) e->output.stereoFlags = 0;
  const int32_t flags = e->output.stereoFlags;
  const int32_t outRate = static_cast<int32_t>(output->sampleRate);
  Mp3EncError* err = CreatePsyModel(&e->model, output->channels, e->granulesPerFrame, output->sampleRate,
                                    output->bitRate, flags & 1, (flags >> 1) & 1);
  if (err) return fail(Mp3ErrTrace(kModule, __LINE__, nullptr, err));
  // The filter's cut-off depends on the bandwidth the model has chosen, so the model is created
  // first.
  e->bandwidth = e->model->config->block[0].coding.bandwidth;
  ChunkFilterDesign d = DesignChunkFilter(input->sampleRate, output->sampleRate, p.quality, e->bandwidth);
  if (flfChunkBufInit(&e->filter, d.ratio, output->channels, d.cutoff, d.length, d.beta, d.bypass) != 0)
    return fail(Mp3ErrRaise(kModule, __LINE__, nullptr, "flfChunkBufInit() failed"));
  // The offset is in input frames, and the ratio turns it into output samples: 100 frames from
  // 48000 to 24000 Hz add 50. A bypassing filter has offset 0.
  e->delay += static_cast<int32_t>(e->filter.offset * d.ratio);
  e->infoDelay = e->delay;
  // 44100 gives 0, 22050 gives 1 and 11025 gives 2; the same index selects the bit-rate list
  // below.
  int32_t version = outRate > 24000 ? 0 : outRate > 12000 ? 1 : 2;
  e->kernel = CreateLoopKernel(e->model, version);
  if (!e->kernel) return fail(Mp3ErrRaise(kModule, __LINE__, nullptr, "CreateLoopKernel() failed"));
  // These are the values of the mode field in the frame header: 3 single channel, 2 dual channel,
  // 1 joint stereo, 0 stereo.
  int32_t stereoMode = output->channels == 1 ? 3 : (flags & 4) ? 2 : (flags & 3) ? 1 : 0;
  err = CreateBitstreamEncoder(&e->bitstream, outRate, output->bitRate, 0, output->protection, p.headerFlags & 1,
                               (p.headerFlags >> 1) & 1, (p.headerFlags >> 2) & 1, p.emphasis, stereoMode,
                               output->channels, e->model->config);
  if (err) return fail(Mp3ErrTrace(kModule, __LINE__, nullptr, err));
  if (output->timeStampInterval > 0) {
    e->timeStamp = CreateTimeStamp();
    if (!e->timeStamp) return fail(Mp3ErrRaise(kModule, __LINE__, nullptr, "CreateTimeStamp() failed"));
  }
  // The padding cycle.
  const int32_t spf8 = outRate >= 32000 ? 144 : 72;
  int64_t perFrame = static_cast<int64_t>(spf8) * output->bitRate;
  // Without a whole number of bytes per frame, and for padding values outside 0 to 2, the cycle
  // stays 1 and 1, and state 5 ends at once.
  if (p.padding == 0 && perFrame % outRate != 0) {
    e->cycleFrames = 1;
    e->cycleBytes = 1;
  } else if (p.padding >= 0 && p.padding <= 2) {
    const int32_t* list = FrameMuxRates(version);
    int32_t lo = -1, hi = -1;
    for (int i = 1; i <= 14; ++i) {
      if (list[i] <= 0) continue;
      // Finds the nearest listed rates: `lo` at or below the wanted one, `hi` above it; -1 means
      // there is none on that side.
      if (list[i] <= output->bitRate && (lo < 0 || list[i] > lo)) lo = list[i];
      if (list[i] > output->bitRate && (hi < 0 || list[i] < hi)) hi = list[i];
    }
    auto bytesAt = [&](int32_t r) { return static_cast<int32_t>(static_cast<int64_t>(r) * spf8 / outRate); };
    int32_t pad = p.padding == 2 ? 1 : 0;
    if (lo == output->bitRate || hi == output->bitRate || lo < 0 || hi < 0) {
      e->cycleFrames = 1;
      e->cycleBytes = bytesAt(lo == output->bitRate || hi < 0 ? (lo > 0 ? lo : output->bitRate) : hi) + pad;
    } else {
      // Mixes frames of both rates so that their mean is the wanted one; the gcd gives the
      // shortest such cycle. For 18000 between 16000 and 24000 at 16000 Hz, g = 2000, a = 3 and b
      // = 1: four frames of 72, 72, 72 and 108 bytes, 324 in all, which is 4 * 81.
      int32_t g = std::gcd(output->bitRate - lo, hi - output->bitRate);
      int32_t a = (hi - output->bitRate) / g, b = (output->bitRate - lo) / g;
      e->cycleFrames = a + b;
      e->cycleBytes = bytesAt(lo) * a + bytesAt(hi) * b + e->cycleFrames * pad;
    }
  }
  *instance = e;
  return nullptr;
}

Mp3EncError* Mp3EncGetInfo(const Mp3EncInstance* e, Mp3EncInfo* info) {
  // A null argument is no error here; `info` is simply left untouched.
  if (!e || !info) return nullptr;
  info->bandwidth = e->bandwidth;
  info->delay = e->infoDelay;
  info->cycleFrames = e->cycleFrames;
  info->cycleBytes = e->cycleBytes;
  return nullptr;
}

int32_t Mp3EncState(const Mp3EncInstance* e) { return e ? e->state : -1; }
int64_t Mp3EncGranules(const Mp3EncInstance* e) { return e ? e->granulesEncoded : 0; }

// Works until the input is used up, the output room falls below stepRoom or the stream is
// finished; all three return null, so the caller looks at the two counts and at Mp3EncState. Bytes
// not reported as consumed must be passed again. pcmBytes 0 means the end of input, and is to be
// repeated with fresh output room until state 7.
Mp3EncError* Mp3EncEncode(Mp3EncInstance* e, const void* pcm, int32_t pcmBytes, uint8_t* out, int32_t outSize,
                          int32_t* consumedOut, int32_t* writtenOut) {
  int32_t written = 0, consumed = 0;
  if (consumedOut) *consumedOut = 0;
  if (writtenOut) *writtenOut = 0;
  if (!e || (pcmBytes > 0 && !pcm) || (!out && outSize > 0) || pcmBytes < 0)
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid function parameter");
  const uint8_t* src = static_cast<const uint8_t*>(pcm);
  Mp3EncError* err = nullptr;
  auto finish = [&](Mp3EncError* r) {
    if (consumedOut) *consumedOut = consumed;
    if (writtenOut) *writtenOut = written;
    return r;
  };
  for (;;) {
    // Tested before each step, so a call can stop between granules and the next one resumes in the
    // same state.
    if (written + e->stepRoom > outSize) return finish(nullptr);
    bool encode = false;
    switch (e->state) {
      case 0: {
        // After a completed granule the filter may still have unread samples in inputBuffer, and
        // it remembers its place there. New input is read only once it has asked for more;
        // refilling earlier would overwrite them.
        if (e->inputNeeded && e->inputFill == 0) {
          if (pcmBytes == 0) {
            e->state = 1;
            continue;
          }
          if (consumed >= pcmBytes) return finish(nullptr);
          int32_t used = 0, produced = 0;
          e->reader(e, src + consumed, pcmBytes - consumed, &used, &produced);
          consumed += used;
          e->inputFill += produced;
          // Less than one input frame left: it stays with the caller, who
          // passes it again with the bytes that follow.
          if (used == 0 && produced == 0) return finish(nullptr);
        }
        int32_t r = flfChunkBufProcess(&e->filter, e->inputBuffer, e->inputFill, e->granule, e->granuleCapacity);
        if (r != 1) {
          e->inputNeeded = 1;
          e->inputFill = 0;
          continue;
        }
        e->inputNeeded = 0;
        encode = true;
        break;
      }
      case 1: {
        // The filter's tail first (silence after the last input), then the
        // last partial granule padded with zeros.
        int32_t r = e->filter.bypass ? 2 : flfChunkBufProcess(&e->filter, nullptr, 0, e->granule, e->granuleCapacity);
        if (r == 1) {
          e->delay -= 576;
          encode = true;
          break;
        }
        int32_t pending = flfChunkBufPending(&e->filter);
        for (int32_t i = pending; i < e->granuleCapacity; ++i) e->granule[i] = 0.0f;
        e->state = 2;
        e->delay -= pending / e->output.channels;
        encode = true;
        break;
      }
      case 2:
        // Cleared before the delay is tested, because states 3 to 5 encode this same silent
        // granule without filling it again.
        std::fill(e->granule, e->granule + e->granuleCapacity, 0.0f);
        // With 1000 samples left, the delay goes to 424 and then -152, so two silent granules are
        // encoded.
        if (e->delay > 0) {
          e->delay -= 576;
          encode = true;
        } else {
          e->state = 3;
        }
        break;
      case 3:
        // With two granules per frame, an odd count gets one more silent granule here; state 4
        // then starts on a frame boundary.
        if ((e->samplesEncoded / 576) % e->granulesPerFrame != 0)
          encode = true;
        else
          e->state = 4;
        break;
      case 4:
        if (e->flushLeft > 0) {
          --e->flushLeft;
          encode = true;
        } else {
          e->state = 5;
        }
        break;
      case 5:
        // Granules compared with the cycle's frame count, as the format
        // negotiation defines the cycle.
        if ((e->samplesEncoded / 576) % e->cycleFrames != 0) {
          e->delay -= 576;
          encode = true;
        } else {
          e->state = 6;
        }
        break;
      case 6: {
        int32_t bytes = 0;
        if (!FlushBitstreamEncoder(e->bitstream, &bytes, out + written, outSize - written))
          return finish(Mp3ErrRaise(kModule, __LINE__, nullptr, "FlushBitstreamEncoder() failed"));
        written += bytes;
        // Set only after a successful flush; from then on calls return at once with both counts 0.
        e->state = 7;
        return finish(nullptr);
      }
      default:
        return finish(nullptr);
    }
    if (encode) {
      err = EncodeGranule(e, out, outSize, &written);
      if (err) return finish(err);
    }
  }
}

// Also serves as the clean-up for a failed Mp3EncOpen, and accepts null. The bitstream encoder and
// the kernel were created from the model, so they are released before it. The filter lies inside
// the instance and has to be released before the memory is cleared.
Mp3EncError* Mp3EncClose(Mp3EncInstance* e) {
  if (!e) return nullptr;
  std::free(e->inputBuffer);
  std::free(e->granule);
  ReleaseBitstreamEncoder(e->bitstream);
  ReleaseLoopKernel(e->kernel);
  ReleasePsyModel(e->model);
  ReleaseTimeStamp(e->timeStamp);
  flfChunkBufRelease(&e->filter);
  std::memset(e, 0, sizeof *e);
  std::free(e);
  return nullptr;
}
