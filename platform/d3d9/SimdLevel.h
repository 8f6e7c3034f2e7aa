// The SIMD paths the rasteriser and the pixel conversions may take: the
// processor's level, read once through the CPU feature dispatch, under a
// cap that tests lower to compare every level with the scalar code.
#pragma once

#include <cstdint>

namespace d3d9 {

enum class SimdLevel : uint32_t { Scalar = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };

SimdLevel ActiveSimdLevel();
// Caps the level; Avx2 lifts the cap.
void SetSimdLimit(SimdLevel limit);

}  // namespace d3d9
