// The SSE2 key kernel of the triangle sort: four triangles a step, their
// corner sums taken from three unaligned loads each, the same additions in
// the same order as the scalar twin so the keys match bit for bit.
#include <emmintrin.h>

#include "studio/engine/TriangleSort.h"

namespace {

// (x, y, z, -) of the corner sum (a + b) + c of the triangle at p; the last
// float of the third load belongs to the next triangle.
inline __m128 CornerSum(const float* p) {
  return _mm_add_ps(_mm_add_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 3)), _mm_loadu_ps(p + 6));
}

}  // namespace

void TriangleKeysSse2(int32_t* keys, const float* positions, uint32_t count, const float viewKey[3]) {
  const __m128 vx = _mm_set1_ps(viewKey[0]), vy = _mm_set1_ps(viewKey[1]), vz = _mm_set1_ps(viewKey[2]);
  const __m128 low = _mm_set1_ps(-1024.0f), high = _mm_set1_ps(1023.0f);
  uint32_t t = 0;
  // The block's last triangle must not be the last one: its third load
  // reads one float past it.
  for (; t + 4 < count; t += 4) {
    const float* p = positions + static_cast<size_t>(t) * 9;
    __m128 s0 = CornerSum(p), s1 = CornerSum(p + 9), s2 = CornerSum(p + 18), s3 = CornerSum(p + 27);
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);  // s0 = x sums, s1 = y sums, s2 = z sums
    const __m128 key = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, s0), _mm_mul_ps(vy, s1)), _mm_mul_ps(vz, s2));
    const __m128 ordered = _mm_cmpord_ps(key, key);
    const __m128 held = _mm_and_ps(_mm_min_ps(_mm_max_ps(key, low), high), ordered);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + t), _mm_cvttps_epi32(held));
  }
  TriangleKeysScalar(keys + t, positions + static_cast<size_t>(t) * 9, count - t, viewKey);
}
