/*
 * Looks a font up by its cut, zero-filled face name, weight and slant, and opens it on a miss.
 */
#include "titleengine/document/CGFontCache.h"

#include <cstring>

CGFontCache* FontCache() {
  static CGFontCache cache;
  return &cache;
}

TitleFont* CGFontCache::Get(const char* face, int32_t, double size, int32_t weight, int32_t italic) {
  ++lookups_;
  const char* name = face ? face : "";
  char key[128];
  FontName_Copy(key, name);
  // 'A' (0x41) and 'a' (0x61) both land in bucket 1, but strcmp keeps the two spellings as
  // separate fonts.
  CGList<TitleFont>& bucket = buckets_[static_cast<unsigned char>(key[0]) & 0x1F];
  const int32_t wantItalic = italic ? 1 : 0;
  bucket.ResetCursor();
  TitleFont* font = nullptr;
  while (bucket.Next(&font))
    if (std::strcmp(font->faceName, key) == 0 && font->weight == weight && font->italic == wantItalic) return font;
  font = TitleFont::Open(key, size, weight, wantItalic);
  // A failed open is not stored, so the next request tries again.
  if (font) bucket.Append(font, 0);
  return font;
}

void CGFontCache::Clear() {
  for (CGList<TitleFont>& bucket : buckets_) bucket.Clear();
}

int32_t CGFontCache::Count() const {
  int32_t n = 0;
  for (const CGList<TitleFont>& bucket : buckets_) n += bucket.Count();
  return n;
}
