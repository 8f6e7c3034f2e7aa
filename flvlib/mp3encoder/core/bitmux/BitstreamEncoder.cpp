/*
 * Divides each frame's bits among its granules and channels, then packs the quantised result into
 * Layer III frames. Advancing records a granule's entropies and stereo flags, and at the frame's
 * last granule asks the frame multiplexer for a size and splits the bits. Writing builds the
 * header and side information, and appends the granule data to a main-data queue that runs on
 * across frames; a frame waits in the ring until the queue can fill it. Writing uses the frame
 * record and ancillary count left by advancing, so it must come before the next granule is
 * recorded.
 */
#include "flvlib/mp3encoder/core/bitmux/BitstreamEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

const char* const kModule = "mp3encoder\\core\\bitmux\\enc\\l3\\bit_enc";

float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Moves the range's centre and half-width a small step towards the new entropy p. The step k is
// 0.05 c for p at or below the centre and grows to 0.08 c at the upper edge. With 100..300, p =
// 300, c = 1 and limit 4000 the centre goes from 200 to 208, the half-width stays 100, and the
// range becomes 108..308.
void AdaptRange(EntropyRange& r, float p, float c, int32_t limit) {
  float h = (r.hi - r.lo) / 2, m = r.lo + h, d = p - m;
  float a = h > 0 ? std::min(std::max(d / h * 0.03f, 0.0f), 0.03f) : (d > 0 ? 0.03f : 0.0f);
  float k = (a + 0.05f) * c;
  float half = h + (std::fabs(d) - h) * k;
  half = std::min(half, static_cast<float>(static_cast<int32_t>(0.05f * limit)));
  float centre = m + d * k;
  // The cap of 0.8 times the centre is applied last and so wins over the lower bound, which keeps
  // lo at a fifth of the centre or more. A limit of 0 collapses the range onto its centre.
  half = std::min(0.8f * centre, std::max(half, static_cast<float>(static_cast<int32_t>(0.01f * limit))));
  r.lo = std::round(centre - half);
  r.hi = std::round(centre + half);
}

void Allocate(BitstreamEncoder* e) {
  int32_t R = e->frame.fill, L = e->frame.limit;
  int32_t M = e->mainBits, G = e->meanBits;
  float r = L > 0 ? static_cast<float>(R) / L : 0.0f;
  int32_t sum = 0;
  for (int gr = 0; gr < e->granules; ++gr) {
    // Joint granules give both channels the mean of the two entropies, since the coded pair no
    // longer matches left and right.
    bool joint = e->channels == 2 && (e->midSide[gr][0] || e->intensity[gr][0]);
    for (int ch = 0; ch < e->channels; ++ch) {
      float p = joint ? (e->entropy[gr][0] + e->entropy[gr][1]) / 2 : e->entropy[gr][ch];
      int32_t type = e->blockType[gr][ch];
      int kind = (type == 2 || type == 5) ? 1 : 0;
      const CodingParams& cp = e->coding[kind];
      float s1 = cp.bitSave[2], s0 = cp.bitSave[3], r0 = cp.bitSave[0], r1 = cp.bitSave[1];
      float S = s1 - (s1 - s0) * (Clamp(r, r0, r1) - r0) / (r1 - r0);
      float q0 = cp.bitSpend[0], q1 = cp.bitSpend[1];
      float P = cp.minBitSp + (cp.maxBitSp - cp.minBitSp) * (Clamp(r, q0, q1) - q0) / (q1 - q0);
      const EntropyRange& own = e->range[kind];
      float fraction = 0.0f;
      if (L > 0) {
        float span = own.hi - own.lo;
        float pc = Clamp(p, e->range[0].lo, e->range[0].hi);
        // Runs linearly from -S at the range's low end to +P at its high end. With S = 0.2 and P =
        // 0.5 the midpoint gives 0.7 * 0.5 - 0.2 = 0.15, so that M = 3000, G = 2800 and four
        // shares yield 3250 / 4, cut to 812 bits.
        fraction = span > 0 ? (S + P) * (pc - own.lo) / span - S : -S;
      }
      // The ranges move after the fraction is taken, so an entropy is judged against earlier ones.
      // The other block kind follows with a smaller weight and is not stale when the block type
      // switches.
      AdaptRange(e->range[kind], p, 1.0f, L);
      AdaptRange(e->range[1 - kind], p, kind == 0 ? 0.8f : 0.6f, L);
      float bits = std::max(0.0f, fraction * M + G) / (e->channels * e->granules);
      e->allocation[gr][ch] = static_cast<int32_t>(bits);
      sum += e->allocation[gr][ch];
    }
  }
  // The shares together may not pass the mean bits plus what the reservoir holds. For a sum of
  // 5000 against 4000, a share of 1250 becomes 1000; truncation keeps the total within the bound.
  if (sum > R + G && sum > 0)
    for (int gr = 0; gr < e->granules; ++gr)
      for (int ch = 0; ch < e->channels; ++ch)
        e->allocation[gr][ch] =
            static_cast<int32_t>(static_cast<int64_t>(e->allocation[gr][ch]) * (R + G) / sum);
}

// Moves every frame whose main-data area is complete to the output and copies
// the output to `out` when it fits in `room`; false leaves it staged.
bool Release(BitstreamEncoder* e, int32_t* written, uint8_t* out, int32_t room) {
  while (!e->ring.empty()) {
    PendingFrame& f = e->ring.front();
    size_t available = e->mainData.size() - e->mainRead;
    // Frames leave in order, so an incomplete front frame also holds back those behind it.
    if (available < static_cast<size_t>(f.owed)) break;
    e->output.insert(e->output.end(), f.head.begin(), f.head.end());
    auto from = e->mainData.begin() + static_cast<std::ptrdiff_t>(e->mainRead);
    e->output.insert(e->output.end(), from, from + f.owed);
    e->mainRead += static_cast<size_t>(f.owed);
    e->ring.erase(e->ring.begin());
    ++e->framesWritten;
  }
  // Consumed bytes are dropped in large lumps, because erasing from the front of a vector moves
  // the remainder.
  if (e->mainRead > 65536) {
    e->mainData.erase(e->mainData.begin(), e->mainData.begin() + static_cast<std::ptrdiff_t>(e->mainRead));
    e->mainRead = 0;
  }
  *written = 0;
  // The output is kept here, and a later call appends to it and tries to copy the whole again.
  if (static_cast<int64_t>(e->output.size()) > room) return false;
  if (!e->output.empty()) std::memcpy(out, e->output.data(), e->output.size());
  *written = static_cast<int32_t>(e->output.size());
  e->output.clear();
  return true;
}

}  // namespace

// Takes bits from the most significant end and returns the running value, so that separate
// stretches can be chained. From 0xFFFF a 1 bit gives 0xFFFE, and a following 0 bit gives 0xFFFC ^
// 0x8005 = 0x7FF9.
uint16_t LayerCrc16(const uint8_t* data, int32_t bits, uint16_t crc) {
  for (int32_t i = 0; i < bits; ++i) {
    uint32_t bit = (data[i >> 3] >> (7 - (i & 7))) & 1u;
    uint32_t top = (crc >> 15) & 1u;
    crc = static_cast<uint16_t>(crc << 1);
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}

float BitstreamEntropy(const CodingChannel& c) {
  double sum = 0.0;
  int32_t widthTotal = 0;
  (void)widthTotal;
  for (int b = 0; b < c.bands; ++b) {
    if (c.value[b] == 0.0f || c.allowed[b] <= 0.0f) continue;
    // A band whose energy is 6.5 times the allowed noise adds log2(8) = 3; the 1.5 keeps the term
    // positive even at zero energy.
    sum += std::log2(static_cast<double>(c.energy[b]) / c.allowed[b] + 1.5);
  }
  return static_cast<float>(std::round(sum));
}

Mp3EncError* CreateBitstreamEncoder(BitstreamEncoder** out, int32_t sampleRate, int32_t bitRate, int32_t reserve,
                                    int32_t protection, int32_t privateBit, int32_t copyright, int32_t original,
                                    int32_t emphasis, int32_t stereoMode, int32_t channels,
                                    const PsyConfig* config) {
  *out = nullptr;
  // The order matters: each group of three belongs to one version, and the position within it is
  // the header's sampling-rate index, so 24000 at position 4 gives index 1.
  static const int32_t kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  int32_t ri = -1;
  for (int i = 0; i < 9; ++i)
    if (kRates[i] == sampleRate) ri = i;
  if (ri < 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid samplerate");
  if (stereoMode < 0 || stereoMode > 3) return Mp3ErrRaise(kModule, __LINE__, nullptr, "erroneous stereo mode");
  // The parentheses zero the object; mainRead, framesWritten and flushed rely on it, as they are
  // not set below.
  BitstreamEncoder* e = new (std::nothrow) BitstreamEncoder();
  if (!e) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  e->version = sampleRate > 24000 ? 0 : sampleRate > 12000 ? 1 : 2;
  e->sampleRate = sampleRate;
  e->rateIndex = ri % 3;
  e->stereoMode = stereoMode;
  e->protection = protection ? 1 : 0;
  e->channels = channels;
  e->granules = e->version == 0 ? 2 : 1;
  e->headerBits = 32;
  // These sizes must equal what WriteBitstream puts after the header and CRC. For MPEG-1 stereo
  // that is 9 + 3 + 8 + 4 * 59 = 256 bits.
  e->sideBits = e->version == 0 ? (channels == 2 ? 256 : 136) : (channels == 2 ? 136 : 72);
  e->crcBits = e->protection ? 16 : 0;
  e->fixedBits = e->headerBits + e->sideBits + e->crcBits;
  e->reserve = reserve;
  e->privateBit = privateBit;
  e->copyright = copyright;
  e->original = original;
  e->emphasis = emphasis & 3;
  e->granuleIndex = -1;
  if (config) {
    e->coding[0] = config->block[0].coding;
    e->coding[1] = config->block[1].coding;
  }
  for (int k = 0; k < 2; ++k) e->range[k] = {static_cast<float>(e->coding[k].peMin), static_cast<float>(e->coding[k].peMax)};
  Mp3EncError* err = FrameMuxInit(&e->mux, bitRate, sampleRate, e->version, 1);
  if (err) {
    delete e;
    return Mp3ErrTrace(kModule, __LINE__, nullptr, err);
  }
  e->mainData.reserve(1 << 17);
  *out = e;
  return nullptr;
}

int32_t AdvanceBitstreamEncoder(BitstreamEncoder* e, const PsyModel* model, int32_t ancillaryBytes,
                                int32_t* allocation) {
  // Rejected before the granule index moves, so a mismatch leaves the frame's progress as it was.
  if (e->channels < model->channels) return 0;
  e->granuleIndex = (e->granuleIndex + 1) % e->granules;
  int32_t gr = e->granuleIndex;
  if (gr == 0) e->ancillaryBits = 8 * ancillaryBytes;
  for (int ch = 0; ch < e->channels; ++ch) {
    e->blockType[gr][ch] = model->blockType[ch];
    e->entropy[gr][ch] = BitstreamEntropy(model->coding[ch]);
    e->midSide[gr][ch] = model->transform[ch].midSide;
    e->intensity[gr][ch] = model->transform[ch].intensity;
  }
  if (gr == e->granules - 1) {
    e->modeExtension = 0;
    for (int g = 0; g < e->granules; ++g) {
      if (e->midSide[g][0]) e->modeExtension |= 2;
      if (e->intensity[g][0]) e->modeExtension |= 1;
    }
    // Must precede Allocate, which reads the fill and limit stored in the frame record.
    int32_t target = FrameMuxNext(&e->mux, &e->frame);
    e->frameBits = target;
    e->mainBits = target - e->fixedBits;
    e->meanBits = e->mainBits - e->reserve - e->ancillaryBits;
    Allocate(e);
    for (int g = 0; g < 2; ++g)
      for (int ch = 0; ch < 2; ++ch) allocation[g * 2 + ch] = (g < e->granules && ch < e->channels) ? e->allocation[g][ch] : 0;
  }
  return 1;
}

int32_t WriteBitstream(BitstreamEncoder* e, const LoopKernel* k, const uint8_t* ancillary, int32_t* written,
                       uint8_t* out, int32_t room) {
  *written = 0;
  if (!k->frameReady) return 1;
  int32_t used = e->ancillaryBits + e->reserve;
  for (int gr = 0; gr < e->granules; ++gr)
    for (int ch = 0; ch < e->channels; ++ch) used += k->member[gr][ch].code.part2_3;
  // The difference is negative when the frame draws on the reservoir. The stuffing returned must
  // be written as main data, or the fill and the queue would disagree.
  int32_t stuffing = FrameMuxAddUnused(&e->mux, e->mainBits - used);

  BitWriter side;
  side.Put(e->version == 2 ? 0xFFE : 0xFFF, 12);
  side.Put(e->version == 0 ? 1 : 0, 1);
  side.Put(1, 2);  // layer III
  side.Put(e->protection ? 0 : 1, 1);
  side.Put(static_cast<uint32_t>(e->frame.rateIndex), 4);
  side.Put(static_cast<uint32_t>(e->rateIndex), 2);
  side.Put(static_cast<uint32_t>(e->frame.padding), 1);
  side.Put(static_cast<uint32_t>(e->privateBit & 1), 1);
  side.Put(static_cast<uint32_t>(e->stereoMode), 2);
  side.Put(static_cast<uint32_t>(e->stereoMode == 1 ? e->modeExtension : 0), 2);
  side.Put(static_cast<uint32_t>(e->copyright & 1), 1);
  side.Put(static_cast<uint32_t>(e->original & 1), 1);
  side.Put(static_cast<uint32_t>(e->emphasis), 2);
  // Holds the place of the CRC, which can be computed once the side information is complete.
  if (e->protection) side.Put(0, 16);
  bool v1 = e->version == 0;
  side.Put(static_cast<uint32_t>(e->frame.position), v1 ? 9 : 8);
  side.Put(0, v1 ? (e->channels == 1 ? 5 : 3) : (e->channels == 1 ? 1 : 2));
  if (v1) side.Put(0, 4 * e->channels);
  for (int gr = 0; gr < e->granules; ++gr)
    for (int ch = 0; ch < e->channels; ++ch) {
      const LoopMember& m = k->member[gr][ch];
      const GranuleCode& c = m.code;
      side.Put(static_cast<uint32_t>(c.part2_3), 12);
      side.Put(static_cast<uint32_t>(c.bigValues), 9);
      // The field has 8 bits and Put drops higher ones, so step must lie in -150..105.
      side.Put(static_cast<uint32_t>(m.step + 150), 8);
      side.Put(static_cast<uint32_t>(c.sfCompress), v1 ? 4 : 9);
      if (c.blockType == 0) {
        side.Put(0, 1);  // no window switching
        for (int r = 0; r < 3; ++r) side.Put(static_cast<uint32_t>(c.tables[r]), 5);
        side.Put(static_cast<uint32_t>(c.region0 - 1), 4);
        side.Put(static_cast<uint32_t>(c.region1 - 1), 3);
      } else {
        side.Put(1, 1);
        // Types above 3 are the mixed forms: type 5 is written as window type 2 with the mixed
        // flag set.
        side.Put(static_cast<uint32_t>(c.blockType > 3 ? c.blockType - 3 : c.blockType), 2);
        side.Put(c.blockType > 3 ? 1 : 0, 1);  // mixed
        for (int r = 0; r < 2; ++r) side.Put(static_cast<uint32_t>(c.tables[r]), 5);
        for (int w = 0; w < 3; ++w) side.Put(static_cast<uint32_t>(c.subblockGain[w]), 3);
      }
      if (v1) side.Put(static_cast<uint32_t>(c.preflag), 1);
      side.Put(static_cast<uint32_t>(c.sfScale), 1);
      side.Put(static_cast<uint32_t>(c.count1Table), 1);
    }
  if (e->protection) {
    // Covers header bytes 2 and 3, then the side information from byte 6, stepping over the CRC's
    // own two bytes.
    uint16_t crc = LayerCrc16(side.bytes.data() + 2, 16, 0xFFFF);
    crc = LayerCrc16(side.bytes.data() + 6, e->sideBits, crc);
    side.bytes[4] = static_cast<uint8_t>(crc >> 8);
    side.bytes[5] = static_cast<uint8_t>(crc);
  }

  BitWriter main;
  for (int gr = 0; gr < e->granules; ++gr)
    for (int ch = 0; ch < e->channels; ++ch)
      WriteGranule(&k->member[gr][ch].code, k->bands, e->version, &main);
  for (int32_t s = stuffing + e->reserve; s > 0; s -= std::min(s, 24)) main.Put(0, std::min(s, 24));
  // Ancillary bytes go in from last to first at the end of the main data; a null pointer writes
  // zeros of the same length.
  for (int32_t i = e->ancillaryBits / 8 - 1; i >= 0; --i) main.Put(ancillary ? ancillary[i] : 0, 8);
  e->mainData.insert(e->mainData.end(), main.bytes.begin(), main.bytes.end());

  PendingFrame f;
  f.head = std::move(side.bytes);
  // The room for main data in this frame, which may be filled by bytes of neighbouring frames.
  f.owed = e->frame.bytes - static_cast<int32_t>(f.head.size());
  f.headSent = false;
  e->ring.push_back(std::move(f));
  return Release(e, written, out, room) ? 1 : 0;
}

int32_t FlushBitstreamEncoder(BitstreamEncoder* e, int32_t* written, uint8_t* out, int32_t room) {
  *written = 0;
  // A repeated call adds no more filler and just retries the copy, for use after the output did
  // not fit.
  if (e->flushed) return Release(e, written, out, room) ? 1 : 0;
  e->flushed = true;
  FrameResult unused;
  FrameMuxNext(&e->mux, &unused);
  int32_t F = e->mux.fill;
  e->mux.fill = 0;
  BitWriter tail;
  // The last byte of the payout is left to the zero bits below: a fill of 904 gives 112 filler
  // bytes and 8 zero bits.
  int32_t fillerBytes = F > 8 ? (F - 1) / 8 : 0;
  for (int32_t i = 0; i < fillerBytes; ++i) tail.Put(0x20, 8);
  for (int32_t s = F - 8 * fillerBytes; s > 0; s -= std::min(s, 24)) tail.Put(0, std::min(s, 24));
  e->mainData.insert(e->mainData.end(), tail.bytes.begin(), tail.bytes.end());
  // Whatever the frames still owe beyond the reservoir (bytes of the rate
  // alternation) is paid with zeros so that every frame is complete.
  int64_t owed = 0;
  for (const PendingFrame& f : e->ring) owed += f.owed;
  int64_t have = static_cast<int64_t>(e->mainData.size() - e->mainRead);
  if (owed > have) e->mainData.insert(e->mainData.end(), static_cast<size_t>(owed - have), 0);
  return Release(e, written, out, room) ? 1 : 0;
}

// Frees the encoder along with frames still queued or staged; a null pointer is accepted.
void ReleaseBitstreamEncoder(BitstreamEncoder* e) { delete e; }
