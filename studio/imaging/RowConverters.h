// The one table of pixel-row converters: every format conversion of the
// program goes through GetRowConverter. A converter turns `count` pixels of
// its source format into `count` pixels of its destination format.
//
// Converters whose destination pixels are larger than their source pixels
// walk the row from its end, the others from its start, so a destination may
// share the source row's memory. Converters never read or write past `count`
// pixels: a lone last pixel of an odd 4:2:2 row is handled on its own (it has
// no V byte; 128 is used for it).
#pragma once

#include <cstdint>

using RowConverter = void (*)(uint8_t* destination, const uint8_t* source, uint32_t count);

// The converter from `source` to `destination`, or null. `kind`, when given,
// is 0 at entry and becomes 1 for a byte copy, 2 or 3 for a conversion.
RowConverter GetRowConverter(uint32_t destination, uint32_t source, int* kind = nullptr);

// One "YUY2" row to R8G8B8 (B, G, R) with the BT.601 studio-range table.
void ConvertRowYUY2ToRGB24(uint8_t* destination, const uint8_t* source, uint32_t count);

// Planar rows to "YUY2" rows. 4:2:0: destination rows 2k and 2k + 1 take
// luma rows 2k and 2k + 1 and chroma row k; 4:2:2: pair k is Y[2k], U[k],
// Y[2k + 1], V[k]; 4:4:4: pair k's chroma is the rounded-down average of
// samples 2k and 2k + 1. Exactly `rows` rows of `width` pixels are written.
void ConvertRows420ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                          int32_t destinationStride, int32_t yStride, int32_t uStride, int32_t vStride,
                          uint32_t width, uint32_t rows);
void ConvertRows422ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                          int32_t destinationStride, int32_t yStride, int32_t uStride, int32_t vStride,
                          uint32_t width, uint32_t rows);
void ConvertRows444ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                          int32_t destinationStride, int32_t yStride, int32_t uStride, int32_t vStride,
                          uint32_t width, uint32_t rows);

namespace rowconv {
// The fixed-point kernels behind the table, exposed for tests and benchmarks.
// The vector forms (signed 16-bit multiply-high arithmetic) and the scalar
// forms (32-bit arithmetic) give different values by design.
enum class Matrix { BT601, BT709 };
// 32-bit B, G, R, x pixels to 4:2:2 (Y0, U, Y1, V), vector arithmetic.
void Encode32To422Vector(uint8_t* destination, const uint8_t* source, uint32_t count, Matrix matrix);
void Encode32To422VectorScalarRef(uint8_t* destination, const uint8_t* source, uint32_t count, Matrix matrix);
// 4:2:2 to B, G, R, 255, vector arithmetic.
void Decode422To32Vector(uint8_t* destination, const uint8_t* source, uint32_t count, Matrix matrix);
void Decode422To32VectorScalarRef(uint8_t* destination, const uint8_t* source, uint32_t count, Matrix matrix);
}  // namespace rowconv
