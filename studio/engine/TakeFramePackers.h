// Row packers and the output packer of the take frame codec. A row packer
// turns 16 pixels x 8 rows (rows `step` bytes apart) into four blocks of
// level-shifted 16-bit samples: Y of pixels 0-7, Y of pixels 8-15, Cb, Cr.
// The output packer writes 8 rows of decoded samples (32 bytes a row: Y0..Y15,
// Cb0..Cb7, Cr0..Cr7) as Y0 Cb Y1 Cr groups. Each vector form gives the same
// results as its plain twin.
#pragma once

#include <cstddef>
#include <cstdint>

namespace takecodec {

using RowPacker = void (*)(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
using OutputPacker = void (*)(const uint8_t* samples, uint8_t* dst, ptrdiff_t step, int pixels);

void PackYuy2(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
void PackUyvy(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
void PackYvyu(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
void PackRgb24(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
void PackRgb32(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
// `pixels` (1..16) of each row are written.
void WriteYuy2(const uint8_t* samples, uint8_t* dst, ptrdiff_t step, int pixels);

void PackYuy2Sse2(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
void PackUyvySse2(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
void WriteYuy2Sse2(const uint8_t* samples, uint8_t* dst, ptrdiff_t step, int pixels);

// Taken in place of the SSE2 forms where the processor has AVX2.
void PackYuy2Avx2(const uint8_t* src, ptrdiff_t step, int16_t* blocks);
void PackUyvyAvx2(const uint8_t* src, ptrdiff_t step, int16_t* blocks);

// The packer for a pixel format, its vector form when `vector` and it has
// one (YUY2 and UYVY; AVX2 where the processor has it); null for a format
// without a packer.
RowPacker ChooseRowPacker(uint32_t format, bool vector);
// Bytes a pixel of a packed format takes (0 for others).
int PackedBytesPerPixel(uint32_t format);

}  // namespace takecodec
