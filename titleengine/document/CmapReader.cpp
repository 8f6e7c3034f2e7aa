/*
 * Reads the character map of the font selected in a device context and finds glyph indexes in it.
 * Cmap_ReadConverted fetches the raw table through GDI, Cmap_ConvertTable turns its format 4
 * subtable into host-order words, and Cmap_LookupConverted searches those words. A failed read or
 * conversion leaves the word list empty, which a lookup answers with glyph 0.
 */
#include "titleengine/document/CmapReader.h"

#include <cstring>

#include "platform/fonts/GlyphOutline.h"

namespace {

constexpr size_t kHeaderWords = 7;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Long(const uint8_t* p) { return static_cast<uint32_t>(Word(p)) << 16 | Word(p + 2); }

}  // namespace

bool Cmap_ConvertTable(const uint8_t* table, size_t size, std::vector<uint16_t>* words) {
  words->clear();
  if (!table || size < 4) return false;
  const size_t numTables = Word(table + 2);
  if (4 + 8 * numTables > size) return false;
  size_t chosen = 0;
  bool found = false;
  for (size_t i = 0; i < numTables; ++i) {
    const uint8_t* record = table + 4 + 8 * i;
    const uint16_t platform = Word(record), encoding = Word(record + 2);
    if (platform == 3 && (encoding == 1 || encoding == 0)) {
      // The scan goes on after a match, so the last fitting record wins.
      chosen = Long(record + 4);
      found = true;
    }
  }
  if (!found || chosen > size || size - chosen < 2 * kHeaderWords) return false;
  const uint8_t* sub = table + chosen;
  if (Word(sub) != 4) return false;
  const size_t length = Word(sub + 2) & ~size_t{1};
  // Twice the segment count, hence also the byte size of each of the four arrays: three segments
  // give 6 and a smallest length of 14 + 24 + 2 = 40 bytes.
  const size_t segCountX2 = Word(sub + 6);
  if (segCountX2 & 1) return false;
  // Header, four arrays of segCountX2 bytes and the pad.
  if (length > size - chosen || 2 * kHeaderWords + 4 * segCountX2 + 2 > length) return false;
  words->resize(length / 2);
  for (size_t i = 0; i < words->size(); ++i) (*words)[i] = Word(sub + 2 * i);
  return true;
}

uint16_t Cmap_LookupConverted(const uint16_t* words, size_t count, uint16_t code, uint16_t* firstCode) {
  if (firstCode) *firstCode = 0xFFFF;
  if (!words || count < kHeaderWords) return 0;
  const size_t segments = words[3] / 2;
  // The extra 1 skips the pad word after the end codes; three segments put starts at 11, deltas at
  // 14 and offsets at 17.
  const size_t ends = kHeaderWords, starts = ends + segments + 1, deltas = starts + segments,
               offsets = deltas + segments;
  if (offsets + segments > count) return 0;
  if (segments > 0 && firstCode) *firstCode = words[starts];
  for (size_t s = 0; s < segments; ++s) {
    const uint16_t start = words[starts + s], end = words[ends + s];
    if (start == 0xFFFF || code < start || code > end) continue;
    const uint16_t delta = words[deltas + s], rangeOffset = words[offsets + s];
    // The sum wraps at 16 bits, so a delta can act as a negative number: code 65 with delta 65475
    // gives glyph 4.
    if (rangeOffset == 0) return static_cast<uint16_t>(code + delta);
    // The range offset counts bytes from the segment's own offset word.
    const size_t at = offsets + s + rangeOffset / 2 + (code - start);
    if (at >= count) return 0;
    const uint16_t entry = words[at];
    // Entry 0 means no glyph and must not get the delta.
    return entry == 0 ? 0 : static_cast<uint16_t>(entry + delta);
  }
  return 0;
}

std::vector<uint16_t> Cmap_ReadConverted(HDC dc) {
  std::vector<uint16_t> words;
  const DWORD tag = FontTableTag('c', 'm', 'a', 'p');
  const DWORD length = GetFontData(dc, tag, 0, nullptr, 0);
  if (length == GDI_ERROR || length == 0 || length > (1u << 24)) return words;
  std::vector<uint8_t> table(length);
  if (GetFontData(dc, tag, 0, table.data(), length) != length) return words;
  Cmap_ConvertTable(table.data(), table.size(), &words);
  return words;
}

uint16_t Cmap_GlyphForCode(HDC dc, uint16_t code, uint16_t* firstCode) {
  const std::vector<uint16_t> words = Cmap_ReadConverted(dc);
  return Cmap_LookupConverted(words.data(), words.size(), code, firstCode);
}

int Cmap_LoadUnicodeSubtable(HDC dc, void* buffer, uint32_t capacity, uint32_t* length) {
  const std::vector<uint16_t> words = Cmap_ReadConverted(dc);
  const uint32_t bytes = static_cast<uint32_t>(words.size() * 2);
  // Set before the checks, so a call with a null buffer returns 0 but still tells the size to
  // allocate.
  if (length) *length = bytes;
  if (bytes == 0 || !buffer || capacity < bytes) return 0;
  std::memcpy(buffer, words.data(), bytes);
  return 1;
}
