// Quantisation tables and the plain forward quantiser.
#include <cstdlib>

#include "platform/ipp/IppJpeg.h"
#include "platform/ipp/JpegKernels.h"

// Prepares JPEG quantisation tables and runs the plain quantiser. A raw zig-zag table is first
// scaled in place for a quality, then turned into rounded reciprocals for quantising or plain
// divisors for dequantising, both in natural order. QuantizePlain takes the reciprocals after the
// forward DCT, and NonzeroMaskPlain reads the result back in zig-zag order.
const uint8_t kIppZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

IppStatus ippiQuantFwdRawTableInit_JPEG_8u(Ipp8u* rawTable, int quality) {
  if (!rawTable) return ippStsNullPtrErr;
  if (quality < 1 || quality > 100) return ippStsBadArgErr;
  // Quality 50 gives s = 100 and leaves the table as it is; 75 gives 50, so 16 becomes (800 + 50)
  // / 100 = 8.
  const int s = quality >= 50 ? 200 - 2 * quality : 5000 / quality;
  for (int i = 0; i < 64; ++i) {
    int v = (s * rawTable[i] + 50) / 100;
    rawTable[i] = static_cast<Ipp8u>(v < 1 ? 1 : v > 255 ? 255 : v);
  }
  return ippStsNoErr;
}

// Forward form: round(32768 / Q) per natural position, so that
// (|c| x r + 16384) >> 15 is c / Q rounded.
IppStatus ippiQuantFwdTableInit_JPEG_8u16u(const Ipp8u* rawTable, Ipp16u* fwdTable) {
  if (!rawTable || !fwdTable) return ippStsNullPtrErr;
  for (int k = 0; k < 64; ++k) {
    // A zero entry counts as 1 to keep the division defined; q = 1 gives 32768, which needs the
    // unsigned 16 bits.
    const int q = rawTable[k] ? rawTable[k] : 1;
    fwdTable[kIppZigZagToNatural[k]] = static_cast<Ipp16u>((32768 + q / 2) / q);
  }
  return ippStsNoErr;
}

// Inverse form: Q per natural position.
IppStatus ippiQuantInvTableInit_JPEG_8u16u(const Ipp8u* rawTable, Ipp16u* invTable) {
  if (!rawTable || !invTable) return ippStsNullPtrErr;
  for (int k = 0; k < 64; ++k) invTable[kIppZigZagToNatural[k]] = rawTable[k];
  return ippStsNoErr;
}

namespace ippjpeg {

Kernels g_kernels{ForwardDctPlain, QuantizePlain, InverseDctPlain, NonzeroMaskPlain, ForwardDctQuantizePlain};

void QuantizePlain(int16_t* block, const uint16_t* reciprocals) {
  for (int i = 0; i < 64; ++i) {
    const int c = block[i];
    const int a = c < 0 ? -c : c;
    // Working on the magnitude rounds halves away from zero: -25 with Q 10 has r = 3277, and (25 x
    // 3277 + 16384) >> 15 = 3 is stored as -3.
    int v = (a * reciprocals[i] + 16384) >> 15;
    const int limit = i == 0 ? kMaxDc : kMaxAc;
    if (v > limit) v = limit;
    block[i] = static_cast<int16_t>(c < 0 ? -v : v);
  }
}

void ForwardDctQuantizePlain(int16_t* block, const uint16_t* reciprocals) {
  ForwardDctPlain(block);
  QuantizePlain(block, reciprocals);
}

uint64_t NonzeroMaskPlain(const int16_t* block) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k)
    if (block[kIppZigZagToNatural[k]]) mask |= uint64_t{1} << k;
  return mask;
}

}  // namespace ippjpeg
