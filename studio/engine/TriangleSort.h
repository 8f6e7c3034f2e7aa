// Back-to-front bucket sort of independent triangles (the shatter's pieces):
// key = view key . (sum of the three corners), 2048 buckets, linear time and
// no allocation (the caller gives one 16-bit link per triangle). The keys
// come from an SSE2 kernel where the processor has SSE2, else from its scalar
// twin; both give the same keys.
#pragma once

#include <cstdint>

// Scale of the view key's direction for triangle keys (grid cells use 250).
constexpr float kTriangleKeyLength = 200;

// Writes 3n, 3n + 1, 3n + 2 for each triangle n, farthest first; within a
// bucket the triangle met last comes first. Keys are held to -1024..1023
// (not-a-number keys are 0). Returns the number of indices written.
uint32_t SortTriangles(uint16_t* indices, const float* positions, uint32_t triangles, const float viewKey[3],
                       uint16_t* links);

// The key kernels: keys[n] of `count` triangles of 9 floats each.
using TriangleKeyKernel = void (*)(int32_t* keys, const float* positions, uint32_t count, const float viewKey[3]);
void TriangleKeysScalar(int32_t* keys, const float* positions, uint32_t count, const float viewKey[3]);
void TriangleKeysSse2(int32_t* keys, const float* positions, uint32_t count, const float viewKey[3]);

// SortTriangles with the given key kernel.
uint32_t SortTrianglesWith(TriangleKeyKernel kernel, uint16_t* indices, const float* positions, uint32_t triangles,
                           const float viewKey[3], uint16_t* links);
