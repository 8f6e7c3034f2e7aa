// Packing of 4:2:0 planes into packed 4:2:2 frames in YUY2 byte order
// (Y0 U Y1 V), the chroma placed as swscale's bilinear conversion places it:
// odd luma row 2k + 1 takes chroma row k, even row 2k > 0 the truncated mean
// of chroma rows k - 1 and k, row 0 chroma row 0. Luma and the horizontal
// chroma pairs are copied. Stateless kernels with scalar twins; the decoder
// packs its frames with them.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of `width` pixels (even) from its luma and chroma rows.
void PackYuy2RowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
void PackYuy2RowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
// out[i] = (a[i] + b[i] + up) >> 1 for `count` bytes, up 0 or 1.
void MeanRowScalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int up);
void MeanRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int up);

struct Yuv420Planes {
  const uint8_t* plane[3];  // Y, U, V
  ptrdiff_t stride[3];
};

// A frame of width x height, both even and height at least 16 (swscale
// places the chroma of shorter frames otherwise); rows of `dst` are dstStride apart
// (negative for bottom-up).
void PackYuy2Frame(const Yuv420Planes& src, uint8_t* dst, ptrdiff_t dstStride, int width, int height);
