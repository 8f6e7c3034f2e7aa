// The Layer III Huffman code tables (11172-3 Annex B): entry (x, y) of a
// big-values table is at x * width + y; count1 tables are indexed by
// 8v + 4w + 2x + y. A table without codes (0, 4 and 14) has width 0.
#pragma once

#include <cstdint>

struct HuffmanTable {
  int32_t width;    // values 0..width-1 per coordinate
  int32_t linbits;  // escape bits above 15 (tables 16-31)
  const uint16_t* code;
  const uint8_t* length;
};

extern const HuffmanTable kHuffmanTables[32];
extern const HuffmanTable kCount1Tables[2];  // A, B
