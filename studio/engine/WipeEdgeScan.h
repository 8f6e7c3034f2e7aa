// Scans of a grey picture's row for the levels of one range lo..hi (the
// edge levels a wipe step crosses): how many pixels hold one, and where the
// next one is. The vector forms read levels packed one a byte (step 1) or
// one in each 4-byte pixel (step 4) and give the answers of their scalar
// twins.
#pragma once

#include <cstdint>

// The levels whose flag is set as one range, when they form one.
bool EdgeLevelRange(const uint8_t flags[256], uint8_t* lo, uint8_t* hi);

// Pixels of the row (width pixels, `step` bytes apart) whose level lies in lo..hi.
uint32_t CountLevelsInRange(const uint8_t* row, uint32_t width, uint32_t step, uint8_t lo, uint8_t hi);
uint32_t CountLevelsInRangeScalar(const uint8_t* row, uint32_t width, uint32_t step, uint8_t lo, uint8_t hi);

// The first pixel from `from` on whose level lies in lo..hi, or width.
uint32_t NextLevelInRange(const uint8_t* row, uint32_t from, uint32_t width, uint32_t step, uint8_t lo, uint8_t hi);
uint32_t NextLevelInRangeScalar(const uint8_t* row, uint32_t from, uint32_t width, uint32_t step, uint8_t lo,
                                uint8_t hi);
