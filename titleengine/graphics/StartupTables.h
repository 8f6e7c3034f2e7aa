// The lookup tables built once at early initialisation and freed at close:
// random offsets (5,120 16-bit), dither noise, random bytes (5,120 bytes
// each), the 256 × 256 product and screen tables and a spare block. Each is a
// zeroed tracked block; pointers are null while not built.
#pragma once

#include <cstdint>

constexpr int kRandomTableSize = 5120;

// The argument is taken and ignored. 0 when a table cannot be had.
int Tables_Init(int unused = 0);
void Tables_Free();
// 0 … n - 2, at least n / 6 from the previous pick of the same range; n < 2 gives 0.
int32_t Tables_RandomPick(int32_t n);

const uint16_t* Tables_RandomOffsets();
const uint8_t* Tables_DitherNoise();
const uint8_t* Tables_RandomBytes();
// [i × 256 + j] = i × j / 255.
const uint8_t* Tables_Product();
const uint8_t* Tables_Screen();
