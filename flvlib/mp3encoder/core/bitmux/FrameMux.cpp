/*
 * Plans the size of each frame and keeps the bit reservoir's account. Initialisation picks the
 * table entries around the wanted rate; each later frame first takes its size, padding and
 * reservoir limit, then reports its unspent bits, which are checked against that same limit. The
 * drift between real and average frame sizes links the two steps, as it shifts where main data
 * begins and lowers the limit.
 */
#include "flvlib/mp3encoder/core/bitmux/FrameMux.h"

#include <algorithm>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {

const char* const kModule = "mp3encoder\\core\\bitmux\\enc\\l3\\frame_mux";

const int32_t kRates[3][16] = {
    {8000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, -1},
    {4000, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, -1},
    {4000, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 0, 0, 0, 0, 0, 0, -1},
};

}  // namespace

const int32_t* FrameMuxRates(int32_t version) { return version >= 0 && version < 3 ? kRates[version] : nullptr; }

// Rounds down: 128000 bit/s at 44100 Hz with 1152 samples gives 417 of 417.96 bytes, and padding
// makes up the rest.
int32_t FrameMuxBytesAt(const FrameMux* mux, int32_t rate) {
  return static_cast<int32_t>(static_cast<int64_t>(rate) * (mux->samplesPerFrame / 8) / mux->sampleRate);
}

Mp3EncError* FrameMuxInit(FrameMux* m, int32_t bitRate, int32_t sampleRate, int32_t version, int32_t mode) {
  *m = FrameMux{};
  if (version < 0 || version > 2) return Mp3ErrRaise(kModule, __LINE__, nullptr, "unknown bitstream type");
  if (mode < 0 || mode > 2) return Mp3ErrRaise(kModule, __LINE__, nullptr, "unknown bitstream mode");
  m->bitRate = bitRate;
  m->sampleRate = sampleRate;
  m->version = version;
  m->mode = mode;
  m->samplesPerFrame = version == 0 ? 1152 : 576;
  m->list = kRates[version];
  m->padding = 0;
  UciGetInt("padding", 0, 2, "set the padding mode", "0 = iso, 1 = never, 2 = always", &m->padding);
  int32_t perGranule = static_cast<int32_t>(static_cast<int64_t>(bitRate) * 576 / sampleRate);
  // The caps are 511 and 255 bytes, the largest values of the 9-bit and 8-bit main_data_begin
  // fields. At 256000 bit/s and 44100 Hz, 7680 - 2 * 3343 = 994 is rounded up to 1000 bits.
  int32_t limit = version == 0 ? std::min(std::max(7680 - 2 * perGranule, 0), 4088)
                               : std::min(std::max(7680 - perGranule, 0), 2040);
  m->initialLimit = m->limit = (limit + 7) / 8 * 8;
  m->exact = m->lower = m->higher = -1;
  for (int i = 1; i <= 14; ++i) {
    int32_t r = m->list[i];
    if (r == bitRate) m->exact = i;
    if (r > 0 && r < bitRate && (m->lower < 0 || r > m->list[m->lower])) m->lower = i;
    if (r > bitRate && (m->higher < 0 || r < m->list[m->higher])) m->higher = i;
  }
  if (m->mode == 1 && m->exact >= 0) m->mode = 0;
  if (m->mode == 0 && m->exact < 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "non-ISO bitrate");
  if (m->mode == 1) {
    if (m->lower < 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "bitrate too low");
    if (m->higher < 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "bitrate too high");
    m->balance = 0;
    m->balanceLimit = FrameMuxBytesAt(m, bitRate) - FrameMuxBytesAt(m, m->list[m->lower]);
  }
  if (m->mode == 2 && bitRate < m->list[0]) return Mp3ErrRaise(kModule, __LINE__, nullptr, "bitrate too low");
  m->fill = 0;
  m->drift = 0;
  // Starts at one frame's remainder, so the first subtraction gives 0 and the first frame has no
  // padding.
  m->remainder = static_cast<int64_t>(bitRate) * (m->samplesPerFrame / 8) % sampleRate;
  return nullptr;
}

int32_t FrameMuxNext(FrameMux* m, FrameResult* r) {
  // Read before the drift is updated, because it counts bytes left by earlier frames.
  r->position = m->fill / 8 + m->drift;
  int32_t pad = 0;
  if (m->padding == 0) {
    m->remainder -= static_cast<int64_t>(m->bitRate) * (m->samplesPerFrame / 8) % m->sampleRate;
    if (m->remainder < 0) {
      pad = 1;
      m->remainder += m->sampleRate;
    }
  } else if (m->padding == 2) {
    pad = 1;
  }
  int32_t target = FrameMuxBytesAt(m, m->bitRate);
  int32_t index, rate;
  if (m->mode == 0) {
    index = m->exact;
    rate = m->list[index];
  } else if (m->mode == 1) {
    // For 100000 bit/s at 44100 Hz (MPEG-1) the limit is 326 - 313 = 13: one 365-byte frame raises
    // the balance to 39, three of 313 bytes bring it back to 0, and the mean is 326.
    index = m->balance >= m->balanceLimit ? m->lower : m->higher;
    rate = m->list[index];
    m->balance += FrameMuxBytesAt(m, rate) - target;
  } else {
    index = 0;
    rate = m->bitRate;
  }
  int32_t bytes = FrameMuxBytesAt(m, rate);
  r->bytes = bytes + pad;
  r->padding = pad;
  r->rateIndex = index;
  m->drift += bytes - target;
  // Lowering the limit by the drift keeps the next frame's position within the initial limit.
  m->limit = std::max(0, m->initialLimit - 8 * m->drift);
  r->fill = m->fill;
  r->limit = m->limit;
  // Returns the average size, not r->bytes; the difference is carried in drift.
  return (pad + target) * 8;
}

int32_t FrameMuxAddUnused(FrameMux* m, int32_t bits) {
  int32_t fill = m->fill + bits;
  int32_t stuffing = 0;
  if (fill > m->limit) {
    stuffing = fill - m->limit;
    fill = m->limit;
  }
  if (fill < 0) fill = 0;
  // The fill stays a whole number of bytes: 800 + 107 = 907 becomes 904, and the 3 bits left over
  // are returned as stuffing.
  int32_t rounded = fill / 8 * 8;
  stuffing += fill - rounded;
  m->fill = rounded;
  return stuffing;
}
