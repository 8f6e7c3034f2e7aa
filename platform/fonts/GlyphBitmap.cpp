/*
 * Reads glyph pictures, character coverage and outline metrics from FreeType faces.
 * GetFontUnicodeRanges and GetOutlineTextMetricsW reach the face selected into a DC through
 * WithSelectedFace, while GlyphGray8OfFace takes an open face and its scale from the caller.
 * Rendering sets the face's character size and listing ranges selects its Unicode charmap; neither
 * is put back, so code sharing the face must set what it needs.
 */
#include "platform/fonts/GlyphBitmap.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/fonts/FaceAccess.h"

namespace plvfonts {

DWORD GlyphGray8OfFace(void* ftFace, UINT glyphIndex, double xs, double ys, GLYPHMETRICS* metrics, DWORD size,
                       void* buffer) {
  auto face = static_cast<FT_Face>(ftFace);
  // The tests are written as !(x > 0) so that NaN is refused too.
  if (!face || !(xs > 0) || !(ys > 0) || !std::isfinite(xs) || !std::isfinite(ys)) return GDI_ERROR;
  if (glyphIndex >= static_cast<UINT>(face->num_glyphs)) return GDI_ERROR;
  const double emX = xs * face->units_per_EM, emY = ys * face->units_per_EM;
  if (!(emX >= 0.5 && emX < 16384 && emY >= 0.5 && emY < 16384)) return GDI_ERROR;
  // FreeType takes the size in 1/64 points, and at 72 dpi a point is one pixel, so 12 pixels per
  // em is passed as 768.
  if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(std::lround(emX * 64)),
                       static_cast<FT_F26Dot6>(std::lround(emY * 64)), 72, 72) != 0)
    return GDI_ERROR;
  // Light hinting snaps rows as GDI's grey glyphs do and keeps the advances linear.
  if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) return GDI_ERROR;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return GDI_ERROR;
  const FT_Bitmap& bm = slot->bitmap;
  GLYPHMETRICS gm{};
  // linearHoriAdvance is the unhinted advance in 16.16 pixels: 491520 is 7.5 and rounds to 8.
  gm.gmCellIncX = static_cast<int16_t>(std::clamp(std::round(slot->linearHoriAdvance / 65536.0), -32768.0, 32767.0));
  gm.gmCellIncY = 0;
  // Grey levels 0..64, then the box shrunk to the rows and columns with ink.
  const bool gray = bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer;
  std::vector<uint8_t> levels(gray ? static_cast<size_t>(bm.width) * bm.rows : 0);
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (unsigned y = 0; gray && y < bm.rows; ++y) {
    const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    for (unsigned x = 0; x < bm.width; ++x) {
      // Scales coverage 0..255 to 0..64 with rounding: 255 gives 64, 2 gives 1 and 1 gives 0, so
      // the faintest coverage does not count as ink and cannot widen the box.
      const uint8_t g = static_cast<uint8_t>((src[x] * 64 + 127) / 255);
      levels[static_cast<size_t>(y) * bm.width + x] = g;
      if (!g) continue;
      x0 = std::min(x0, static_cast<int>(x));
      x1 = std::max(x1, static_cast<int>(x));
      y0 = std::min(y0, static_cast<int>(y));
      y1 = std::max(y1, static_cast<int>(y));
    }
  }
  if (x1 < 0) {
    gm.gmBlackBoxX = gm.gmBlackBoxY = 1;
    gm.gmptGlyphOrigin = {0, 0};
    if (metrics) *metrics = gm;
    return 0;
  }
  const unsigned w = static_cast<unsigned>(x1 - x0 + 1), h = static_cast<unsigned>(y1 - y0 + 1);
  gm.gmBlackBoxX = w;
  gm.gmBlackBoxY = h;
  // The origin moves with the trimmed edges. bitmap_top is measured upwards from the baseline, so
  // skipped rows lower it: a top of 10 with y0 of 2 gives 8.
  gm.gmptGlyphOrigin = {slot->bitmap_left + x0, slot->bitmap_top - y0};
  // Rounds the row up to a multiple of 4 bytes, so a box 5 pixels wide uses 8.
  const size_t pitch = (static_cast<size_t>(w) + 3) & ~size_t{3};
  const size_t needed = pitch * h;
  if (needed > 0x7FFFFFFF) return GDI_ERROR;
  if (!buffer || size == 0) {
    if (metrics) *metrics = gm;
    return static_cast<DWORD>(needed);
  }
  // A buffer that is too small fails as a whole; neither it nor the metrics are written.
  if (size < needed) return GDI_ERROR;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, needed);
  for (unsigned y = 0; y < h; ++y)
    std::memcpy(out + y * pitch, &levels[static_cast<size_t>(y + y0) * bm.width + x0], w);
  if (metrics) *metrics = gm;
  return static_cast<DWORD>(needed);
}

}  // namespace plvfonts

DWORD GetFontUnicodeRanges(HDC dc, GLYPHSET* out) {
  return plvfonts::WithSelectedFace(
      dc,
      [&](void* ftFace, double, double) -> DWORD {
        auto face = static_cast<FT_Face>(ftFace);
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return 0;
        std::vector<WCRANGE> ranges;
        DWORD glyphs = 0;
        FT_UInt index = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0 && c <= 0xFFFF;
             c = FT_Get_Next_Char(face, c, &index)) {
          // Characters arrive in ascending order, so each one extends the last run or starts a new
          // one: 0x20, 0x21, 0x22 and 0x41 give {0x20, 3} and {0x41, 1}. The cap keeps the 16-bit
          // cGlyphs from wrapping to 0.
          if (!ranges.empty() && ranges.back().wcLow + ranges.back().cGlyphs == c && ranges.back().cGlyphs < 0xFFFF)
            ++ranges.back().cGlyphs;
          else
            ranges.push_back({static_cast<WCHAR>(c), 1});
          // Counts mapped characters, so two that share a glyph count twice.
          ++glyphs;
        }
        // GLYPHSET already contains one range, so a face with none still needs 20 bytes; two
        // ranges need 24.
        const size_t bytes = offsetof(GLYPHSET, ranges) + sizeof(WCRANGE) * std::max<size_t>(1, ranges.size());
        if (!out) return static_cast<DWORD>(bytes);
        std::memset(out, 0, bytes);
        out->cbThis = static_cast<DWORD>(bytes);
        out->cGlyphsSupported = glyphs;
        out->cRanges = static_cast<DWORD>(ranges.size());
        if (!ranges.empty()) std::memcpy(out->ranges, ranges.data(), sizeof(WCRANGE) * ranges.size());
        return static_cast<DWORD>(bytes);
      },
      0);
}

UINT GetOutlineTextMetricsW(HDC dc, UINT size, OUTLINETEXTMETRICW* out) {
  TEXTMETRICW tm{};
  if (!GetTextMetricsW(dc, &tm)) return 0;
  OUTLINETEXTMETRICW m{};
  const DWORD ok = plvfonts::WithSelectedFace(
      dc,
      [&](void* ftFace, double xs, double ys) -> DWORD {
        auto face = static_cast<FT_Face>(ftFace);
        if (!FT_IS_SCALABLE(face)) return 0;
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
        auto Y = [&](double units) { return static_cast<int>(std::lround(units * ys)); };
        auto X = [&](double units) { return static_cast<int>(std::lround(units * xs)); };
        m.otmSize = sizeof m;
        m.otmTextMetrics = tm;
        m.otmEMSquare = face->units_per_EM;
        m.otmsCharSlopeRise = 1;
        m.otmsCharSlopeRun = 0;
        if (hhea && hhea->caret_Slope_Rise != 0) {
          m.otmsCharSlopeRise = hhea->caret_Slope_Rise;
          m.otmsCharSlopeRun = hhea->caret_Slope_Run;
        }
        // italicAngle is in 16.16 degrees, so one division by 6553.6 both drops the fraction bits
        // and multiplies by ten: -802816, or -12.25 degrees, gives -122.
        if (post) m.otmItalicAngle = static_cast<int>(post->italicAngle / 6553.6);  // tenths of a degree
        // FreeType marks an absent OS/2 table with version 0xFFFF. Ascent and descent then come
        // from the face itself, and the other fields set here stay 0.
        if (os2 && os2->version != 0xFFFF) {
          m.otmfsSelection = os2->fsSelection;
          m.otmfsType = os2->fsType;
          std::memcpy(m.otmPanoseNumber.bytes, os2->panose, 10);
          m.otmAscent = Y(os2->sTypoAscender);
          m.otmDescent = Y(os2->sTypoDescender);
          // Clamped because the field is unsigned; a negative gap would wrap to a huge value.
          m.otmLineGap = static_cast<UINT>(std::max(0, Y(os2->sTypoLineGap)));
          m.otmsXHeight = static_cast<UINT>(std::max(0, Y(os2->sxHeight)));
          m.otmsCapEmHeight = static_cast<UINT>(std::max(0, Y(os2->sCapHeight)));
          m.otmsStrikeoutSize = static_cast<UINT>(std::max(0, Y(os2->yStrikeoutSize)));
          m.otmsStrikeoutPosition = Y(os2->yStrikeoutPosition);
        } else {
          m.otmAscent = Y(face->ascender);
          m.otmDescent = Y(face->descender);
        }
        m.otmrcFontBox = {X(face->bbox.xMin), Y(face->bbox.yMax), X(face->bbox.xMax), Y(face->bbox.yMin)};
        if (hhea) {
          m.otmMacAscent = Y(hhea->Ascender);
          m.otmMacDescent = Y(hhea->Descender);
          m.otmMacLineGap = static_cast<UINT>(std::max(0, Y(hhea->Line_Gap)));
        }
        if (post) {
          m.otmsUnderscoreSize = Y(post->underlineThickness);
          m.otmsUnderscorePosition = Y(post->underlinePosition);
        }
        return 1;
      },
      0);
  if (!ok) return 0;
  if (!out || size == 0) return sizeof m;
  // The return value is the number of bytes copied, which is less than the record size for a short
  // buffer.
  const UINT n = std::min<UINT>(size, sizeof m);
  std::memcpy(out, &m, n);
  return n;
}
