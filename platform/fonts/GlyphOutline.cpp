/*
 * Turns a glyph of a FreeType face into GDI metrics and an outline buffer, and converts between
 * Windows-1252 and Unicode. The A entry point maps its byte to a character code and calls the W
 * one, which finds the glyph index and passes the face to the outline or the gray bitmap routine.
 * The outline routine loads the glyph in font units, builds contours scaled to pixels, then walks
 * them twice: once to measure and range-check, once to write. That order lets a failed call leave
 * the caller's memory untouched, so a new check belongs before the second walk.
 */
#include "platform/fonts/GlyphOutline.h"

#include "platform/fonts/GlyphBitmap.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/fonts/FaceAccess.h"

namespace {

struct Pt {
  double x, y;
};

// A run of points sharing one primitive type. Where the run begins is not stored: it is the last
// point of the record before, or the contour's start.
struct Record {
  WORD type;
  std::vector<Pt> points;
};

struct Contour {
  Pt start;
  std::vector<Record> records;
};

constexpr double kCubicTolerance = 0.02;  // pixels
// With 64 pieces the tolerance holds up to a third difference of about 109,000 px; past that the
// cap wins and the error grows.
constexpr int kMaxCubicPieces = 64;

Pt Lerp(Pt a, Pt b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Consecutive lines share one record, which saves a 4-byte head for each further line.
void Append(std::vector<Record>* records, WORD type, Pt p) {
  if (type == TT_PRIM_LINE && !records->empty() && records->back().type == TT_PRIM_LINE) {
    records->back().points.push_back(p);
    return;
  }
  records->push_back({type, {p}});
}

// A cubic as quadratic pieces: uniform subdivision until each piece's
// mid-point approximation error, sqrt(3)/36 × |third difference|, is small.
void AppendCubic(std::vector<Record>* records, Pt p0, Pt c1, Pt c2, Pt p3) {
  const double dx = p3.x - 3 * c2.x + 3 * c1.x - p0.x, dy = p3.y - 3 * c2.y + 3 * c1.y - p0.y;
  const double d = std::sqrt(dx * dx + dy * dy);
  // The error falls with the cube of the piece count, hence the cube root. A third difference of
  // 100 px gives 4.81 / 0.02 = 241, whose cube root 6.2 rounds up to 7 pieces; a difference of 0
  // gives 0, which the clamp raises to 1.
  int n = static_cast<int>(std::ceil(std::cbrt(std::sqrt(3.0) / 36.0 * d / kCubicTolerance)));
  n = std::clamp(n, 1, kMaxCubicPieces);
  auto at = [&](double t) {
    const Pt a = Lerp(p0, c1, t), b = Lerp(c1, c2, t), c = Lerp(c2, p3, t);
    return Lerp(Lerp(a, b, t), Lerp(b, c, t), t);
  };
  auto derivative = [&](double t) {
    const double u = 1 - t;
    return Pt{3 * (u * u * (c1.x - p0.x) + 2 * u * t * (c2.x - c1.x) + t * t * (p3.x - c2.x)),
              3 * (u * u * (c1.y - p0.y) + 2 * u * t * (c2.y - c1.y) + t * t * (p3.y - c2.y))};
  };
  for (int i = 0; i < n; ++i) {
    const double t0 = static_cast<double>(i) / n, t1 = static_cast<double>(i + 1) / n, h = t1 - t0;
    const Pt a = at(t0), b = at(t1), da = derivative(t0), db = derivative(t1);
    // Control of the piece: the mean of the two tangent-line estimates.
    const Pt q1{a.x + da.x * h / 3, a.y + da.y * h / 3}, q2{b.x - db.x * h / 3, b.y - db.y * h / 3};
    // q1 and q2 are the cubic controls of this piece alone; h rescales the derivative from the
    // whole curve's parameter to the piece's.
    const Pt control{(3 * (q1.x + q2.x) - (a.x + b.x)) / 4, (3 * (q1.y + q2.y) - (a.y + b.y)) / 4};
    // The last piece ends on p3 itself, so rounding in at(1) cannot open a gap before the next
    // record.
    records->push_back({TT_PRIM_QSPLINE, {control, i + 1 == n ? p3 : b}});
  }
}

// One FreeType contour in pixels as a start point and records.
bool ConvertContour(const FT_Outline& o, int first, int last, double xs, double ys, Contour* out) {
  const int n = last - first + 1;
  // On false the caller drops this contour and keeps the rest of the glyph. A single point
  // encloses nothing.
  if (n < 2) return false;
  auto point = [&](int k) {
    // The index wraps because the walk starts after the first on-curve point: with 4 points and f
    // = 2, k runs 3, 4, 5 and reads points 3, 0, 1.
    const FT_Vector& v = o.points[first + ((k % n) + n) % n];
    return Pt{v.x * xs, v.y * ys};
  };
  auto tag = [&](int k) { return FT_CURVE_TAG(o.tags[first + ((k % n) + n) % n]); };
  int f = -1;
  for (int k = 0; k < n; ++k)
    if (tag(k) == FT_CURVE_TAG_ON) {
      f = k;
      break;
    }
  std::vector<Record>& records = out->records;
  std::vector<Pt> controls;
  Pt current;
  int begin;
  if (f < 0) {
    // Only conic points: the contour starts midway between the last and the first.
    const Pt a = point(n - 1), b = point(0);
    current = {(a.x + b.x) / 2, (a.y + b.y) / 2};
    begin = 0;
  } else {
    current = point(f);
    begin = f + 1;
  }
  out->start = current;
  const int steps = f < 0 ? n : n - 1;
  int k = begin;
  for (int done = 0; done < steps; ++done, ++k) {
    const int t = tag(k);
    const Pt p = point(k);
    if (t == FT_CURVE_TAG_CONIC) {
      // Conic controls collect until an on-curve point ends the run. The points midway between
      // neighbouring controls are implied by the spline record and are not written.
      controls.push_back(p);
      continue;
    }
    if (t == FT_CURVE_TAG_CUBIC) {
      if (done + 1 >= steps + (f < 0 ? 0 : 1)) return false;
      const Pt c2 = point(k + 1);
      // This may wrap round to the start point, in which case the curve itself closes the contour.
      const Pt end = point(k + 2);
      if (tag(k + 1) != FT_CURVE_TAG_CUBIC) return false;
      if (!controls.empty()) return false;
      AppendCubic(&records, current, p, c2, end);
      current = end;
      // Together with the loop's own increment this consumes three points: two controls and the
      // end.
      done += 2;
      k += 2;
      continue;
    }
    if (!controls.empty()) {
      controls.push_back(p);
      records.push_back({TT_PRIM_QSPLINE, controls});
      controls.clear();
    } else {
      Append(&records, TT_PRIM_LINE, p);
    }
    current = p;
  }
  // Back to the start: a curve is written out; a straight closing line is implied.
  if (!controls.empty()) {
    controls.push_back(out->start);
    records.push_back({TT_PRIM_QSPLINE, controls});
  }
  return true;
}

bool ToFixed(double v, FIXED* out) {
  const double scaled = std::round(v * 65536.0);
  // The negated test also refuses NaN, for which both comparisons are false.
  if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return false;
  const auto f = static_cast<int32_t>(scaled);
  out->fract = static_cast<WORD>(static_cast<uint32_t>(f) & 0xFFFF);
  // The shift rounds towards minus infinity, so the fraction is added to the integer part even for
  // negative values: -0.25 is -16384, stored as fract 49152 and value -1.
  out->value = static_cast<int16_t>(f >> 16);
  return true;
}

bool IsIdentity(const MAT2* m) {
  // A null matrix does not count as identity, so GetGlyphOutlineW fails on it.
  return m && m->eM11.value == 1 && m->eM11.fract == 0 && m->eM22.value == 1 && m->eM22.fract == 0 &&
         m->eM12.value == 0 && m->eM12.fract == 0 && m->eM21.value == 0 && m->eM21.fract == 0;
}

// Indexed by byte - 0x80. The five entries equal to their own byte (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to control codes, so the conversion goes both ways for all 256 bytes.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t Cp1252ToUnicode(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;
}

bool UnicodeToCp1252(char32_t c, uint8_t* byte) {
  // Code points 0x80 to 0x9F must go through the table: U+0081 is found there, U+0080 is not and
  // fails.
  if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
    *byte = static_cast<uint8_t>(c);
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) {
      *byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  return false;
}

double FixedToDouble(FIXED f) { return f.value + f.fract / 65536.0; }

namespace plvfonts {

DWORD GlyphOutlineOfFace(void* ftFace, UINT glyphIndex, double xs, double ys, UINT format, GLYPHMETRICS* metrics,
                         DWORD size, void* buffer) {
  auto face = static_cast<FT_Face>(ftFace);
  const UINT kind = format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED);
  // Writing the scale tests as !(x > 0) turns away NaN along with zero and negative scales.
  if (!face || (kind != GGO_METRICS && kind != GGO_NATIVE) || !(xs > 0) || !(ys > 0)) return GDI_ERROR;
  if (glyphIndex >= static_cast<UINT>(face->num_glyphs)) return GDI_ERROR;
  // Without scaling, FreeType leaves coordinates and advance in font units, so xs and ys are the
  // sole scaling applied.
  if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
    return GDI_ERROR;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return GDI_ERROR;
  const FT_Outline& o = slot->outline;
  if (o.n_points < 0 || o.n_contours < 0) return GDI_ERROR;

  std::vector<Contour> contours;
  bool cubic = false;
  for (int i = 0; i < o.n_points; ++i) cubic |= FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_CUBIC;
  int first = 0;
  for (int c = 0; c < o.n_contours; ++c) {
    const int last = o.contours[c];
    // Contour ends must rise and stay inside the point array, since ConvertContour indexes with
    // them unchecked. Metrics requests run this test too.
    if (last < first || last >= o.n_points) return GDI_ERROR;
    Contour contour;
    if (kind == GGO_NATIVE && ConvertContour(o, first, last, xs, ys, &contour)) contours.push_back(std::move(contour));
    first = last + 1;
  }

  GLYPHMETRICS gm{};
  if (o.n_points > 0) {
    FT_BBox box{};
    // The exact box matters for cubics, whose controls can lie well outside the curve; other
    // outlines use the cheaper box around their control points.
    if (cubic) FT_Outline_Get_BBox(const_cast<FT_Outline*>(&o), &box);
    else FT_Outline_Get_CBox(&o, &box);
    const double x0 = box.xMin * xs, x1 = box.xMax * xs, y0 = box.yMin * ys, y1 = box.yMax * ys;
    if (!(std::fabs(x0) < 32768 && std::fabs(x1) < 32768 && std::fabs(y0) < 32768 && std::fabs(y1) < 32768))
      return GDI_ERROR;
    // Each within a pixel of the outline's extent.
    gm.gmBlackBoxX = static_cast<UINT>(std::max(1.0, std::ceil(x1 - x0)));
    gm.gmBlackBoxY = static_cast<UINT>(std::max(1.0, std::ceil(y1 - y0)));
    gm.gmptGlyphOrigin = {static_cast<LONG>(std::floor(x0)), static_cast<LONG>(std::ceil(y1))};
  } else {
    // A glyph without points, such as a space, gets a 1 × 1 box and still reports its advance
    // below.
    gm.gmBlackBoxX = gm.gmBlackBoxY = 1;
  }
  const double advance = std::round(slot->metrics.horiAdvance * xs);
  gm.gmCellIncX = static_cast<int16_t>(std::clamp(advance, -32768.0, 32767.0));
  gm.gmCellIncY = 0;

  if (kind == GGO_METRICS) {
    if (metrics) *metrics = gm;
    return 0;
  }
  // Size and range first; nothing is written when either fails.
  size_t needed = 0;
  for (const Contour& c : contours) {
    size_t cb = sizeof(TTPOLYGONHEADER);
    FIXED probe;
    if (!ToFixed(c.start.x, &probe) || !ToFixed(c.start.y, &probe)) return GDI_ERROR;
    for (const Record& r : c.records) {
      if (r.points.size() > 0xFFFF) return GDI_ERROR;
      // A record is a 4-byte head and 8 bytes a point. A square of four on-curve points takes 16 +
      // 4 + 3 × 8 = 44 bytes, as its closing line is implied.
      cb += 4 + 8 * r.points.size();
      for (const Pt& p : r.points)
        if (!ToFixed(p.x, &probe) || !ToFixed(p.y, &probe)) return GDI_ERROR;
    }
    needed += cb;
  }
  // Keeps a size from being mistaken for GDI_ERROR.
  if (needed > 0x7FFFFFFF) return GDI_ERROR;
  if (!buffer || size == 0) {
    if (metrics) *metrics = gm;
    return static_cast<DWORD>(needed);
  }
  if (size < needed) return GDI_ERROR;
  auto* out = static_cast<uint8_t*>(buffer);
  for (const Contour& c : contours) {
    TTPOLYGONHEADER header{};
    header.dwType = TT_POLYGON_TYPE;
    size_t cb = sizeof header;
    for (const Record& r : c.records) cb += 4 + 8 * r.points.size();
    header.cb = static_cast<DWORD>(cb);
    // The results of ToFixed can be ignored here because the first walk converted the same values.
    ToFixed(c.start.x, &header.pfxStart.x);
    ToFixed(c.start.y, &header.pfxStart.y);
    // Copying by memcpy asks no alignment of the caller's buffer.
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    for (const Record& r : c.records) {
      const WORD head[2] = {r.type, static_cast<WORD>(r.points.size())};
      std::memcpy(out, head, 4);
      out += 4;
      for (const Pt& p : r.points) {
        POINTFX fx;
        ToFixed(p.x, &fx.x);
        ToFixed(p.y, &fx.y);
        std::memcpy(out, &fx, sizeof fx);
        out += sizeof fx;
      }
    }
  }
  if (metrics) *metrics = gm;
  return static_cast<DWORD>(needed);
}

}  // namespace plvfonts

DWORD GetGlyphOutlineW(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                       const MAT2* matrix) {
  if (!IsIdentity(matrix)) return GDI_ERROR;
  return plvfonts::WithSelectedFace(
      dc,
      [&](void* face, double xs, double ys) -> DWORD {
        // FT_Get_Char_Index gives 0 for an unmapped character, so the face's missing-glyph shape
        // is returned, not an error.
        const UINT index = (format & GGO_GLYPH_INDEX) ? code : FT_Get_Char_Index(static_cast<FT_Face>(face), code);
        if ((format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED)) == GGO_GRAY8_BITMAP)
          return plvfonts::GlyphGray8OfFace(face, index, xs, ys, metrics, size, buffer);
        return plvfonts::GlyphOutlineOfFace(face, index, xs, ys, format, metrics, size, buffer);
      },
      GDI_ERROR);
}

DWORD GetGlyphOutlineA(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                       const MAT2* matrix) {
  if (!(format & GGO_GLYPH_INDEX)) {
    // A symbol face's bytes are its codes 0xF000 + byte (the low byte of a
    // wider code); any other face's are Windows-1252.
    const DWORD symbol = plvfonts::WithSelectedFace(
        dc,
        [](void* face, double, double) -> DWORD {
          const FT_CharMap map = static_cast<FT_Face>(face)->charmap;
          return map && map->encoding == FT_ENCODING_MS_SYMBOL ? 1 : 0;
        },
        0);
    // For a symbol face 0x0141 becomes 0xF041.
    if (symbol) code = 0xF000 | (code & 0xFF);
    else if (code > 0xFF) return GDI_ERROR;
    else code = Cp1252ToUnicode(static_cast<uint8_t>(code));
  }
  return GetGlyphOutlineW(dc, code, format, metrics, size, buffer, matrix);
}
