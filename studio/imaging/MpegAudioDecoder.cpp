// Input buffering, frame synchronisation, the Layer I and II frame decoding
// and the PCM conversion of the MPEG audio decoder.
#include "studio/imaging/MpegAudioDecoder.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <vector>

#include "platform/ipp/IppMpeg2.h"
#include "studio/imaging/MpegAudioSynthesis.h"

namespace {

// Row is the header's two version bits, column its two rate bits. Row 1 is the reserved version
// and holds zeros; FindHeader refuses it, and rate index 3, before it divides by a rate from here.
const int kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
// kbit/s by [lower rates][layer - 1][index].
const int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

// Layer II quantisation: steps by allocation for each class of sub-bands.
const int kClassA[16] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
const int kClassB[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
const int kClassC[8] = {0, 3, 5, 7, 9, 15, 31, 65535};
const int kClassD[4] = {0, 3, 5, 65535};
const int kClassE[16] = {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
const int kClassF[8] = {0, 3, 5, 9, 15, 31, 63, 127};

// The steps array holds 2^nbal entries, so an allocation read with nbal bits cannot index past its
// end. Entry 0 means the sub-band carries no samples.
struct SubbandClass {
  int nbal;
  const int* steps;
};

// Tables B.2a to B.2d: allocation bits and steps for sub-band sb.
SubbandClass ClassFor(int table, int sb) {
  if (table <= 1) {
    if (sb < 3) return {4, kClassA};
    if (sb < 11) return {4, kClassB};
    if (sb < 23) return {3, kClassC};
    return {2, kClassD};
  }
  if (sb < 2) return {4, kClassE};
  return {3, kClassF};
}

// Sub-bands coded by allocation tables 0 to 3; those above the limit have no bits in the frame and
// stay silent.
const int kTableSubbands[4] = {27, 30, 8, 12};

// Bits per codeword and grouping for a number of steps.
int CodeBits(int steps, bool* grouped) {
  *grouped = steps == 3 || steps == 5 || steps == 9;
  // Three samples share one codeword: 3 * 3 * 3 = 27 combinations fit 5 bits, 125 fit 7 and 729
  // fit 10. The returned size is therefore per triplet here, but per sample in the ungrouped case
  // below.
  if (steps == 3) return 5;
  if (steps == 5) return 7;
  if (steps == 9) return 10;
  // Finds the smallest width whose largest value reaches steps: 7 gives 3 bits, 65535 gives 16.
  int bits = 0;
  while ((1 << bits) - 1 < steps) ++bits;
  return bits;
}

struct ScaleFactors {
  float f[64];
  ScaleFactors() {
    // Each index lowers the scale by a third of an octave: f[0] is 2, f[3] is 1, f[6] is 0.5.
    for (int i = 0; i < 63; ++i) f[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));
    // The index is read as six bits, so 63 can occur in a stream; the zero makes such a part
    // silent and keeps the lookup inside the table.
    f[63] = 0.0f;  // not a valid index
  }
};

const ScaleFactors& Scales() {
  static const ScaleFactors s;
  return s;
}

// Feeds the low bits of value, highest first, into a CRC with polynomial 0x8005. From 0xFFFF, a 1
// bit equals the outgoing top bit and gives 0xFFFE, while a 0 bit differs and gives 0xFFFE ^
// 0x8005 = 0x7FFB.
uint16_t CrcBits(uint16_t crc, uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    bool in = ((value >> i) & 1) != 0;
    bool top = (crc & 0x8000) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (in != top) crc ^= 0x8005;
  }
  return crc;
}

// CRC over the bits [from, to) of the frame.
uint16_t CrcRange(uint16_t crc, const uint8_t* frame, size_t from, size_t to) {
  for (size_t b = from; b < to; ++b) crc = CrcBits(crc, (frame[b >> 3] >> (7 - (b & 7))) & 1, 1);
  return crc;
}

}  // namespace

// One filterbank per channel. Each keeps the ring of earlier vectors that the next output is
// windowed over, so they must live as long as the decoder and not be recreated per frame.
CMP3File::CMP3File() {
  synthesis_[0] = std::make_unique<Synthesis>();
  synthesis_[1] = std::make_unique<Synthesis>();
}

// Defined here rather than in the header because unique_ptr needs the complete Synthesis type to
// delete it.
CMP3File::~CMP3File() = default;

int32_t CMP3File::AddRef() { return ++refs_; }

// The count is a plain integer, so calls from several threads need outside locking. After a return
// of 0 the object is gone.
int32_t CMP3File::Release() {
  int32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

int32_t CMP3File::MaxFrameSamples() {
  int32_t size = (header_.locked && header_.version != 3) ? 2304 : 4608;
  return layer_ == 0 ? size / 3 : size;
}

int32_t CMP3File::GetSampleRate() {
  if (!header_.locked) return 0;
  return kSampleRates[header_.version][header_.sampleRateIndex];
}

// Describes DecodePCM's output, which is stereo even for a mono stream. Before a header is locked
// the rate is 0, and so is the byte rate; at 44100 Hz the latter is 176400.
int32_t CMP3File::GetFormat(MpegAudioFormat* format) {
  if (format == nullptr) return -1;
  uint32_t rate = static_cast<uint32_t>(GetSampleRate());
  *format = {1, 2, rate, rate * 4, 4, 16, 0};
  return 0;
}

int32_t CMP3File::Feed(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return 0;
  size_t n = static_cast<size_t>(length);
  // Consumed bytes are dropped only when the new piece would not fit behind the old ones, which
  // spares a move on most calls with small pieces. The unread tail goes to the front, so pointers
  // into input_ do not survive a Feed.
  if (fill_ + n > kInputSize) {
    std::memmove(input_, input_ + readPos_, fill_ - readPos_);
    fill_ -= readPos_;
    readPos_ = 0;
  }
  // Limited to the free space, so fill_ cannot exceed kInputSize.
  size_t take = n < kInputSize - fill_ ? n : kInputSize - fill_;
  std::memcpy(input_ + fill_, data, take);
  fill_ += take;
  return 0;
}

// Finds the next acceptable header at readPos_ with its whole frame in the
// input; false when more data are needed.
bool CMP3File::FindHeader() {
  Header& h = header_;
  while (fill_ - readPos_ >= 4) {
    const uint8_t* p = input_ + readPos_;
    uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    if (word == 0xFFFFFFFFu && (readPos_ & 3) == 0) {
      readPos_ += 4;
      continue;
    }
    int version = static_cast<int>((word >> 19) & 3);
    int layerBits = static_cast<int>((word >> 17) & 3);
    int bitrate = static_cast<int>((word >> 12) & 15);
    int rate = static_cast<int>((word >> 10) & 3);
    bool mono = ((word >> 6) & 3) == 3;
    // Sync bits, a known version and layer, and a bitrate and sample rate that the tables can
    // answer. Bitrate index 0 is refused as well, since the frame length could not be computed
    // from it.
    bool ok = (word & 0xFFE00000u) == 0xFFE00000u && version != 1 && layerBits != 0 && bitrate != 15 &&
              bitrate != 0 && rate != 3;
    // Once locked, a candidate must repeat the sync, version and sample rate bits and stay mono or
    // not mono. The layer bits are outside the mask, so the layer may change within a stream;
    // DecodeFloat handles that. This also rejects many chance sync patterns inside other data.
    if (ok && h.locked) ok = (word & 0xFFF80C00u) == h.lockedBits && mono == h.lockedMono;
    if (!ok) {
      ++readPos_;
      continue;
    }
    int layer = 4 - layerBits;
    bool lower = version != 3;
    int sampleRate = kSampleRates[version][rate];
    int kbps = kBitrates[lower ? 1 : 0][layer - 1][bitrate];
    int padding = static_cast<int>((word >> 9) & 1);
    int length;
    if (layer == 1) {
      length = (12 * kbps * 1000 / sampleRate + padding) * 4;
    } else {
      length = 144 * kbps * 1000 / sampleRate;
      if (lower) length /= 2;
      length += padding;
    }
    int protection = (word >> 16) & 1 ? 0 : 1;
    // The frame must at least hold its header and, if present, the CRC word, as p[4] and p[5] are
    // read below. The upper limit ensures that an accepted frame fits the input buffer, so waiting
    // for its rest can end.
    if (length < 4 + 2 * protection || static_cast<size_t>(length) > kFrameSize) {
      ++readPos_;
      continue;
    }
    // Nothing is stored yet and readPos_ stays on this header, so the next call after a Feed
    // parses it again. Locking also waits until the whole frame is there.
    if (fill_ - readPos_ < static_cast<size_t>(length)) return false;  // wait for the rest
    if (!h.locked) {
      h.locked = true;
      h.lockedBits = word & 0xFFF80C00u;
      h.lockedMono = mono;
    }
    h.version = version;
    h.layer = layer;
    h.protection = protection;
    h.bitrateIndex = bitrate;
    h.sampleRateIndex = rate;
    h.padding = padding;
    h.mode = static_cast<int>((word >> 6) & 3);
    h.modeExtension = static_cast<int>((word >> 4) & 3);
    // First sub-band of the joint part in joint stereo: extensions 0 to 3 give 4, 8, 12 and 16.
    // DecodeFrame uses it in mode 1 only.
    h.bound = h.mode == 1 ? 4 * (h.modeExtension + 1) : 0;
    h.copyright = (word >> 3) & 1;
    h.original = (word >> 2) & 1;
    h.emphasis = word & 3;
    h.frameLength = length;
    h.crc = protection ? static_cast<uint16_t>((p[4] << 8) | p[5]) : 0;
    if (layer == 1) {
      h.subbands = 32;
    } else {
      int index = h.bitrateIndex;
      // The table depends on the bitrate per channel, so a two-channel index is mapped to the one
      // for half the rate. In MPEG-1, 128 kbit/s stereo has index 8 and becomes 4, the index of 64
      // kbit/s, which selects table 0 with 27 sub-bands.
      if (!mono) index = index == 4 ? 1 : index - 4;
      if (index == 1 || index == 2)
        h.table = sampleRate == 32000 ? 3 : 2;
      else if (sampleRate == 48000 || (index >= 3 && index <= 5))
        h.table = 0;
      else
        h.table = 1;
      h.subbands = kTableSubbands[h.table];
    }
    return true;
  }
  return false;
}

// Decodes the frame at readPos_ (Layer I or II) into 32-sample runs.
// Returns 0, 1 (CRC mismatch) or 2 (undecodable).
int CMP3File::DecodeFrame(float* left, float* right, int32_t* produced) {
  const Header& h = header_;
  const uint8_t* frame = input_ + readPos_;
  IppMpeg2Bits bits;
  bits.Init(frame, static_cast<size_t>(h.frameLength));
  bits.Skip(32 + 16 * h.protection);
  const int channels = h.mode == 3 ? 1 : 2;
  const int sblimit = h.subbands;
  // Below bound each channel has its own allocation and samples; from bound on they are shared.
  // Without joint stereo it equals sblimit, so no band is shared. The clamp matters for short
  // tables: bound 16 with 8 sub-bands becomes 8.
  const int bound = h.mode == 1 ? (h.bound < sblimit ? h.bound : sblimit) : sblimit;
  int alloc[2][32] = {};
  int steps[2][32] = {};
  int scale[2][32][3] = {};
  if (h.layer == 1) {
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        int a = static_cast<int>(bits.Get(4));
        if (a == 15) return 2;
        alloc[ch][sb] = a;
        // The shared allocation is copied to the second channel because scale factors are still
        // read for each channel separately. In mono this branch is not reached, as bound equals
        // sblimit.
        if (sb >= bound) alloc[1][sb] = a;
      }
  } else {
    for (int sb = 0; sb < sblimit; ++sb) {
      SubbandClass cls = ClassFor(h.table, sb);
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        int a = static_cast<int>(bits.Get(cls.nbal));
        alloc[ch][sb] = a;
        steps[ch][sb] = cls.steps[a];
        if (sb >= bound) {
          alloc[1][sb] = a;
          steps[1][sb] = cls.steps[a];
        }
      }
    }
  }
  int scfsi[2][32] = {};
  if (h.layer == 2)
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < channels; ++ch)
        if (alloc[ch][sb]) scfsi[ch][sb] = static_cast<int>(bits.Get(2));
  if (h.protection) {
    // Covers the last two header bytes, skips the CRC word in bits 32 to 47, then runs up to the
    // read position. It must stay between the selection bits and the scale factors, because
    // bits.pos marks the end of the protected part at just this point.
    uint16_t crc = CrcRange(0xFFFF, frame, 16, 32);
    crc = CrcRange(crc, frame, 48, bits.pos);
    if (crc != h.crc) return 1;
  }
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      if (!alloc[ch][sb]) continue;
      int* s = scale[ch][sb];
      if (h.layer == 1) {
        s[0] = s[1] = s[2] = static_cast<int>(bits.Get(6));
        continue;
      }
      // The two selection bits tell which of the three parts share a scale factor, so between one
      // and three are read. All three slots get filled, and the sample loop can index by part
      // without looking at the pattern again.
      switch (scfsi[ch][sb]) {
        case 0:
          s[0] = static_cast<int>(bits.Get(6));
          s[1] = static_cast<int>(bits.Get(6));
          s[2] = static_cast<int>(bits.Get(6));
          break;
        case 1:
          s[0] = s[1] = static_cast<int>(bits.Get(6));
          s[2] = static_cast<int>(bits.Get(6));
          break;
        case 2: s[0] = s[1] = s[2] = static_cast<int>(bits.Get(6)); break;
        default:
          s[0] = static_cast<int>(bits.Get(6));
          s[1] = s[2] = static_cast<int>(bits.Get(6));
          break;
      }
    }
  if (bits.overrun) return 2;
  // Everything that stays for the frame is worked out once: code length,
  // grouping and the three parts' scale times step for each sub-band.
  const float* sf = Scales().f;
  struct Band {
    int levels;    // steps (Layer II) or 2^(a+1) - 1 (Layer I)
    int codeBits;  // bits read per codeword
    bool grouped;
    // Row 0 belongs to the band's own channel, also for band[1]; row 1 belongs to the second
    // channel and is used only where both share the samples.
    float factor[2][3];  // [channel][part]
  };
  Band band[2][32];
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
      const int a = alloc[ch][sb];
      if (!a) continue;
      Band& b = band[ch][sb];
      if (h.layer == 1) {
        b.codeBits = a + 1;
        b.levels = (1 << b.codeBits) - 1;
        b.grouped = false;
      } else {
        b.levels = steps[ch][sb];
        b.codeBits = CodeBits(b.levels, &b.grouped);
      }
      const float step = 1.0f / static_cast<float>(b.levels);
      for (int part = 0; part < 3; ++part) {
        b.factor[0][part] = sf[scale[ch][sb][part]] * step;
        b.factor[1][part] = sf[scale[1][sb][part]] * step;
      }
    }
  }
  float sample[2][3][32];
  int out = 0;
  const int groups = 12;
  const int runs = h.layer == 1 ? 1 : 3;
  // Bands above the limit stay zero for the frame; a band without bits is
  // zeroed where it is met.
  std::memset(sample, 0, sizeof sample);
  for (int gr = 0; gr < groups; ++gr) {
    const int part = h.layer == 1 ? 0 : gr / 4;
    for (int sb = 0; sb < sblimit; ++sb) {
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        if (!alloc[ch][sb]) {
          const int last = sb >= bound ? 1 : ch;
          for (int c = ch; c <= last; ++c) sample[c][0][sb] = sample[c][1][sb] = sample[c][2][sb] = 0.0f;
          continue;
        }
        const Band& b = band[ch][sb];
        const int n = b.levels;
        // Three scalars, not an array: the compiler would gather an array
        // with a wide load right behind the narrow stores (a forwarding stall).
        int v0, v1 = 0, v2 = 0;
        if (!b.grouped) {
          v0 = static_cast<int>(bits.Get(b.codeBits));
          if (runs == 3) {
            v1 = static_cast<int>(bits.Get(b.codeBits));
            v2 = static_cast<int>(bits.Get(b.codeBits));
          }
        } else {
          // Constant divisors, so the splits compile to multiplications.
          const int c = static_cast<int>(bits.Get(b.codeBits));
          // The first sample is the lowest digit in base n: for n = 3, c = 17 splits into 2, 2, 1.
          // The last remainder keeps unused codes in range too, as c = 31 gives 1, 1, 0.
          switch (n) {
            case 3: v0 = c % 3, v1 = c / 3 % 3, v2 = c / 9 % 3; break;
            case 5: v0 = c % 5, v1 = c / 5 % 5, v2 = c / 25 % 5; break;
            default: v0 = c % 9, v1 = c / 9 % 9, v2 = c / 81 % 9; break;
          }
        }
        const float f0 = b.factor[0][part];
        const float f1 = b.factor[1][part];
        const bool joint = sb >= bound && channels == 2;
        // Centres the code around zero; the factor already holds 1 / n. For n = 3 the codes 0, 1,
        // 2 become -2, 0, 2, which is -2/3, 0 and 2/3 of the scale.
        const float q0 = static_cast<float>(2 * v0 - (n - 1));
        sample[ch][0][sb] = q0 * f0;
        if (joint) sample[1][0][sb] = q0 * f1;
        if (runs == 3) {
          const float q1 = static_cast<float>(2 * v1 - (n - 1));
          const float q2 = static_cast<float>(2 * v2 - (n - 1));
          sample[ch][1][sb] = q1 * f0;
          sample[ch][2][sb] = q2 * f0;
          if (joint) {
            sample[1][1][sb] = q1 * f1;
            sample[1][2][sb] = q2 * f1;
          }
        }
      }
    }
    for (int k = 0; k < runs; ++k) {
      synthesis_[0]->Run(sample[0][k], left + out);
      if (channels == 2)
        synthesis_[1]->Run(sample[1][k], right + out);
      else
        std::memcpy(right + out, left + out, 32 * sizeof(float));
      out += 32;
    }
  }
  // Found only after the filterbanks have run: the output buffers and the history have changed by
  // then, but produced is not set, so the caller does not count these samples.
  if (bits.overrun) return 2;
  *produced = out;
  return 0;
}

// Decodes whole frames until the room, the input or the stream stops it. Capacity and count are
// samples per channel. Returns 0 also when nothing was produced, -1 for a Layer III frame, 1 for a
// CRC mismatch and 2 for bad arguments or an undecodable frame.
int32_t CMP3File::DecodeFloat(float* left, float* right, int32_t capacity, int32_t* count) {
  if (count) *count = 0;
  if (left == nullptr || right == nullptr || capacity < 0) return 2;
  int32_t produced = 0;
  int32_t result = 0;
  while (capacity - produced >= MaxFrameSamples() && FindHeader()) {
    if (header_.layer == 3) {
      // The Layer III frame is stepped over, so the next call continues behind it.
      readPos_ += static_cast<size_t>(header_.frameLength);
      result = -1;
      break;
    }
    int32_t layer = header_.layer - 1;
    if (layer != layer_) {
      layer_ = layer;  // the other layer's frame decoding from here on
      if (capacity - produced < MaxFrameSamples()) break;
    }
    int32_t frameSamples = 0;
    int err = DecodeFrame(left + produced, right + produced, &frameSamples);
    // Advances before the result is examined, so a damaged frame is not tried again. Frames
    // decoded earlier in the same call still count.
    readPos_ += static_cast<size_t>(header_.frameLength);
    if (err == 1) {
      result = 1;
      break;
    }
    if (err == 2) {
      result = 2;
      break;
    }
    produced += frameSamples;
  }
  if (count) *count = produced;
  return result;
}

// Capacity is in stereo frames, so destination must hold twice as many values, while count reports
// single values: 1152 frames give 2304. If decoding stops with an error, the frames before it are
// still converted and counted.
int32_t CMP3File::DecodePCM(int16_t* destination, int32_t capacity, int32_t* count) {
  if (count) *count = 0;
  if (destination == nullptr || capacity < 0) return 2;
  size_t size = static_cast<size_t>(capacity) + 10;
  if (left_.size() < size) {
    left_.resize(size);
    right_.resize(size);
  }
  int32_t frames = 0;
  int32_t result = DecodeFloat(left_.data(), right_.data(), capacity, &frames);
  // Samples beyond the 16-bit range are limited, never wrapped; the rest round to nearest, ties to even.
  auto convert = [](float v) {
    if (v >= 32767.0f) return int16_t{32767};
    if (v <= -32768.0f) return int16_t{-32768};
#if defined(__SSE2__)
    return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(v)));  // the rounding mode: to nearest
#else
    return static_cast<int16_t>(std::nearbyint(v));
#endif
  };
  int32_t i = 0;
#if defined(__SSE2__)
  // Four frames a step: limited to the range first (a conversion beyond it
  // would give the integer indefinite), then rounded and interleaved.
  const __m128 top = _mm_set1_ps(32767.0f);
  const __m128 bottom = _mm_set1_ps(-32768.0f);
  for (; i + 4 <= frames; i += 4) {
    const __m128 l = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(left_.data() + i), top), bottom);
    const __m128 r = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(right_.data() + i), top), bottom);
    // Both inputs are already within the 16-bit range, so the saturating pack changes no value.
    const __m128i lr = _mm_packs_epi32(_mm_cvtps_epi32(l), _mm_cvtps_epi32(r));  // l0..l3 r0..r3
    // The shift brings r0..r3 to the low half, and the unpack then yields l0 r0 l1 r1 and so on.
    const __m128i mixed = _mm_unpacklo_epi16(lr, _mm_srli_si128(lr, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i), mixed);
  }
#endif
  // Takes the up to three frames left by the vector loop, or the whole run where SSE2 is absent.
  for (; i < frames; ++i) {
    destination[2 * i] = convert(left_[static_cast<size_t>(i)]);
    destination[2 * i + 1] = convert(right_[static_cast<size_t>(i)]);
  }
  if (count) *count = 2 * frames;
  return result;
}
