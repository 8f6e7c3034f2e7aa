// CGFontCache: shares the engine's fonts among styles and line layout, one
// global instance (FontCache()). A font is kept per face, weight and slant
// in 32 buckets by the face name's first byte; the size is not part of the
// key (every caller asks for the reference size 2000 and scales). Clear
// deletes every font; engine close clears it.
#pragma once

#include <cstdint>

#include "titleengine/document/CGFontList.h"
#include "titleengine/document/TitleFont.h"
#include "titleengine/graphics/CGList.h"

class CGFontCache {
 public:
  // The font of (face, weight, italic), opened at `size` when new; null when
  // the platform makes no font.
  TitleFont* Get(const char* face, int32_t unused, double size, int32_t weight, int32_t italic);
  void Clear();
  int32_t Lookups() const { return lookups_; }
  int32_t Count() const;

 private:
  CGList<TitleFont> buckets_[32];
  int32_t lookups_ = 0;
};

CGFontCache* FontCache();
