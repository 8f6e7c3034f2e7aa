// TitleFont: a title document's font: the platform font of a face name and
// pixel height (CreateFontW(-height, ...)), its vertical flag from a leading
// "@", and a glyph-metric table filled from GGO_METRICS on first ask. Made
// with Create, deleted by its owner; the count of live fonts follows.
#pragma once

#include <string>
#include <unordered_map>

#include "titleengine/graphics/CGFont.h"

class TitleFont : public CGFont {
 public:
  // Null when the platform makes no font.
  static TitleFont* Create(const std::u16string& face, int32_t height, int32_t weight = 400, bool italic = false);
  ~TitleFont() override;
  bool GetGlyphMetrics(uint32_t code, void* reserved, GLYPHMETRICS* out) override;

  static int32_t LiveCount();

 private:
  TitleFont() = default;
  HDC dc_ = nullptr;
  std::unordered_map<uint32_t, GLYPHMETRICS> metrics_;
};
