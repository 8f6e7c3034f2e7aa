// TitleFont: a title font. Open makes the engine's font object: one face at
// one weight and slant, opened at a reference size (the cache asks for 2000)
// whose ascent is that size, with its metrics, its own reading of the
// character map, the mapping mode of legacy Persian and symbol faces, and a
// sorted table of glyph indices and metrics filled on demand. Fonts are
// selected into the glyph cache's shared DC (only when another is recorded
// there). Create makes the older direct form: the platform font of a face at
// a pixel em height with glyph metrics by character. Deleted by the owner
// (the font cache for opened fonts); the count of live fonts follows both.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "titleengine/graphics/CGFont.h"

class TitleFont : public CGFont {
 public:
  struct GlyphEntry {
    uint16_t code;
    uint16_t glyph;
    GLYPHMETRICS metrics;
  };

  // Null when the platform makes no font.
  static TitleFont* Open(const char* face, double size, int32_t weight, int32_t italic);
  static TitleFont* Create(const std::u16string& face, int32_t height, int32_t weight = 400, bool italic = false);
  ~TitleFont() override;

  // The metrics of a code from the glyph table (opened fonts) or the system.
  bool GetGlyphMetrics(uint32_t code, void* reserved, GLYPHMETRICS* out) override;
  // The glyph index and metrics of a code, filling the table on a miss;
  // either output may be null. Returns the glyph index.
  uint16_t GetGlyphMetrics(uint16_t code, uint16_t* glyph, GLYPHMETRICS* metrics);
  uint16_t MapCode(uint16_t code);
  uint16_t SubstituteMissingForm(uint16_t code);
  uint16_t MapLegacyRaw(uint16_t code);
  uint16_t MapLegacyWindows1252(uint16_t code);
  // Selects the font into the shared DC when another is recorded there.
  void Select();

  static int32_t LiveCount();

  char faceName[128] = {};
  int32_t weight = 400;
  int32_t italic = 0;
  double size = 0;
  double ascent = 0, descent = 0, averageWidth = 0, maximumWidth = 0;
  uint16_t firstCode = 0xFFFF;
  int32_t symbol = 0;
  uint16_t defaultGlyph = 0;
  int32_t mode = 0;
  int32_t charset = 0;  // the face's set as the font list gives it
  int32_t emHeight = 0;
  std::vector<GlyphEntry> glyphs;

 private:
  TitleFont() = default;
  uint16_t CmapGlyph(uint16_t code) const;
  uint16_t LegacyCode(int table, uint16_t code);

  bool opened_ = false;
  HDC dc_ = nullptr;  // direct form only
  std::unordered_map<uint32_t, GLYPHMETRICS> metrics_;
  std::vector<uint16_t> cmap_;  // converted subtable, read once
  int32_t legacyBuilt_[2] = {0, 0};
  int32_t legacyTable_ = -1;  // the table the map holds
  uint16_t legacy_[256 + 256 + 1024] = {};
};

// The engine's KEYBOARD setting as "CG.ini" gave it (0 when it did not).
int32_t TitleFont_KeyboardSetting();
