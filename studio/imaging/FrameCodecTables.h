// The tables of the JPEG frame codecs: the quantisation tables K.1 and K.2
// and the Huffman tables K.3 to K.6 of ITU-T T.81 Annex K.
#pragma once

#include <cstdint>

struct HuffmanTable {
  uint8_t bits[16];  // codes of each length 1..16
  const uint8_t* values;
  int count;
};

// Natural (row) order, as T.81 prints them.
extern const uint8_t kLuminanceQuant[64];
extern const uint8_t kChrominanceQuant[64];

extern const HuffmanTable kDcLuminance;
extern const HuffmanTable kAcLuminance;
extern const HuffmanTable kDcChrominance;
extern const HuffmanTable kAcChrominance;

// The table scaled for quality 1..100 in zig-zag order, as the codecs use it.
void ScaledQuantTable(const uint8_t* natural, int quality, uint8_t* zigzag);
