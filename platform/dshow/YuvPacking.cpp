/*
 * Packs planar 4:2:0 frames into YUY2, where two pixels share four bytes: Y0 U Y1 V. PackYuy2Frame
 * picks one chroma row or the mean of two for each output row and passes it to the row packer. The
 * SSE2 routines handle 16 bytes at a time and leave the rest to their scalar twins, which give the
 * same results.
 */
#include "platform/dshow/YuvPacking.h"

#include <emmintrin.h>

#include <algorithm>

void PackYuy2RowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  // Works in pixel pairs, so an odd last pixel is not written.
  for (int x = 0; x + 1 < width; x += 2) {
    dst[0] = y[x];
    dst[1] = u[x >> 1];
    dst[2] = y[x + 1];
    dst[3] = v[x >> 1];
    dst += 4;
  }
}

void PackYuy2RowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + (x >> 1)));
    const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + (x >> 1)));
    const __m128i chroma = _mm_unpacklo_epi8(cb, cr);  // U0 V0 U1 V1 ...
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(luma, chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), _mm_unpackhi_epi8(luma, chroma));
  }
  PackYuy2RowScalar(y + x, u + (x >> 1), v + (x >> 1), dst + 2 * x, width - x);
}

void MeanRowScalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int up) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + up) >> 1);
}

void MeanRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int up) {
  int i = 0;
  // _mm_avg_epu8 always rounds up. For `up` 0 the odd bit is taken off again: 3 and 4 average to
  // 4, their lowest bits differ, and the result is 3.
  const __m128i one = _mm_set1_epi8(up ? 0 : 1);
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // The rounded-up mean less the carried odd bit.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(x, z), _mm_and_si128(_mm_xor_si128(x, z), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), mean);
  }
  MeanRowScalar(a + i, b + i, out + i, count - i, up);
}

void PackYuy2Frame(const Yuv420Planes& src, uint8_t* dst, ptrdiff_t dstStride, int width, int height) {
  // Mean chroma rows are made a piece at a time.
  constexpr int kPiece = 1024;
  uint8_t meanU[kPiece], meanV[kPiece];
  for (int row = 0; row < height; ++row) {
    const uint8_t* y = src.plane[0] + row * src.stride[0];
    uint8_t* out = dst + row * dstStride;
    // With height 8, rows 0 and 1 use chroma row 0, row 2 the mean of 0 and 1, row 3 row 1, and so
    // on. The last two rows, 6 and 7, both use the mean of 2 and 3, rounded up instead of down.
    const bool edge = row >= height - 2;
    const ptrdiff_t k = edge ? height / 2 - 1 : row >> 1;
    if (!edge && ((row & 1) || row == 0)) {
      PackYuy2RowSse2(y, src.plane[1] + k * src.stride[1], src.plane[2] + k * src.stride[2], out, width);
      continue;
    }
    const uint8_t* u0 = src.plane[1] + (k - 1) * src.stride[1];
    const uint8_t* v0 = src.plane[2] + (k - 1) * src.stride[2];
    // Each piece covers up to 2048 pixels, so x stays even and x >> 1 is the exact chroma offset.
    for (int x = 0; x < width; x += 2 * kPiece) {
      const int pixels = std::min(width - x, 2 * kPiece);
      const int c = x >> 1, n = pixels >> 1;
      MeanRowSse2(u0 + c, u0 + src.stride[1] + c, meanU, n, edge ? 1 : 0);
      MeanRowSse2(v0 + c, v0 + src.stride[2] + c, meanV, n, edge ? 1 : 0);
      PackYuy2RowSse2(y + x, meanU, meanV, out + 2 * x, pixels);
    }
  }
}
