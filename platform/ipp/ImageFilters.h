// The imaging kit's picture primitives: linear resize of 4-channel byte
// pictures, erosion with a disc and the square mean of 32-bit float planes.
// Each has a plain version and a vector version with the same results where
// the processor allows; the public calls go through the dispatch table's
// slots (IppDispatch.h), so one variant serves the whole process.
//
// Float planes are addressed by element strides. The erosion and the mean
// read `radius` elements beyond every edge of the region: the caller keeps a
// margin of at least that many filled elements around the plane.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ippimage {

using ResizeLinearFn = void (*)(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                                uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride);
using PlaneFilterFn = void (*)(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width,
                               int32_t height, int32_t radius);

struct Kernels {
  ResizeLinearFn resizeLinear;
  PlaneFilterFn erodeDisc;
  PlaneFilterFn boxMean;
};

void ResizeLinearPlain(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight, int32_t dstStride);
void ErodeDiscPlain(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                    int32_t radius);
void BoxMeanPlain(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                  int32_t radius);
#if defined(__SSE2__)
void ErodeDiscSse(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                  int32_t radius);
void BoxMeanSse(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                int32_t radius);
#define IPPIMAGE_SSE(name) reinterpret_cast<void*>(&ippimage::name##Sse)
#else
#define IPPIMAGE_SSE(name) reinterpret_cast<void*>(&ippimage::name##Plain)
#endif

// The slots: the plain kernels until a processor level is selected.
extern Kernels g_kernels;

// Half-width of the disc's row `dy` rows from the centre: the largest dx with
// dx^2 + dy^2 <= radius^2.
int32_t DiscHalfWidth(int32_t radius, int32_t dy);

}  // namespace ippimage

// Linear-interpolation resize of a 4-byte-per-pixel picture (pixel centres
// mapped onto each other, edges clamped). Sizes below 1 do nothing.
void IppResizeLinear8u_C4(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, uint8_t* dst,
                          int32_t dstWidth, int32_t dstHeight, int32_t dstStride);
// dst = minimum of src over the disc of `radius` (0..8) around each element.
void IppErodeDisc32f(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width,
                     int32_t height, int32_t radius);
// dst = mean of src over the (2 radius + 1) square around each element.
void IppBoxMean32f(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                   int32_t radius);
