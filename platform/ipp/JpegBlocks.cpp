// The block primitives' entries: argument checks, then a jump through the kernel slots.
#include "platform/ipp/IppJpeg.h"
#include "platform/ipp/JpegKernels.h"

// Works in place on 64 contiguous terms, columns first, then rows.
IppStatus ippiDCT8x8Fwd_16s_C1I(Ipp16s* block) {
  if (!block) return ippStsNullPtrErr;
  ippjpeg::CurrentKernels().forwardDct(block);
  return ippStsNoErr;
}

// The table holds 15-bit reciprocals, not divisors: 100 with entry 2048 (a step of 16) gives
// (204800 + 16384) >> 15 = 6.
IppStatus ippiQuantFwd8x8_JPEG_16s_C1I(Ipp16s* block, const Ipp16u* fwdTable) {
  if (!block || !fwdTable) return ippStsNullPtrErr;
  ippjpeg::CurrentKernels().quantize(block, fwdTable);
  return ippStsNoErr;
}

// UseAvx2Kernels replaces this combined slot but not the two separate ones.
IppStatus ippiDCTQuantFwd8x8_JPEG_16s_C1I(Ipp16s* block, const Ipp16u* fwdTable) {
  if (!block || !fwdTable) return ippStsNullPtrErr;
  ippjpeg::CurrentKernels().forwardDctQuantize(block, fwdTable);
  return ippStsNoErr;
}

IppStatus ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(const Ipp16s* block, Ipp8u* dst, int dstStep, const Ipp16u* invTable) {
  if (!block || !dst || !invTable) return ippStsNullPtrErr;
  // Below 8, output rows would overlap; negative steps are refused too.
  if (dstStep < 8) return ippStsSizeErr;
  ippjpeg::CurrentKernels().inverseDct(block, dst, dstStep, invTable);
  return ippStsNoErr;
}
