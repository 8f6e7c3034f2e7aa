// The TrueType character map as the title fonts read it themselves: the
// last Windows Unicode (3,1) or symbol (3,0) record of the "cmap" table,
// format 4 only, converted to host-order 16-bit words (the subtable's
// header, end codes, pad, start codes, deltas, range offsets and the glyph
// array). Every count, offset and length is checked against the table; what
// does not fit is no usable map (every lookup gives glyph 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fonts/FontsNarrow.h"

// The converted subtable of a "cmap" table's bytes; false (and `words`
// empty) when there is no usable map.
bool Cmap_ConvertTable(const uint8_t* table, size_t size, std::vector<uint16_t>* words);

// The glyph of a code in a converted subtable; firstCode (when given) gets
// the first segment's start code, 0xFFFF when there is none.
uint16_t Cmap_LookupConverted(const uint16_t* words, size_t count, uint16_t code, uint16_t* firstCode);

// The same over the font selected into a DC, reading its table each time.
uint16_t Cmap_GlyphForCode(HDC dc, uint16_t code, uint16_t* firstCode);

// The converted subtable's byte length in `length`; with a buffer of at
// least that capacity copies the words there and returns 1, else 0 (length
// 0 when there is no usable map).
int Cmap_LoadUnicodeSubtable(HDC dc, void* buffer, uint32_t capacity, uint32_t* length);

// The font's "cmap" table converted (empty when none is usable).
std::vector<uint16_t> Cmap_ReadConverted(HDC dc);
