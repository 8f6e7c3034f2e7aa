// Kernels converting one row of packed 4:2:2 YCbCr (Cb Y0 Cr Y1 per pixel
// pair, BT.601 studio range) into 32-bit pixels (blue, green, red, alpha 255).
// Each term is an integer multiple of its input in 13-bit fixed point
// (Y - 16 below 0 taken as 0), summed, rounded, shifted and limited to
// 0 .. 255. The scalar kernel, the SSE2 kernel (8 pixels a step) and the AVX2
// kernel (16 pixels a step) give identical bytes; the vector kernels leave
// their tail to the scalar one. Stateless; the level is chosen once.
#pragma once

#include <cstdint>

namespace yuvrow {

enum class Level { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// Pixels [from, count) of the row; a lone last pixel takes its pair's Cb and Cr.
void ConvertScalar(const uint8_t* source, uint32_t* target, int32_t from, int32_t count);
void ConvertSse2(const uint8_t* source, uint32_t* target, int32_t count);
void ConvertAvx2(const uint8_t* source, uint32_t* target, int32_t count);

// The best kernel the processor runs, below the limit set for tests.
Level ActiveLevel();
void LimitLevel(Level level);
void ConvertRow(const uint8_t* source, uint32_t* target, int32_t count);

}  // namespace yuvrow
