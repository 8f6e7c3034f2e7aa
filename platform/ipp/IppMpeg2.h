// The imaging kit's MPEG-2 video primitives (ISO/IEC 13818-2): the bit
// reader shared with the decoder, coefficient VLC decoding with inverse
// quantisation and mismatch control for intra and non-intra blocks, the
// 8 x 8 inverse DCT (IEEE 1180 accuracy) written or added into a picture, and
// motion-compensated prediction at half-sample accuracy for every block size
// the prediction modes use. The primitives are called directly; they pick
// their SSE2 or plain kernels by processor once (Mpeg2Kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ipp/IppJpeg.h"

constexpr IppStatus ippStsVLCErr = -67;       // a code no table holds, or a forbidden value
constexpr IppStatus ippStsOverrunErr = -68;   // the block reads past the end of the data

// Big-endian bit reader over [data, data + size). Reading past the end gives
// zero bits and sets `overrun`; the data need no padding.
struct IppMpeg2Bits {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;  // bit position
  bool overrun = false;

  void Init(const uint8_t* d, size_t n) {
    data = d;
    size = n;
    pos = 0;
    overrun = false;
  }
  // The next 32 bits (at most 32 are looked at by any caller), MSB first.
  uint32_t Peek32() const {
    size_t byte = pos >> 3;
    uint64_t v = 0;
    if (byte + 8 <= size) {
      std::memcpy(&v, data + byte, 8);
      v = __builtin_bswap64(v);
    } else {
      for (int i = 0; i < 8; ++i) v = (v << 8) | (byte + i < size ? data[byte + i] : 0);
    }
    return static_cast<uint32_t>(v >> (32 - (pos & 7)));
  }
  uint32_t Peek(int n) const { return n == 0 ? 0 : Peek32() >> (32 - n); }
  void Skip(int n) {
    pos += static_cast<size_t>(n);
    if (pos > size * 8) overrun = true;
  }
  uint32_t Get(int n) {
    uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  bool GetBit() { return Get(1) != 0; }
  size_t BitsLeft() const { return pos >= size * 8 ? 0 : size * 8 - pos; }
  void AlignByte() { Skip(static_cast<int>((8 - (pos & 7)) & 7)); }
};

// The block layer's picture parameters.
struct IppMpeg2BlockParams {
  const uint8_t* intraMatrix;     // 64 weights in natural order
  const uint8_t* nonIntraMatrix;  // 64 weights in natural order
  int quantiserScale;             // 1..112, already mapped through q_scale_type
  int intraDcPrecision;           // 0..3 (8..11 bits)
  int intraVlcFormat;             // 0: table B.14, 1: table B.15 for intra blocks
  int alternateScan;              // 0 zig-zag, 1 alternate
};

// Decodes one intra block: the DC size and differential for component 0
// (luma) or 1/2 (chroma) against *dcPredictor (updated), then the AC
// coefficients up to end of block; inverse-quantises with saturation and
// mismatch control into `block` (64 coefficients, natural order, zeroed
// first). *lastNatural receives the highest natural index set (-1 none).
IppStatus ippiDecodeIntraBlock_MPEG2(IppMpeg2Bits* bits, const IppMpeg2BlockParams* params, int component,
                                     int* dcPredictor, int16_t* block, int* lastNatural);
// The same for a non-intra block (table B.14, first-coefficient form).
IppStatus ippiDecodeInterBlock_MPEG2(IppMpeg2Bits* bits, const IppMpeg2BlockParams* params, int16_t* block,
                                     int* lastNatural);

// Inverse DCT of `block`, each sample limited to -256..255, then written
// (Put: plus 128 for intra blocks is not applied; the value is clamped to
// 0..255) or added to the prediction already in dst and clamped (Add).
// `lastNatural` from the decoders lets a DC-only block take a short path.
IppStatus ippiIdctPut8x8_MPEG2(const int16_t* block, int lastNatural, uint8_t* dst, int dstStep);
IppStatus ippiIdctAdd8x8_MPEG2(const int16_t* block, int lastNatural, uint8_t* dst, int dstStep);

// Motion-compensated prediction of a width x height block (width 16 or 8,
// height 16, 8 or 4) from src, whose top-left sample is the full-sample
// position; halfX/halfY select the half-sample interpolations of 7.7.
// Put writes the prediction, Avg averages it into dst ((a + b + 1) >> 1).
// The caller keeps src + the block (+1 row and column when interpolating)
// inside the reference picture.
IppStatus ippiMCPredPut_MPEG2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                              int halfX, int halfY);
IppStatus ippiMCPredAvg_MPEG2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                              int halfX, int halfY);

// The scans: natural index of the k-th coefficient in zig-zag (0) and
// alternate (1) order.
extern const uint8_t kIppMpeg2Scan[2][64];
// The default intra quantiser matrix in natural order.
extern const uint8_t kIppMpeg2DefaultIntraMatrix[64];
