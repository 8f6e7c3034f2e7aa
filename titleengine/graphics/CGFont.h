// CGFont: a title font as the graphics core reads it: the font handle that
// outlines are read with, the vertical-face flag (face names beginning with
// "@") and the glyph metrics. The title documents make, cache and delete
// fonts; the core only borrows them.
#pragma once

#include <cstdint>

#include "platform/fonts/GlyphOutline.h"

class CGFont {
 public:
  virtual ~CGFont() = default;
  // The GGO_METRICS of a character code (asked of the system on a miss);
  // false, and `out` cleared, when the font has none.
  virtual bool GetGlyphMetrics(uint32_t code, void* reserved, GLYPHMETRICS* out) = 0;

  HFONT handle = nullptr;
  int32_t vertical = 0;
  uint32_t serial = 0;
};
