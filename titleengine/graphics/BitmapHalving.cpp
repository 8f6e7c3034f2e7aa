// Repeated 2 × 2 halving of a 32-bit CGBitmap. Each round averages a block as
// the sum of ((p >> 2) & 0x3F3F3F3F) over its four pixels. An output pixel
// only ever reads pixels inside the source, so the rounds run on the
// rounded-down sizes directly (the padding of odd sizes never reaches the
// result). SSE2 kernel with a scalar twin.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/TrackedAllocator.h"

void Bitmap_HalveRowsScalar(const uint32_t* r0, const uint32_t* r1, uint32_t* out, int32_t outWidth) {
  for (int32_t x = 0; x < outWidth; ++x) {
    out[x] = ((r0[2 * x] >> 2) & 0x3F3F3F3Fu) + ((r0[2 * x + 1] >> 2) & 0x3F3F3F3Fu) +
             ((r1[2 * x] >> 2) & 0x3F3F3F3Fu) + ((r1[2 * x + 1] >> 2) & 0x3F3F3F3Fu);
  }
}

void Bitmap_HalveRows(const uint32_t* r0, const uint32_t* r1, uint32_t* out, int32_t outWidth) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(0x3F3F3F3F);
  for (; x + 4 <= outWidth; x += 4) {
    auto quarter = [&](const uint32_t* p) {
      return _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 2), mask);
    };
    const __m128i a = _mm_add_epi32(quarter(r0 + 2 * x), quarter(r1 + 2 * x));
    const __m128i b = _mm_add_epi32(quarter(r0 + 2 * x + 4), quarter(r1 + 2 * x + 4));
    const __m128 af = _mm_castsi128_ps(a), bf = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_add_epi32(even, odd));
  }
#endif
  Bitmap_HalveRowsScalar(r0 + 2 * x, r1 + 2 * x, out + x, outWidth - x);
}

CGBitmap* CGBitmap::HalveRepeatedly(int32_t n) const {
  if (bytesPerPixel != 4) return nullptr;
  n = std::clamp(n, 0, 30);
  CGBitmap* result = Create(width >> n, height >> n, 32, "halv");
  if (!result->pixels || !pixels) return result;
  if (n == 0) {
    CopyBytes(pixels, result->pixels, result->byteSize);
    return result;
  }
  const auto* src = reinterpret_cast<const uint32_t*>(pixels);
  int32_t w = width >> 1, h = height >> 1;
  // One round straight into the result; further rounds through a work block.
  uint32_t* work = n == 1 ? reinterpret_cast<uint32_t*>(result->pixels)
                          : static_cast<uint32_t*>(Mem_AllocGraphics(static_cast<int32_t>(int64_t{w} * h * 4)));
  if (!work) return result;
  for (int32_t y = 0; y < h; ++y)
    Bitmap_HalveRows(src + int64_t{2 * y} * width, src + int64_t{2 * y + 1} * width, work + int64_t{y} * w, w);
  for (int32_t round = 1; round < n; ++round) {
    const int32_t nw = w >> 1, nh = h >> 1;
    for (int32_t y = 0; y < nh; ++y)
      Bitmap_HalveRows(work + int64_t{2 * y} * w, work + int64_t{2 * y + 1} * w, work + int64_t{y} * nw, nw);
    w = nw;
    h = nh;
  }
  if (n > 1) {
    std::memcpy(result->pixels, work, static_cast<size_t>(result->byteSize));
    Mem_Free(work);
  }
  return result;
}
