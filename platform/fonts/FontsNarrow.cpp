/*
 * Converts between narrow and wide font records, so that the wide calls do the lookup and the
 * measuring. Font descriptions are widened on the way in; text and outline metrics are fetched
 * wide and narrowed on the way out, both through ToNarrow. GetFontData takes another route and
 * reads table bytes from the selected FreeType face through WithSelectedFace.
 */
#include "platform/fonts/FontsNarrow.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/fonts/FaceAccess.h"
#include "platform/fonts/GlyphOutline.h"
#include "platform/win32/WideChar.h"

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) return nullptr;
  LOGFONTW wide{};
  // Copies everything before the face name as one block, so LOGFONTA and LOGFONTW must lay those
  // fields out alike. The zeroed record also supplies the name's terminator, as the loop below
  // stops one short of the array.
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

// Characters beyond one byte collapse to 0xFF: 0x41 stays 0x41, 0x2022 becomes 0xFF.
BYTE Narrow(WCHAR c) { return c > 0xFF ? static_cast<BYTE>(0xFF) : static_cast<BYTE>(c); }

void ToNarrow(const TEXTMETRICW& w, TEXTMETRICA* a) {
  // The leading LONG fields match in both records. From tmFirstChar on the wide characters shift
  // the offsets, so the rest goes field by field.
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
  OUTLINETEXTMETRICW wide{};
  if (GetOutlineTextMetricsW(dc, sizeof wide, &wide) == 0) return 0;
  OUTLINETEXTMETRICA m{};
  m.otmSize = sizeof m;
  ToNarrow(wide.otmTextMetrics, &m.otmTextMetrics);
  m.otmFiller = wide.otmFiller;
  m.otmPanoseNumber = wide.otmPanoseNumber;
  m.otmfsSelection = wide.otmfsSelection;
  m.otmfsType = wide.otmfsType;
  m.otmsCharSlopeRise = wide.otmsCharSlopeRise;
  m.otmsCharSlopeRun = wide.otmsCharSlopeRun;
  m.otmItalicAngle = wide.otmItalicAngle;
  m.otmEMSquare = wide.otmEMSquare;
  m.otmAscent = wide.otmAscent;
  m.otmDescent = wide.otmDescent;
  m.otmLineGap = wide.otmLineGap;
  m.otmsCapEmHeight = wide.otmsCapEmHeight;
  m.otmsXHeight = wide.otmsXHeight;
  m.otmrcFontBox = wide.otmrcFontBox;
  m.otmMacAscent = wide.otmMacAscent;
  m.otmMacDescent = wide.otmMacDescent;
  m.otmMacLineGap = wide.otmMacLineGap;
  m.otmusMinimumPPEM = wide.otmusMinimumPPEM;
  m.otmptSubscriptSize = wide.otmptSubscriptSize;
  m.otmptSubscriptOffset = wide.otmptSubscriptOffset;
  m.otmptSuperscriptSize = wide.otmptSuperscriptSize;
  m.otmptSuperscriptOffset = wide.otmptSuperscriptOffset;
  m.otmsStrikeoutSize = wide.otmsStrikeoutSize;
  m.otmsStrikeoutPosition = wide.otmsStrikeoutPosition;
  m.otmsUnderscoreSize = wide.otmsUnderscoreSize;
  m.otmsUnderscorePosition = wide.otmsUnderscorePosition;
  if (!out || size == 0) return sizeof m;
  // A short buffer gets a cut-off record, yet the full record size is still returned.
  std::memcpy(out, &m, std::min<size_t>(size, sizeof m));
  return sizeof m;
}

DWORD GetFontData(HDC dc, DWORD table, DWORD offset, void* buffer, DWORD size) {
  return plvfonts::WithSelectedFace(
      dc,
      [&](void* handle, double, double) -> DWORD {
        auto face = static_cast<FT_Face>(handle);
        // FreeType wants the tag's first letter in the high byte, so the bytes are reversed:
        // 0x70616D63 becomes 0x636D6170. Zero selects the whole file.
        const FT_ULong tag = table == 0 ? 0
                                        : static_cast<FT_ULong>((table & 0xFF) << 24 | ((table >> 8) & 0xFF) << 16 |
                                                                ((table >> 16) & 0xFF) << 8 | (table >> 24));
        FT_ULong length = 0;
        if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return GDI_ERROR;
        if (offset > length) return GDI_ERROR;
        if (!buffer || size == 0) return static_cast<DWORD>(length);
        FT_ULong count = std::min<FT_ULong>(size, length - offset);
        // An offset exactly at the end stops here: FreeType takes a zero length as a request for
        // the table's size and would hand that back as the count.
        if (count == 0) return 0;
        if (FT_Load_Sfnt_Table(face, tag, static_cast<FT_Long>(offset), static_cast<FT_Byte*>(buffer), &count) != 0)
          return GDI_ERROR;
        return static_cast<DWORD>(count);
      },
      GDI_ERROR);
}
