// Glyph outlines as GDI hands them out: GGO_METRICS (the black box, origin
// and advance) and GGO_NATIVE (TrueType polygon headers followed by line and
// quadratic-spline records in 16.16 FIXED, y up, relative to the glyph
// origin). Unhinted, identity matrix only; cubic outlines are approximated
// by quadratic splines (never within 0.02 px of error), so no cubic record is
// ever written.
#pragma once

#include <cstdint>

#include "platform/fonts/Fonts.h"

constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_BITMAP = 1;
constexpr UINT GGO_NATIVE = 2;
constexpr UINT GGO_GLYPH_INDEX = 0x80;
constexpr UINT GGO_UNHINTED = 0x100;
constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;
constexpr DWORD TT_POLYGON_TYPE = 24;
constexpr WORD TT_PRIM_LINE = 1;
constexpr WORD TT_PRIM_QSPLINE = 2;
constexpr WORD TT_PRIM_CSPLINE = 3;

#pragma pack(push, 1)
// A 16-bit fraction, then a signed 16-bit integer part: -1.5 is {32768, -2}.
struct FIXED {
  WORD fract;
  int16_t value;
};
struct POINTFX {
  FIXED x;
  FIXED y;
};
struct TTPOLYGONHEADER {
  DWORD cb;  // header and all its curve records
  DWORD dwType;
  POINTFX pfxStart;
};
struct TTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
};
#pragma pack(pop)
static_assert(sizeof(FIXED) == 4);
static_assert(sizeof(TTPOLYGONHEADER) == 16);
static_assert(sizeof(TTPOLYCURVE) == 12);

struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};

struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;
  int16_t gmCellIncX;
  int16_t gmCellIncY;
};

// GGO_NATIVE with no buffer (or size 0) returns the size needed; with a buffer
// below the size, or coordinates past FIXED's ±32,768 px, GDI_ERROR and
// nothing written. A glyph without outline has size 0.
DWORD GetGlyphOutlineW(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                       const MAT2* matrix);
// `code` is a Windows-1252 byte, for a symbol face (one mapped by its symbol
// table) the byte of its code 0xF000 + byte, the low byte of a wider code;
// with GGO_GLYPH_INDEX a glyph index.
DWORD GetGlyphOutlineA(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                       const MAT2* matrix);

// The Unicode character of a Windows-1252 byte.
char32_t Cp1252ToUnicode(uint8_t byte);
// Windows-1252 byte of a character; false when it has none.
bool UnicodeToCp1252(char32_t c, uint8_t* byte);

double FixedToDouble(FIXED f);

namespace plvfonts {
// The same conversion on an open FreeType face (FT_Face) at the given pixels
// per font unit, for a glyph index; used by the calls above and fuzzing.
DWORD GlyphOutlineOfFace(void* ftFace, UINT glyphIndex, double xScale, double yScale, UINT format,
                         GLYPHMETRICS* metrics, DWORD size, void* buffer);
}  // namespace plvfonts
