/*
 * Opens fonts in two forms and answers code-to-glyph and metrics queries for them. An opened font
 * reads its metrics and character map through the shared DC, then picks a mapping mode that
 * decides how MapCode translates a code before looking it up. GetGlyphMetrics calls MapCode on a
 * miss and keeps the result in a table sorted by code, which SubstituteMissingForm also goes
 * through. A directly created font skips all this: it measures characters in a DC of its own and
 * caches them in a hash map.
 */
#include "titleengine/document/TitleFont.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/fonts/FontsNarrow.h"
#include "titleengine/document/CGFontList.h"
#include "titleengine/document/CmapReader.h"
#include "titleengine/document/LegacyCodeMaps.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/EngineConfig.h"

namespace {

std::atomic<int32_t> liveFonts{0};

// FIXED lists the fraction before the whole part, so {0, 1} is 1.0 and the outline is not scaled
// or turned.
constexpr MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Missing presentation forms and the form drawn instead, first row wins.
constexpr uint16_t kSubstitutes[47][2] = {
    {0xFE86, 0xFE85}, {0xFE8B, 0xFE8C}, {0xFE90, 0xFE8F}, {0xFE91, 0xFE92}, {0xFE96, 0xFE95}, {0xFE97, 0xFE98},
    {0xFE9A, 0xFE99}, {0xFE9B, 0xFE9C}, {0xFE9F, 0xFEA0}, {0xFEA3, 0xFEA4}, {0xFEA7, 0xFEA8}, {0xFEAA, 0xFEA9},
    {0xFEAC, 0xFEAB}, {0xFEAE, 0xFEAD}, {0xFEB0, 0xFEAF}, {0xFEB2, 0xFEB1}, {0xFEB3, 0xFEB4}, {0xFEB6, 0xFEB5},
    {0xFEB7, 0xFEB8}, {0xFEBA, 0xFEB9}, {0xFEBB, 0xFEBC}, {0xFEBE, 0xFEBD}, {0xFEBF, 0xFEC0}, {0xFEC2, 0xFEC1},
    {0xFEC3, 0xFEC1}, {0xFEC4, 0xFEC1}, {0xFEC6, 0xFEC5}, {0xFEC7, 0xFEC5}, {0xFEC8, 0xFEC5}, {0xFED2, 0xFED1},
    {0xFED3, 0xFED4}, {0xFED4, 0xFED3}, {0xFED6, 0xFED5}, {0xFEDA, 0xFED9}, {0xFEDB, 0xFEDC}, {0xFEDE, 0xFEDD},
    {0xFEDF, 0xFEE0}, {0xFEE2, 0xFEE1}, {0xFEE3, 0xFEE4}, {0xFEE6, 0xFEE5}, {0xFEE7, 0xFEE8}, {0xFEEE, 0xFEED},
    {0xFEF3, 0xFEF4}, {0xFB57, 0xFB56}, {0xFB58, 0xFB59}, {0xFB7C, 0xFB7D}, {0xFB8B, 0xFB8A},
};

}  // namespace

int32_t TitleFont_KeyboardSetting() {
  const std::string text = Ini_FormatConfig();
  // The leading newline ties the key to the start of a line, so a longer name ending in KEYBOARD
  // does not match. The pattern is 10 characters long, hence the offset below; reading stops at
  // the first non-digit, so "-12x" gives -12 and no digits give 0.
  const size_t at = text.find("\nKEYBOARD=");
  if (at == std::string::npos) return 0;
  int32_t value = 0;
  bool negative = false;
  size_t i = at + 10;
  if (i < text.size() && text[i] == '-') negative = true, ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

TitleFont* TitleFont::Open(const char* face, double size, int32_t weight, int32_t italic) {
  CGGlyphCache* cache = GlyphCache();
  HDC dc = cache->SharedDC();
  auto* font = new TitleFont();
  font->opened_ = true;
  FontName_Copy(font->faceName, face);
  font->weight = weight;
  font->italic = italic ? 1 : 0;
  font->size = size;
  font->vertical = font->faceName[0] == '@' ? 1 : 0;
  int32_t vertical = 0;
  font->handle = FontList()->CreateFont(font->faceName, size, 1.0, weight, font->italic, 1.0, &vertical,
                                        &font->emHeight);
  if (!font->handle) {
    delete font;
    return nullptr;
  }
  // The font must be selected before the text metrics and the character map are read, as both come
  // from whatever the DC holds.
  cache->SelectFont(font->handle);
  SetTextAlign(dc, TA_BASELINE);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  font->ascent = tm.tmAscent;
  font->descent = tm.tmDescent;
  font->averageWidth = tm.tmAveCharWidth;
  font->maximumWidth = tm.tmMaxCharWidth;
  font->cmap_ = Cmap_ReadConverted(dc);
  // The default character is a code: its glyph is what the map gives it
  // (.notdef when it maps nothing), never the code taken as a glyph index.
  font->defaultGlyph = font->CmapGlyph(tm.tmDefaultChar);
  int32_t index = 0, type = 0;
  FontList()->Find(font->faceName, ARABIC_CHARSET, &index, &font->charset, &type);
  // Called for its last output only; the glyph it returns is dropped. The first code then helps to
  // tell the legacy layouts apart below.
  Cmap_LookupConverted(font->cmap_.data(), font->cmap_.size(), 0x0627, &font->firstCode);
  if (font->charset == ANSI_CHARSET && font->firstCode == 0x20) {
    const int32_t keyboard = TitleFont_KeyboardSetting();
    // The mode is still 0 here, so MapCode looks the two probe codes up directly, and it needs
    // defaultGlyph set already to report a miss. If either is missing the raw table is used (4),
    // otherwise the Windows-1252 one (5).
    if (keyboard == 1 || keyboard == 3 || keyboard == 4)
      font->mode = font->MapCode(0x0192) == font->defaultGlyph || font->MapCode(0x2219) == font->defaultGlyph ? 4 : 5;
  } else if (font->charset == SYMBOL_CHARSET) {
    font->symbol = 1;
    // Clearing `symbol` makes GetGlyphMetrics measure by glyph index, which modes 7 and 4 need
    // because their codes are translated first. With 0xF020 the flag stays set and the character
    // code itself is measured.
    if (font->firstCode == 0xF200) {
      font->mode = 7;
      font->symbol = 0;
    } else if (font->firstCode == 0xF020) {
      font->mode = 1;
    } else if (font->firstCode == 0x20) {
      font->mode = 4;
      font->symbol = 0;
    }
  }
  ++liveFonts;
  return font;
}

TitleFont* TitleFont::Create(const std::u16string& face, int32_t height, int32_t weight, bool italic) {
  const std::u16string name = !face.empty() && face[0] == u'@' ? face.substr(1) : face;
  // A negative height asks for that em height; a positive one would mean the cell height, which
  // includes internal leading.
  HFONT handle = CreateFontW(-height, 0, 0, 0, weight, italic ? 1 : 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                             reinterpret_cast<LPCWSTR>(name.c_str()));
  if (!handle) return nullptr;
  TitleFont* font = new TitleFont();
  font->handle = handle;
  font->vertical = !face.empty() && face[0] == u'@' ? 1 : 0;
  // Its own DC keeps the font selected for good, so measuring never disturbs the shared DC.
  font->dc_ = CreateCompatibleDC(nullptr);
  if (font->dc_) SelectObject(font->dc_, handle);
  ++liveFonts;
  return font;
}

TitleFont::~TitleFont() {
  // The DC goes first, since GDI does not delete a font that is still selected into a DC.
  if (dc_) DeleteDC(dc_);
  if (handle) {
    // The shared DC must not keep a record of a font that is gone.
    GlyphCache()->ForgetFont(handle);
    DeleteObject(handle);
  }
  --liveFonts;
}

int32_t TitleFont::LiveCount() { return liveFonts.load(); }

void TitleFont::Select() { GlyphCache()->SelectFont(handle); }

uint16_t TitleFont::CmapGlyph(uint16_t code) const {
  return Cmap_LookupConverted(cmap_.data(), cmap_.size(), code, nullptr);
}

uint16_t TitleFont::LegacyCode(int table, uint16_t code) {
  // One array serves both tables, so asking for the other one clears and refills it. Slots 0 to
  // 255 hold U+0000 to U+00FF, the next 256 U+0600 to U+06FF, and the last 1024 U+FB00 to U+FEFF:
  // U+FE8D lands at 512 + 909 = 1421. A code in these ranges without a row gives 0.
  if (!legacyBuilt_[table] || legacyTable_ != table) {
    std::memset(legacy_, 0, sizeof legacy_);
    for (const LegacyRow& row : table == 0 ? LegacyRawRows() : LegacyWindows1252Rows()) {
      if (row.unicode >= 0xFB00 && row.unicode <= 0xFEFF) legacy_[512 + row.unicode - 0xFB00] = row.fontCode;
      else if (row.unicode >= 0x0600 && row.unicode <= 0x06FF) legacy_[256 + row.unicode - 0x0600] = row.fontCode;
      else if (row.unicode <= 0x00FF) legacy_[row.unicode] = row.fontCode;
    }
    legacyBuilt_[table] = 1;
    legacyTable_ = table;
  }
  if (code >= 0xFB00 && code <= 0xFEFF) return legacy_[512 + code - 0xFB00];
  if (code >= 0x0600 && code <= 0x06FF) return legacy_[256 + code - 0x0600];
  if (code <= 0x00FF) return legacy_[code];
  // Codes outside the three ranges become a full stop.
  return 0x2E;
}

uint16_t TitleFont::MapLegacyRaw(uint16_t code) { return LegacyCode(0, code); }
uint16_t TitleFont::MapLegacyWindows1252(uint16_t code) { return LegacyCode(1, code); }

uint16_t TitleFont::MapCode(uint16_t code) {
  Select();
  uint16_t g = CmapGlyph(code);
  // The legacy modes replace the direct lookup: the code becomes a font code first, and that is
  // looked up. In mode 7 a font code of 0x41 is sought at 0xF241. Other modes keep the direct
  // result.
  switch (mode) {
    case 4: g = CmapGlyph(MapLegacyRaw(code)); break;
    case 5: g = CmapGlyph(MapLegacyWindows1252(code)); break;
    case 7: g = CmapGlyph(static_cast<uint16_t>(MapLegacyRaw(code) + 0xF200)); break;
    default: break;
  }
  return g == 0 ? defaultGlyph : g;
}

uint16_t TitleFont::GetGlyphMetrics(uint16_t code, uint16_t* glyph, GLYPHMETRICS* metrics) {
  auto at = std::lower_bound(glyphs.begin(), glyphs.end(), code,
                             [](const GlyphEntry& e, uint16_t c) { return e.code < c; });
  if (at == glyphs.end() || at->code != code) {
    GlyphEntry entry{};
    entry.code = code;
    entry.glyph = MapCode(code);
    HDC dc = GlyphCache()->SharedDC();
    Select();
    // Symbol faces are measured by character code, the others by glyph.
    const UINT format = GGO_METRICS | (symbol ? 0 : GGO_GLYPH_INDEX);
    // A failed measurement is stored as zero metrics, so the same code is not measured again.
    if (GetGlyphOutlineA(dc, symbol ? code : entry.glyph, format, &entry.metrics, 0, nullptr, &kIdentity) ==
        GDI_ERROR)
      entry.metrics = GLYPHMETRICS{};
    // Inserting at the lower bound keeps the table sorted for the binary search. It may move the
    // entries, so callers get copies, not pointers into the table.
    at = glyphs.insert(at, entry);
  }
  if (glyph) *glyph = at->glyph;
  if (metrics) *metrics = at->metrics;
  return at->glyph;
}

uint16_t TitleFont::SubstituteMissingForm(uint16_t code) {
  // A form counts as missing when it maps to the default glyph. The replacement is a single step
  // and is not checked itself; U+FED3 and U+FED4 name each other, so following the rows further
  // could go round forever.
  if (GetGlyphMetrics(code, static_cast<uint16_t*>(nullptr), nullptr) != defaultGlyph) return code;
  for (const auto& row : kSubstitutes)
    if (row[0] == code) return row[1];
  return code;
}

bool TitleFont::GetGlyphMetrics(uint32_t code, void*, GLYPHMETRICS* out) {
  if (opened_) {
    GLYPHMETRICS m{};
    // The 16-bit code and typed null pick the table overload; the void* one would call itself
    // again.
    GetGlyphMetrics(static_cast<uint16_t>(code), static_cast<uint16_t*>(nullptr), &m);
    if (out) *out = m;
    return true;
  }
  // A direct font needs a non-null `out`. It is zeroed on failure, and failures are not cached, so
  // a later call asks the system again.
  auto hit = metrics_.find(code);
  if (hit != metrics_.end()) {
    *out = hit->second;
    return true;
  }
  *out = GLYPHMETRICS{};
  if (!dc_) return false;
  GLYPHMETRICS m{};
  if (GetGlyphOutlineW(dc_, code, GGO_METRICS, &m, 0, nullptr, &kIdentity) == GDI_ERROR) return false;
  metrics_.emplace(code, m);
  *out = m;
  return true;
}
