#include "platform/fonts/FontsNarrow.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <string>

#include "platform/fonts/FaceAccess.h"
#include "platform/fonts/GlyphOutline.h"
#include "platform/win32/WideChar.h"

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) return nullptr;
  LOGFONTW wide{};
  std::memcpy(&wide, font, offsetof(LOGFONTA, lfFaceName));
  size_t n = 0;
  while (n < LF_FACESIZE - 1 && font->lfFaceName[n]) ++n;
  std::string_view name(font->lfFaceName, n);
  if (!name.empty() && name[0] == '@') name.remove_prefix(1);
  const std::u16string face = Utf8ToUtf16(name);
  for (size_t i = 0; i < face.size() && i < LF_FACESIZE - 1; ++i) wide.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&wide);
}

namespace {

BYTE Narrow(WCHAR c) { return c > 0xFF ? static_cast<BYTE>(0xFF) : static_cast<BYTE>(c); }

void ToNarrow(const TEXTMETRICW& w, TEXTMETRICA* a) {
  std::memcpy(a, &w, offsetof(TEXTMETRICA, tmFirstChar));
  a->tmFirstChar = Narrow(w.tmFirstChar);
  a->tmLastChar = Narrow(w.tmLastChar);
  a->tmDefaultChar = Narrow(w.tmDefaultChar);
  a->tmBreakChar = Narrow(w.tmBreakChar);
  a->tmItalic = w.tmItalic;
  a->tmUnderlined = w.tmUnderlined;
  a->tmStruckOut = w.tmStruckOut;
  a->tmPitchAndFamily = w.tmPitchAndFamily;
  a->tmCharSet = w.tmCharSet;
}

}  // namespace

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* out) {
  TEXTMETRICW wide{};
  if (!out || !GetTextMetricsW(dc, &wide)) return FALSE;
  ToNarrow(wide, out);
  return TRUE;
}

UINT GetOutlineTextMetricsA(HDC dc, UINT size, OUTLINETEXTMETRICA* out) {
  TEXTMETRICW wide{};
  if (!GetTextMetricsW(dc, &wide)) return 0;
  OUTLINETEXTMETRICA m{};
  std::string family, style;
  const DWORD ok = plvfonts::WithSelectedFace(
      dc,
      [&](void* handle, double, double ys) -> DWORD {
        auto face = static_cast<FT_Face>(handle);
        auto units = [&](double v) { return static_cast<int>(std::lround(v * ys)); };
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
        const bool useOs2 = os2 && os2->version != 0xFFFF;
        m.otmEMSquare = face->units_per_EM;
        m.otmAscent = units(useOs2 ? os2->sTypoAscender : face->ascender);
        m.otmDescent = units(useOs2 ? os2->sTypoDescender : face->descender);
        m.otmLineGap = static_cast<UINT>(std::max(0, units(useOs2 ? os2->sTypoLineGap : 0)));
        if (useOs2) {
          std::memcpy(m.otmPanoseNumber.values, os2->panose, 10);
          m.otmfsSelection = os2->fsSelection;
          m.otmfsType = os2->fsType;
          m.otmsCapEmHeight = static_cast<UINT>(std::max(0, units(os2->sCapHeight)));
          m.otmsXHeight = static_cast<UINT>(std::max(0, units(os2->sxHeight)));
          m.otmsStrikeoutSize = static_cast<UINT>(std::max(0, units(os2->yStrikeoutSize)));
          m.otmsStrikeoutPosition = units(os2->yStrikeoutPosition);
        }
        if (hhea) {
          m.otmMacAscent = units(hhea->Ascender);
          m.otmMacDescent = units(hhea->Descender);
          m.otmMacLineGap = static_cast<UINT>(std::max(0, units(hhea->Line_Gap)));
          m.otmsCharSlopeRise = hhea->caret_Slope_Rise;
          m.otmsCharSlopeRun = hhea->caret_Slope_Run;
        }
        if (post) {
          m.otmItalicAngle = static_cast<int>(std::lround(post->italicAngle / 65536.0 * 10));
          m.otmsUnderscoreSize = units(post->underlineThickness);
          m.otmsUnderscorePosition = units(post->underlinePosition);
        }
        m.otmrcFontBox = {units(face->bbox.xMin), units(face->bbox.yMax), units(face->bbox.xMax),
                          units(face->bbox.yMin)};
        family = face->family_name ? face->family_name : "";
        style = face->style_name ? face->style_name : "";
        return 1;
      },
      0);
  if (!ok) return 0;
  ToNarrow(wide, &m.otmTextMetrics);
  const std::string full = style.empty() ? family : family + " " + style;
  const UINT needed = static_cast<UINT>(sizeof m + family.size() * 2 + style.size() + full.size() + 4);
  if (!out || size < needed) return needed;
  auto* base = reinterpret_cast<char*>(out);
  size_t at = sizeof m;
  auto put = [&](const std::string& s) {
    std::memcpy(base + at, s.c_str(), s.size() + 1);
    const size_t where = at;
    at += s.size() + 1;
    return static_cast<UINT_PTR>(where);
  };
  m.otmSize = needed;
  m.otmpFamilyName = put(family);
  m.otmpFaceName = put(family);
  m.otmpStyleName = put(style);
  m.otmpFullName = put(full);
  std::memcpy(out, &m, sizeof m);
  return needed;
}

DWORD GetFontData(HDC dc, DWORD table, DWORD offset, void* buffer, DWORD size) {
  return plvfonts::WithSelectedFace(
      dc,
      [&](void* handle, double, double) -> DWORD {
        auto face = static_cast<FT_Face>(handle);
        const FT_ULong tag = table == 0 ? 0
                                        : static_cast<FT_ULong>((table & 0xFF) << 24 | ((table >> 8) & 0xFF) << 16 |
                                                                ((table >> 16) & 0xFF) << 8 | (table >> 24));
        FT_ULong length = 0;
        if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return GDI_ERROR;
        if (offset > length) return GDI_ERROR;
        if (!buffer || size == 0) return static_cast<DWORD>(length);
        FT_ULong count = std::min<FT_ULong>(size, length - offset);
        if (count == 0) return 0;
        if (FT_Load_Sfnt_Table(face, tag, static_cast<FT_Long>(offset), static_cast<FT_Byte*>(buffer), &count) != 0)
          return GDI_ERROR;
        return static_cast<DWORD>(count);
      },
      GDI_ERROR);
}
