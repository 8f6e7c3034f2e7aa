#include "studio/engine/TriangleSort.h"

#include <cmath>

uint32_t SortTriangles(uint16_t* indices, const float* positions, uint32_t triangles, const float viewKey[3],
                       uint16_t* links) {
  constexpr uint16_t kEnd = 0xFFFF;
  if (triangles > kEnd) triangles = kEnd;
  uint16_t heads[2048];
  for (uint16_t& h : heads) h = kEnd;
  for (uint32_t t = 0; t < triangles; ++t) {
    const float* p = positions + static_cast<size_t>(t) * 9;
    float key = viewKey[0] * (p[0] + p[3] + p[6]) + viewKey[1] * (p[1] + p[4] + p[7]) +
                viewKey[2] * (p[2] + p[5] + p[8]);
    int32_t k = 0;
    if (key == key) k = key <= -1024 ? -1024 : key >= 1023 ? 1023 : static_cast<int32_t>(std::trunc(key));
    uint32_t bucket = static_cast<uint32_t>(1023 - k);  // larger keys first, 0..2047
    links[t] = heads[bucket];
    heads[bucket] = static_cast<uint16_t>(t);
  }
  uint32_t n = 0;
  for (uint16_t head : heads)
    for (uint16_t t = head; t != kEnd; t = links[t]) {
      indices[n++] = static_cast<uint16_t>(3 * t);
      indices[n++] = static_cast<uint16_t>(3 * t + 1);
      indices[n++] = static_cast<uint16_t>(3 * t + 2);
    }
  return n;
}
