// Transition patterns: grey images of a frame's size (every byte of a 32-bit
// pixel holds the value 0-255) that a transition compares with its progress.
// The effect code is (2 << 16) | (group << 8) | variant. Generators write into
// a caller's buffer of w x h pixels; pixels they do not reach keep their
// content. Stateless; the block dissolve draws from its own generator.
#pragma once

#include <cstdint>

// The dispatcher: nothing for a code it does not know, sizes below 1 or a null buffer.
void Trans_MakePattern(uint32_t code, int32_t w, int32_t h, int32_t bands, uint32_t* buffer);

// Generators: 1 when they drew, 0 when they refused the direction code or the sizes.
int Trans_HorizontalRamp(uint32_t* buffer, int32_t columns, int32_t rows, int32_t pitch, int code);
int Trans_VerticalRamp(uint32_t* buffer, int32_t width, int32_t rows, int code);
int Trans_HorizontalTent(uint32_t* buffer, int32_t w, int32_t h, bool risingFirst);
int Trans_VerticalTent(uint32_t* buffer, int32_t w, int32_t h, bool risingFirst);
int Trans_HorizontalBlinds(uint32_t* buffer, int32_t w, int32_t h, int32_t bands, int code);
int Trans_VerticalBlinds(uint32_t* buffer, int32_t w, int32_t h, int32_t bands, int code);
int Trans_AlternatingHorizontal(uint32_t* buffer, int32_t w, int32_t h, int32_t bands);
int Trans_AlternatingVertical(uint32_t* buffer, int32_t w, int32_t h, int32_t bands);
int Trans_DiagonalRamp(uint32_t* buffer, int32_t w, int32_t h, int code);
int Trans_CornerBoxRising(uint32_t* buffer, int32_t w, int32_t h, int code);
int Trans_CornerBoxFalling(uint32_t* buffer, int32_t w, int32_t h, int code);
int Trans_CentredBox(uint32_t* buffer, int32_t w, int32_t h, int code);
int Trans_Snake(uint32_t* buffer, int32_t w, int32_t h, int code);
int Trans_BlockDissolve(uint32_t* buffer, int32_t w, int32_t h);
int Trans_DiamondTiles(uint32_t* buffer, int32_t w, int32_t h, int code);
int Trans_ClockSweep(uint32_t* buffer, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t radius);

// A permutation of 0-255 drawn from a generator seeded with the current time
// in seconds (the same permutation within one second); the seeded form for a given seed.
void Trans_RandomPermutation(int32_t permutation[256]);
void Trans_RandomPermutationSeeded(uint32_t seed, int32_t permutation[256]);
