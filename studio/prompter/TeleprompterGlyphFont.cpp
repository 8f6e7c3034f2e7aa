/*
 * Turns a GDI font into a table of lazily measured glyphs and does the text measuring on it. Build
 * creates the font, lists the covered code ranges and lays out one glyph slot per code; GlyphIndex
 * maps a code to its slot and calls ReadGlyph when metrics or ink are still needed. Advance and
 * MeasureText rest on GlyphIndex, so measuring can itself read glyphs and fill pages.
 * DeleteDeviceObjects drops the pages but keeps the metrics, while Release drops the font and its
 * tables; Build runs both before starting again.
 */
#include "studio/prompter/TeleprompterGlyphFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fonts/GlyphBitmap.h"

namespace Quelbrook {
namespace {

// Divides a 64-bit product and rounds halves away from zero. 20 points at 96 dpi give (1920 + 36)
// / 72 = 27, where plain division would give 26. A zero divisor yields -1.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t p = static_cast<int64_t>(a) * b;
  const int64_t half = (c < 0 ? -c : c) / 2;
  return static_cast<int32_t>((p >= 0 ? p + half : p - half) / c);
}

// MAT2 holds 16.16 fixed-point numbers with the fraction first, so {0, 1} is 1.0.
constexpr MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// A memory DC with the font selected for the life of the object.
struct FontDC {
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  explicit FontDC(HFONT font) {
    dc = CreateCompatibleDC(nullptr);
    if (dc && font) old = SelectObject(dc, font);
  }
  ~FontDC() {
    if (!dc) return;
    // The old font goes back first because GDI objects should not be deleted while selected, and
    // the caller still owns this font.
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
  }
};

}  // namespace

TeleprompterGlyphFont::TeleprompterGlyphFont(std::u16string face, int points, uint32_t flags)
    : face_(std::move(face)), points_(points), flags_(flags) {
  if (face_.size() > 100) face_.resize(100);
}

TeleprompterGlyphFont::~TeleprompterGlyphFont() {
  DeleteDeviceObjects();
  Release();
}

void TeleprompterGlyphFont::Release() {
  if (font_) DeleteObject(font_);
  font_ = nullptr;
  ranges_.clear();
  glyphs_.clear();
}

void TeleprompterGlyphFont::DeleteDeviceObjects() {
  InvalidateDeviceObjects();
  for (IDirect3DTexture9* page : pages_)
    if (page) page->Release();
  pages_.clear();
  pagesFull_ = false;
  // Page -1 makes GlyphIndex fetch the ink again once a device is attached; the metrics stay
  // valid.
  for (Glyph& g : glyphs_) g.page = -1;
  // With no page open, the pen is parked beyond both page edges.
  penX_ = pageWidth_ + 1;
  penY_ = pageHeight_ + 1;
  device_ = nullptr;
}

HRESULT TeleprompterGlyphFont::Build(IDirect3DDevice9* device, D3DFORMAT format) {
  DeleteDeviceObjects();
  Release();
  device_ = device;
  format_ = format;
  pageWidth_ = pageHeight_ = points_ > 40 ? 1024 : points_ > 20 ? 512 : 256;
  if (device_) {
    D3DCAPS9 caps{};
    if (device_->GetDeviceCaps(&caps) == 0) {
      // The page may not exceed what the device accepts; without a device the size chosen from the
      // points stands.
      if (caps.MaxTextureWidth > 0) pageWidth_ = std::min<int32_t>(pageWidth_, static_cast<int32_t>(caps.MaxTextureWidth));
      if (caps.MaxTextureHeight > 0)
        pageHeight_ = std::min<int32_t>(pageHeight_, static_cast<int32_t>(caps.MaxTextureHeight));
    }
  }
  texelW_ = 1.0f / static_cast<float>(pageWidth_);
  texelH_ = 1.0f / static_cast<float>(pageHeight_);

  HDC screen = CreateCompatibleDC(nullptr);
  dpiY_ = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (dpiY_ <= 0) dpiY_ = 96;
  if (screen) DeleteDC(screen);
  const int32_t h = MulDivRound(points_, dpiY_, 72);
  const int32_t width = MulDivRound(h, 115, 256);
  const bool bold = (flags_ & 1) != 0, italic = (flags_ & 2) != 0;
  // The negative height asks for the character height, without internal leading, rather than the
  // cell height.
  font_ = CreateFontW(-h, width, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, face_.c_str());
  if (!font_) return E_FAIL;
  wide_ = true;

  FontDC fdc(font_);
  // Coverage from the cmap; without it the Latin-1 block alone.
  const DWORD bytes = GetFontUnicodeRanges(fdc.dc, nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  if (bytes >= sizeof(GLYPHSET)) {
    std::vector<uint8_t> block(bytes);
    auto* set = reinterpret_cast<GLYPHSET*>(block.data());
    if (GetFontUnicodeRanges(fdc.dc, set) == bytes) {
      // The count is held to what fits in the returned bytes, so the loop cannot run past the
      // block.
      const DWORD n = std::min<DWORD>(set->cRanges, (bytes - offsetof(GLYPHSET, ranges)) / sizeof(WCRANGE));
      for (DWORD i = 0; i < n; ++i)
        if (set->ranges[i].cGlyphs) spans.emplace_back(set->ranges[i].wcLow, set->ranges[i].cGlyphs);
    }
  }
  if (spans.empty()) {
    // Codes 32 to 255. ReadGlyph then uses the ANSI outline call, since wide_ is false.
    spans.emplace_back(32u, 224u);
    wide_ = false;
  }
  int32_t total = 0;
  for (const auto& [first, count] : spans) {
    // firstGlyph is the number of glyphs in the ranges before. With 95 codes from 32 and 96 from
    // 160, code 161 gets slot 95 + 1 = 96. The fill loop below must keep this order.
    ranges_.push_back({total, first, first + count});
    total += static_cast<int32_t>(count);
  }
  glyphs_.resize(static_cast<size_t>(total));
  size_t k = 0;
  for (const Range& r : ranges_)
    for (uint32_t c = r.first; c < r.end; ++c) glyphs_[k++].code = static_cast<char16_t>(c);

  OUTLINETEXTMETRICW otm{};
  TEXTMETRICW tm{};
  GetTextMetricsW(fdc.dc, &tm);
  if (GetOutlineTextMetricsW(fdc.dc, sizeof otm, &otm)) {
    slopeRise_ = static_cast<float>(otm.otmsCharSlopeRise);
    slopeRun_ = static_cast<float>(otm.otmsCharSlopeRun);
    ascent_ = static_cast<float>(otm.otmAscent + otm.otmTextMetrics.tmInternalLeading);
  } else {
    slopeRise_ = 1;
    slopeRun_ = 0;
    ascent_ = static_cast<float>(tm.tmAscent);
  }
  penX_ = pageWidth_ + 1;
  penY_ = pageHeight_ + 1;
  SIZE extent{};
  GetTextExtentPoint32W(fdc.dc, u"x", 1, &extent);
  lineHeight_ = extent.cy + 1;
  return 0;
}

bool TeleprompterGlyphFont::IsCharCovered(char16_t code) const {
  for (const Range& r : ranges_) {
    // Needs the ranges in ascending order, as does the binary search in GlyphIndex.
    if (r.first > code) break;
    if (code < r.end) return true;
  }
  return false;
}

int32_t TeleprompterGlyphFont::GlyphIndex(char16_t code) {
  if (code == 10) code = 32;
  if (ranges_.empty()) return -1;
  int32_t index = -1;
  // The first range is tried alone before the search over the others, which therefore starts at 1.
  const Range& r0 = ranges_[0];
  if (code >= r0.first && code < r0.end) {
    index = static_cast<int32_t>(code - r0.first);
  } else {
    size_t lo = 1, hi = ranges_.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const Range& r = ranges_[mid];
      if (code < r.first) hi = mid;
      else if (code >= r.end) lo = mid + 1;
      else {
        index = r.firstGlyph + static_cast<int32_t>(code - r.first);
        break;
      }
    }
  }
  if (index < 0) return -1;
  Glyph& g = glyphs_[static_cast<size_t>(index)];
  // A glyph measured without a device is read again for its ink once there is one. When the pages
  // are full the retries stop and the metrics still serve.
  if (!g.measured || (device_ && g.page < 0 && !pagesFull_)) {
    if (!ReadGlyph(g, device_ != nullptr)) return -1;
  }
  return index;
}

bool TeleprompterGlyphFont::ReadGlyph(Glyph& g, bool withInk) {
  FontDC fdc(font_);
  if (!fdc.dc) return false;
  GLYPHMETRICS gm{};
  const UINT code = wide_ ? g.code : (g.code & 0xFF);
  auto call = wide_ ? GetGlyphOutlineW : GetGlyphOutlineA;
  const DWORD size = call(fdc.dc, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
  if (size == GDI_ERROR) return false;
  std::vector<uint8_t> bits(size);
  // A size of zero is a glyph without ink, such as a space; it has metrics but no bitmap to fetch.
  if (size && call(fdc.dc, code, GGO_GRAY8_BITMAP, &gm, size, bits.data(), &kIdentity) == GDI_ERROR) return false;
  g.boxW = static_cast<int32_t>(gm.gmBlackBoxX);
  g.boxH = static_cast<int32_t>(gm.gmBlackBoxY);
  g.originX = gm.gmptGlyphOrigin.x;
  g.originY = gm.gmptGlyphOrigin.y;
  // The box grows by one pixel on each side and the bearings shrink to match, so the three always
  // add up to gmCellIncX. Origin 1, box 7 and cell 10 give 0 + 9 + 1.
  g.leftBearing = static_cast<float>(g.originX - 1);
  g.width = static_cast<float>(g.boxW + 2);
  g.rightBearing = static_cast<float>(gm.gmCellIncX - g.boxW - g.originX - 1);
  g.measured = true;
  if (withInk && device_ && !pagesFull_) PlaceGlyph(g, bits);
  return true;
}

float TeleprompterGlyphFont::NextTabStop(float penX) const {
  const Glyph* space = nullptr;
  for (const Range& r : ranges_)
    if (32 >= r.first && 32 < r.end) space = &glyphs_[static_cast<size_t>(r.firstGlyph) + 32 - r.first];
  const float spaceAdvance = space && space->measured ? space->leftBearing + space->width + space->rightBearing : 0;
  const float t = tabWidth_ * spaceAdvance;
  if (!(t > 0)) return penX;
  // With a space of 10 and the default tab settings, t is 40; a pen at 50 gives trunc(91 / 40) = 2
  // and so the stop at 80. An unmeasured space leaves the pen where it is.
  return t * std::trunc((spaceAdvance + penX - tabOrigin_ + t - 1) / t);
}

float TeleprompterGlyphFont::Advance(char16_t code, float penX) {
  if (code == 9) {
    // NextTabStop only looks at the stored metrics, so the space has to be measured first.
    GlyphIndex(32);
    return NextTabStop(penX) - penX;
  }
  const int32_t i = GlyphIndex(code);
  if (i < 0) return 0;
  const Glyph& g = glyphs_[static_cast<size_t>(i)];
  return g.leftBearing + g.width + g.rightBearing;
}

HRESULT TeleprompterGlyphFont::MeasureText(float* x, const char16_t* text, int32_t count, SIZE* size) {
  if (!text) return E_FAIL;
  const float start = x ? *x : 0;
  float advance = 0;
  // The running pen position is passed on because a tab's width depends on where it starts. A null
  // character ends the text before count does.
  for (int32_t i = 0; i < count && text[i]; ++i) advance += Advance(text[i], start + advance);
  if (size) {
    size->cx = static_cast<LONG>(advance);
    size->cy = lineHeight_;
  }
  if (x) *x = start + static_cast<float>(static_cast<LONG>(advance));
  return 0;
}

float TeleprompterGlyphFont::GetItalicOverhang() const {
  // The slant's sideways run over one line: height 30 with run 1 and rise 4 gives 7.5. An italic
  // font that reports no slope gets a third of the line height instead.
  const float overhang = slopeRise_ != 0 ? static_cast<float>(lineHeight_) * slopeRun_ / slopeRise_ : 0;
  if ((flags_ & 2) && overhang == 0) return static_cast<float>(lineHeight_) / 3.0f;
  return overhang;
}

void TeleprompterGlyphFont::GetLogFont(LOGFONTW* out) const {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->lfHeight = -(points_ * dpiY_ / 72);
  out->lfWeight = (flags_ & 1) ? FW_BOLD : FW_NORMAL;
  out->lfItalic = (flags_ & 2) ? 1 : 0;
  out->lfQuality = ANTIALIASED_QUALITY;
  // One unit is left for the terminator, already zero from the memset.
  const size_t n = std::min<size_t>(face_.size(), LF_FACESIZE - 1);
  std::copy_n(face_.begin(), n, out->lfFaceName);
}

}  // namespace Quelbrook
