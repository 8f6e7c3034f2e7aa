/*
 * Orders triangles back to front: a kernel computes keys in blocks of 256, each triangle is pushed
 * on its key's bucket list, and the lists are walked from the largest key down, writing three
 * indices a triangle. The lists live in the caller's links, which must hold one entry a triangle.
 */
#include "studio/engine/TriangleSort.h"

#include <cmath>

#include "platform/ipp/CpuFeatures.h"

void TriangleKeysScalar(int32_t* keys, const float* positions, uint32_t count, const float viewKey[3]) {
  for (uint32_t t = 0; t < count; ++t) {
    const float* p = positions + static_cast<size_t>(t) * 9;
    float key = viewKey[0] * (p[0] + p[3] + p[6]) + viewKey[1] * (p[1] + p[4] + p[7]) +
                viewKey[2] * (p[2] + p[5] + p[8]);
    int32_t k = 0;
    // Held to the range before the cast, since converting a float too large for int32_t is
    // undefined; NaN fails key == key and stays 0.
    if (key == key) k = key <= -1024 ? -1024 : key >= 1023 ? 1023 : static_cast<int32_t>(std::trunc(key));
    keys[t] = k;
  }
}

uint32_t SortTrianglesWith(TriangleKeyKernel kernel, uint16_t* indices, const float* positions, uint32_t triangles,
                           const float viewKey[3], uint16_t* links) {
  constexpr uint16_t kEnd = 0xFFFF;
  constexpr uint32_t kChunk = 256;
  // Keeps triangle numbers below kEnd, which marks the end of a list.
  if (triangles > kEnd) triangles = kEnd;
  uint16_t heads[2048];
  for (uint16_t& h : heads) h = kEnd;
  int32_t keys[kChunk];
  // Only the buckets between the first and last used one are walked.
  uint32_t low = 2048, high = 0;
  for (uint32_t first = 0; first < triangles; first += kChunk) {
    const uint32_t count = triangles - first < kChunk ? triangles - first : kChunk;
    kernel(keys, positions + static_cast<size_t>(first) * 9, count, viewKey);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t t = first + i;
      const uint32_t bucket = static_cast<uint32_t>(1023 - keys[i]);  // larger keys first, 0..2047
      links[t] = heads[bucket];
      heads[bucket] = static_cast<uint16_t>(t);
      low = bucket < low ? bucket : low;
      high = bucket > high ? bucket : high;
    }
  }
  uint32_t n = 0;
  // Without triangles low is 2048 and high 0, so nothing is walked.
  for (uint32_t b = low; b <= high; ++b)
    for (uint16_t t = heads[b]; t != kEnd; t = links[t]) {
      indices[n++] = static_cast<uint16_t>(3 * t);
      indices[n++] = static_cast<uint16_t>(3 * t + 1);
      indices[n++] = static_cast<uint16_t>(3 * t + 2);
    }
  return n;
}

uint32_t SortTriangles(uint16_t* indices, const float* positions, uint32_t triangles, const float viewKey[3],
                       uint16_t* links) {
  static const TriangleKeyKernel kernel = CpuHasSSE2() ? &TriangleKeysSse2 : &TriangleKeysScalar;
  return SortTrianglesWith(kernel, indices, positions, triangles, viewKey, links);
}
