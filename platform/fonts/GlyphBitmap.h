// Grey glyph bitmaps, Unicode coverage and outline metrics of the font
// selected into a DC: GetGlyphOutlineW/A with GGO_GRAY8_BITMAP (levels 0..64,
// rows padded to 4 bytes, light hinting, the box tight around the ink,
// identity matrix), GetFontUnicodeRanges
// (the face's cmap over the BMP) and GetOutlineTextMetricsW.
#pragma once

#include <cstdint>

#include "platform/fonts/GlyphOutline.h"

constexpr UINT GGO_GRAY8_BITMAP = 6;

struct WCRANGE {
  WCHAR wcLow;
  USHORT cGlyphs;
};
struct GLYPHSET {
  DWORD cbThis;  // header and all ranges
  DWORD flAccel;
  DWORD cGlyphsSupported;
  DWORD cRanges;
  WCRANGE ranges[1];
};
static_assert(sizeof(GLYPHSET) == 20);

// Null `out`: the size needed. Otherwise fills it (the caller's block must
// hold that size). 0 when the DC has no usable face.
DWORD GetFontUnicodeRanges(HDC dc, GLYPHSET* out);

struct PANOSE {
  BYTE bytes[10];
};
struct OUTLINETEXTMETRICW {
  UINT otmSize;
  TEXTMETRICW otmTextMetrics;
  BYTE otmFiller;
  PANOSE otmPanoseNumber;
  UINT otmfsSelection;
  UINT otmfsType;
  int otmsCharSlopeRise;
  int otmsCharSlopeRun;
  int otmItalicAngle;
  UINT otmEMSquare;
  int otmAscent;
  int otmDescent;
  UINT otmLineGap;
  UINT otmsCapEmHeight;
  UINT otmsXHeight;
  RECT otmrcFontBox;
  int otmMacAscent;
  int otmMacDescent;
  UINT otmMacLineGap;
  UINT otmusMinimumPPEM;
  POINT otmptSubscriptSize;
  POINT otmptSubscriptOffset;
  POINT otmptSuperscriptSize;
  POINT otmptSuperscriptOffset;
  UINT otmsStrikeoutSize;
  int otmsStrikeoutPosition;
  int otmsUnderscoreSize;
  int otmsUnderscorePosition;
  // Name offsets into the block; no names are appended here (0).
  uintptr_t otmpFamilyName;
  uintptr_t otmpFaceName;
  uintptr_t otmpStyleName;
  uintptr_t otmpFullName;
};

// size 0 or null `out`: the size needed; else fills min(size, needed) bytes.
// 0 when the DC has no outline face.
UINT GetOutlineTextMetricsW(HDC dc, UINT size, OUTLINETEXTMETRICW* out);

namespace plvfonts {
// GGO_GRAY8_BITMAP of a glyph index on an open FreeType face (FT_Face) at
// the given pixels per font unit. A glyph without ink has a 1 x 1 box and size 0.
DWORD GlyphGray8OfFace(void* ftFace, UINT glyphIndex, double xScale, double yScale, GLYPHMETRICS* metrics,
                       DWORD size, void* buffer);
}  // namespace plvfonts
