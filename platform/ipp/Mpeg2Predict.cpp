// The plain prediction kernel and the prediction primitives.
#include "platform/ipp/IppMpeg2.h"
#include "platform/ipp/Mpeg2Kernels.h"

namespace ippmpeg2 {

// With halfX each row reads width + 1 samples, and with halfY the block reads height + 1 rows, so
// src must extend that far. Halves round up: 1 and 2 give (1 + 2 + 1) >> 1 = 2.
void PredictPlain(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int halfX,
                  int halfY, bool average) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s0 = src + y * srcStep;
    const uint8_t* s1 = s0 + srcStep;
    uint8_t* d = dst + y * dstStep;
    for (int x = 0; x < width; ++x) {
      int p;
      if (halfX && halfY)
        p = (s0[x] + s0[x + 1] + s1[x] + s1[x + 1] + 2) >> 2;
      else if (halfX)
        p = (s0[x] + s0[x + 1] + 1) >> 1;
      else if (halfY)
        p = (s0[x] + s1[x] + 1) >> 1;
      else
        p = s0[x];
      // Blending rounds a second time, on the already rounded p: with d = 4 and p = 7 the result
      // is (4 + 7 + 1) >> 1 = 6.
      d[x] = static_cast<uint8_t>(average ? (d[x] + p + 1) >> 1 : p);
    }
  }
}

}  // namespace ippmpeg2

namespace {

// The SSE2 kernel handles any width other than 16 as 8, so both entry points must check the shape
// before calling it.
bool ValidShape(int width, int height) {
  return (width == 16 || width == 8) && (height == 16 || height == 8 || height == 4);
}

}  // namespace

IppStatus ippiMCPredPut_MPEG2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                              int halfX, int halfY) {
  if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
  if (!ValidShape(width, height)) return ippStsSizeErr;
  // The half flags are reduced to 0 or 1 here, so any nonzero value selects interpolation.
  ippmpeg2::CurrentKernels().predict(src, srcStep, dst, dstStep, width, height, halfX != 0, halfY != 0, false);
  return ippStsNoErr;
}

IppStatus ippiMCPredAvg_MPEG2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                              int halfX, int halfY) {
  if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
  if (!ValidShape(width, height)) return ippStsSizeErr;
  ippmpeg2::CurrentKernels().predict(src, srcStep, dst, dstStep, width, height, halfX != 0, halfY != 0, true);
  return ippStsNoErr;
}
