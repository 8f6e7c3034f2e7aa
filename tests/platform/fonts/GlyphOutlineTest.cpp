// Glyph outlines against the font files as fontTools reads them.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fonts/GlyphOutline.h"
#include "platform/win32/WideChar.h"

namespace {

// Points read by fontTools are in font units, those parsed from our buffer in pixels; the tests
// multiply the former by a scale before comparing.
struct Pt {
  double x, y;
  bool on;
};

// types gathers the record types of all contours in one run, so its entries don't line up with
// contours. size is what the size query returned, 0 for a glyph without an outline such as the
// space.
struct Outline {
  std::vector<std::vector<Pt>> contours;
  GLYPHMETRICS metrics{};
  std::vector<WORD> types;
  DWORD size = 0;
};

// One glyph as the script prints it, in font units. "contour" and "p" words fill contours, the
// segment words fill ops. The bounds are left, bottom, right, top: the tests take [0] and [3] as
// the glyph origin and the differences as the box.
struct FileGlyph {
  int advance = 0;
  double bounds[4] = {};
  std::vector<std::vector<Pt>> contours;             // TrueType points
  // A segment starts with a tag (0 move, 1 line, 2 qcurve, 3 cubic) followed by its coordinates; a
  // "close" without numbers stays an empty vector, which readers must skip.
  std::vector<std::vector<std::vector<double>>> ops;  // CFF: per contour, segments
  std::vector<std::string> opNames;
};

// upem stays 0 when the script gave no output, so tests check it before dividing by it.
struct FileFont {
  int upem = 0, avg = 0;
  std::map<char32_t, FileGlyph> glyphs;
};

// Returns what the command prints. A command that can't be started and one that prints nothing
// both give an empty string.
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Reads the script's output word by word; each keyword decides how many values follow. The single
// quotes carry characters such as & through the shell unchanged, so file and text must hold no
// single quote themselves.
FileFont ReadWithFontTools(const std::string& file, const std::string& text) {
  const std::string script = std::string(PLV_SOURCE_DIR) + "/tests/platform/fonts/data/dump_outlines.py";
  std::istringstream in(Run("/usr/bin/python3 '" + script + "' '" + file + "' '" + text + "'"));
  FileFont font;
  FileGlyph* g = nullptr;
  std::string word;
  while (in >> word) {
    if (word == "upem") in >> font.upem;
    else if (word == "avg") in >> font.avg;
    else if (word == "glyph") {
      long code;
      in >> code;
      // g stays valid while later glyphs are added, since a std::map doesn't move its elements.
      // The words that follow belong to this glyph until the next "glyph".
      g = &font.glyphs[static_cast<char32_t>(code)];
      in >> g->advance >> g->bounds[0] >> g->bounds[1] >> g->bounds[2] >> g->bounds[3];
    } else if (word == "contour") {
      g->contours.emplace_back();
    } else if (word == "p") {
      Pt p;
      int on;
      in >> p.x >> p.y >> on;
      p.on = on != 0;
      g->contours.back().push_back(p);
    } else {
      // Segments differ in length, two numbers for a line and six for a cubic, so the rest of the
      // line is taken whole instead of a fixed count.
      std::string rest;
      std::getline(in, rest);
      std::istringstream values(rest);
      std::vector<double> v;
      double d;
      while (values >> d) v.push_back(d);
      // A move opens a new contour. The bare numbers are stored first and replaced below by the
      // tagged copy, except for "close", which gets no tag.
      if (word == "move") g->ops.emplace_back();
      if (!g->ops.empty()) g->ops.back().push_back(v);
      g->opNames.push_back(word);
      if (word == "cubic") v.insert(v.begin(), 3.0);
      if (word == "line") v.insert(v.begin(), 1.0);
      if (word == "move") v.insert(v.begin(), 0.0);
      if (word == "qcurve") v.insert(v.begin(), 2.0);
      if (word != "close" && !g->ops.empty()) g->ops.back().back() = v;
    }
  }
  return font;
}

// Copies the four bytes out, because a position in a byte buffer can't be read through a FIXED
// pointer without breaking alignment and aliasing rules.
double Fx(const uint8_t* p) {
  FIXED f;
  std::memcpy(&f, p, 4);
  return FixedToDouble(f);
}

// Our records as point sequences: the start, then every record point, on or off.
Outline Parse(const std::vector<uint8_t>& buf) {
  // A polygon is a 16-byte header (size, type, start point) followed by records of a 4-byte head
  // and 8 bytes per point. A contour with one line record of three points takes 16 + 4 + 24 = 44
  // bytes.
  Outline o;
  size_t at = 0;
  while (at + 16 <= buf.size()) {
    DWORD cb, type;
    std::memcpy(&cb, &buf[at], 4);
    std::memcpy(&type, &buf[at + 4], 4);
    EXPECT_EQ(type, TT_POLYGON_TYPE);
    // A size of 0 would keep the loop on the same polygon for good, and one past the end would
    // lead to reads outside the buffer, so parsing stops here.
    if (cb < 16 || at + cb > buf.size()) {
      ADD_FAILURE() << "bad polygon size";
      break;
    }
    std::vector<Pt> c{{Fx(&buf[at + 8]), Fx(&buf[at + 12]), true}};
    size_t p = at + 16;
    while (p < at + cb) {
      WORD head[2];
      std::memcpy(head, &buf[p], 4);
      o.types.push_back(head[0]);
      p += 4;
      // Line points are all on the curve. In a spline record just the last one is: a count of 3
      // gives off, off, on.
      for (WORD i = 0; i < head[1]; ++i, p += 8)
        c.push_back({Fx(&buf[p]), Fx(&buf[p + 4]), head[0] == TT_PRIM_LINE || i + 1 == head[1]});
    }
    // The records must fill the stated size exactly; a wrong point count shows up here.
    EXPECT_EQ(p, at + cb);
    o.contours.push_back(c);
    at += cb;
  }
  EXPECT_EQ(at, buf.size());
  return o;
}

// Asks three times, as a GDI caller would: for the size, for the outline, then for the metrics
// alone. ansi picks the A form, where code is a Windows-1252 byte. On GDI_ERROR the test is marked
// failed and an outline without contours comes back.
Outline Get(HDC dc, UINT code, bool ansi = false) {
  // FIXED lists its fraction first, so {0, 1} is 1.0.
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  Outline o;
  auto call = [&](UINT format, GLYPHMETRICS* gm, DWORD size, void* buffer) {
    return ansi ? GetGlyphOutlineA(dc, code, format, gm, size, buffer, &identity)
                : GetGlyphOutlineW(dc, code, format, gm, size, buffer, &identity);
  };
  o.size = call(GGO_NATIVE, &o.metrics, 0, nullptr);
  EXPECT_NE(o.size, GDI_ERROR);
  if (o.size == GDI_ERROR) return o;
  // The 64 spare bytes keep their 0xEE unless the call writes past the size it announced; the
  // first of them is checked after the call.
  std::vector<uint8_t> buf(o.size + 64, 0xEE);
  if (o.size > 0) {
    EXPECT_EQ(call(GGO_NATIVE, &o.metrics, o.size, buf.data()), o.size);
    EXPECT_EQ(buf[o.size], 0xEE);
  }
  // Parse expects its last polygon to end where the buffer ends, so the spare bytes must go first.
  buf.resize(o.size);
  Outline parsed = Parse(buf);
  o.contours = parsed.contours;
  o.types = parsed.types;
  // A metrics query succeeds with 0, as there is no outline data to count. The metrics compared
  // later are those left by this call.
  EXPECT_EQ(call(GGO_METRICS, &o.metrics, 0, nullptr), 0u);
  return o;
}

// Owns a font and a memory DC with that font selected. The height is passed negative, which in GDI
// means the em height and not the cell height; that is why the tests can scale by height / upem. A
// width of 0 keeps the font's own proportions.
struct Dc {
  Dc(const char16_t* face, LONG height, LONG width = 0) {
    font = CreateFontW(-height, width, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
  }
  ~Dc() {
    // The DC goes first, since GDI doesn't delete a font that is still selected into one.
    DeleteDC(dc);
    DeleteObject(font);
  }
  HFONT font;
  HDC dc;
};

// Compares one glyph point by point. xs and ys are pixels per font unit. A failed ASSERT leaves
// just this function, so the calling test goes on to its next character; at() throws if the
// character wasn't read from the file.
void ExpectTrueTypeMatch(const FileFont& file, const Outline& ours, char32_t c, double xs, double ys) {
  const FileGlyph& g = file.glyphs.at(c);
  ASSERT_EQ(ours.contours.size(), g.contours.size()) << "U+" << std::hex << static_cast<uint32_t>(c);
  for (WORD t : ours.types) EXPECT_TRUE(t == TT_PRIM_LINE || t == TT_PRIM_QSPLINE);
  for (size_t k = 0; k < g.contours.size(); ++k) {
    // The file's contour from its first on-curve point around; ours from its
    // start, with a closing start point (after a curve) dropped.
    const std::vector<Pt>& src = g.contours[k];
    // Ours starts on the curve, while a file contour may start off it. For a file contour off, on,
    // on the first on-point is index 1, and the expected order becomes on, on, off.
    size_t first = 0;
    while (first < src.size() && !src[first].on) ++first;
    // A contour made up of off-curve points alone has no such start, and the comparison ends here.
    ASSERT_LT(first, src.size());
    std::vector<Pt> expected;
    for (size_t i = 0; i < src.size(); ++i) expected.push_back(src[(first + i) % src.size()]);
    std::vector<Pt> got = ours.contours[k];
    // Both conditions are needed: one point too many, and that point lying on the start. An extra
    // point anywhere else still fails the size check below.
    if (got.size() == expected.size() + 1 && std::fabs(got.back().x - got.front().x) < 1e-9 &&
        std::fabs(got.back().y - got.front().y) < 1e-9)
      got.pop_back();
    ASSERT_EQ(got.size(), expected.size()) << "U+" << std::hex << static_cast<uint32_t>(c) << " contour " << k;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, expected[i].x * xs, 1.0 / 64) << "U+" << std::hex << static_cast<uint32_t>(c) << " point " << i;
      EXPECT_NEAR(got[i].y, expected[i].y * ys, 1.0 / 64) << "U+" << std::hex << static_cast<uint32_t>(c) << " point " << i;
      EXPECT_EQ(got[i].on, expected[i].on) << "U+" << std::hex << static_cast<uint32_t>(c) << " point " << i;
    }
  }
  const GLYPHMETRICS& m = ours.metrics;
  // GLYPHMETRICS holds whole pixels, so rounding either way may cost up to one pixel against the
  // scaled file values.
  EXPECT_NEAR(m.gmCellIncX, g.advance * xs, 1.0);
  EXPECT_EQ(m.gmCellIncY, 0);
  if (!g.contours.empty()) {
    // The origin is the box's upper left corner with y pointing up, hence left and top of the
    // bounds.
    EXPECT_NEAR(m.gmptGlyphOrigin.x, g.bounds[0] * xs, 1.0);
    EXPECT_NEAR(m.gmptGlyphOrigin.y, g.bounds[3] * ys, 1.0);
    EXPECT_NEAR(m.gmBlackBoxX, (g.bounds[2] - g.bounds[0]) * xs, 1.0);
    EXPECT_NEAR(m.gmBlackBoxY, (g.bounds[3] - g.bounds[1]) * ys, 1.0);
  }
}

// Asks the resolver for Arial's file instead of fixing a path, so that fontTools opens the file
// the resolver picks on this machine.
std::string LiberationSans() { return ResolveFontFace(u"Arial", FW_NORMAL, false).file; }

TEST(GlyphOutline, LiberationSansMatchesTheFontFile) {
  const std::string text = "AgQ%&@";
  const std::u16string chars = u"AgQ%&@\u00e9\u00c5\u00f1";  // composites too
  const FileFont file = ReadWithFontTools(LiberationSans(), Utf16ToUtf8(chars));
  ASSERT_GT(file.upem, 0) << "fontTools could not read " << LiberationSans();
  // With an em of 2048 units, 37 px gives about 0.018 px per unit, so points fall between pixels;
  // an outline rounded to whole pixels would miss the 1/64 tolerance.
  for (LONG height : {100L, 37L}) {
    Dc dc(u"Arial", height);
    for (char16_t c : chars) ExpectTrueTypeMatch(file, Get(dc.dc, c), c, double(height) / file.upem, double(height) / file.upem);
  }
}

TEST(GlyphOutline, WidthScalesAcross) {
  const FileFont file = ReadWithFontTools(LiberationSans(), "Habcdefghijklmnopqrstuvwxyz ");
  Dc dc(u"Arial", 60, 50);
  // lfWidth against the average width in whole pixels, the average weighted
  // over a-z and the space.
  static const int weights[26] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20,
                                  56, 56, 17, 4,  49, 56, 71, 31, 10, 18, 3, 18, 2};
  // The letter weights add up to 834 and the space brings them to 1000, which is the divisor
  // below.
  double weighted = 166.0 * file.glyphs.at(U' ').advance;
  for (int i = 0; i < 26; ++i) weighted += weights[i] * file.glyphs.at(static_cast<char32_t>(U'a' + i)).advance;
  const double ys = 60.0 / file.upem;
  // The average is rounded to whole pixels before dividing. If it were 904 units of a 2048-unit
  // em, 60 px would give 26.48, so 26, and x would be stretched by 50 / 26.
  const double xs = ys * 50.0 / std::round(weighted / 1000.0 * ys);
  for (char32_t c : {U'H', U'k'}) ExpectTrueTypeMatch(file, Get(dc.dc, c), c, xs, ys);
}

TEST(GlyphOutline, AnsiFormTakesWindows1252Bytes) {
  const FileFont file = ReadWithFontTools(LiberationSans(), "\u20ac\u00e9");
  Dc dc(u"Arial", 80);
  const double s = 80.0 / file.upem;
  // 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this fails if
  // bytes are taken as code points. 0xE9 is the same in both.
  ExpectTrueTypeMatch(file, Get(dc.dc, 0x80, true), 0x20AC, s, s);
  ExpectTrueTypeMatch(file, Get(dc.dc, 0xE9, true), 0xE9, s, s);
}

// Distance from p to the polyline through pts.
double DistanceToPolyline(const std::vector<Pt>& pts, double x, double y) {
  // With fewer than two points the result stays at 1e30, far beyond the tolerance of the caller.
  double best = 1e30;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const double ax = pts[i].x, ay = pts[i].y, bx = pts[i + 1].x, by = pts[i + 1].y;
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    // Projects the point onto the segment and clamps to its ends; a segment of no length uses its
    // start. From (0, 0) to (10, 0) the point (13, 4) gives t = 1.3, cut to 1, and a distance of
    // 5.
    double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
    t = std::fmax(0, std::fmin(1, t));
    best = std::fmin(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
  }
  return best;
}

// Cubics and the quadratics replacing them share no point list, so both contours are turned into
// dense polylines and compared by distance.
TEST(GlyphOutline, CffCubicsBecomeCloseQuadraticSplines) {
  const std::string file = ResolveFontFace(u"FreeSans", FW_NORMAL, false).file;
  // The test needs cubic outlines, so a lookup that lands on another kind of font file stops it
  // here.
  ASSERT_NE(file.find(".otf"), std::string::npos) << file;
  const std::u16string chars = u"OSag&@";
  const FileFont font = ReadWithFontTools(file, Utf16ToUtf8(chars));
  ASSERT_GT(font.upem, 0);
  const LONG height = 120;
  const double s = double(height) / font.upem;
  Dc dc(u"FreeSans", height);
  for (char16_t c : chars) {
    const FileGlyph& g = font.glyphs.at(c);
    const Outline ours = Get(dc.dc, c);
    for (WORD t : ours.types) EXPECT_TRUE(t == TT_PRIM_LINE || t == TT_PRIM_QSPLINE);
    ASSERT_EQ(ours.contours.size(), g.ops.size()) << char(c);
    for (size_t k = 0; k < g.ops.size(); ++k) {
      // The file's contour sampled densely (lines and cubics), closed.
      std::vector<Pt> ref;
      double cx = 0, cy = 0;
      for (const std::vector<double>& op : g.ops[k]) {
        if (op.empty()) continue;
        if (op[0] == 0 || op[0] == 1) {
          cx = op[1] * s;
          cy = op[2] * s;
          ref.push_back({cx, cy, true});
        } else if (op[0] == 3) {
          const double x1 = op[1] * s, y1 = op[2] * s, x2 = op[3] * s, y2 = op[4] * s, x3 = op[5] * s, y3 = op[6] * s;
          // Starts at 1 because t = 0 is the current point, already in ref. cx and cy must keep
          // the segment's start until the loop is done.
          for (int i = 1; i <= 400; ++i) {
            const double t = i / 400.0, u = 1 - t;
            ref.push_back({u * u * u * cx + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
                           u * u * u * cy + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3, true});
          }
          cx = x3;
          cy = y3;
        } else {
          ADD_FAILURE() << "unexpected segment in the file";
        }
      }
      // Closes the polyline. If the contour already ended on its start, this adds a segment of no
      // length, which DistanceToPolyline allows for.
      ref.push_back(ref.front());
      // Ours sampled: lines as they are, quadratic splines with implied on-points.
      const std::vector<Pt>& pts = ours.contours[k];
      std::vector<Pt> mine{pts.front()};
      std::vector<Pt> controls;
      for (size_t i = 1; i < pts.size(); ++i) {
        if (!pts[i].on) {
          controls.push_back(pts[i]);
          continue;
        }
        Pt start = mine.back();
        // The on-point ends the run of controls. For a line it is the sole entry, the loop below
        // does nothing, and the point is added as it is afterwards.
        controls.push_back(pts[i]);
        for (size_t j = 0; j + 1 < controls.size(); ++j) {
          const Pt ctrl = controls[j];
          // Between two controls the curve passes through their midpoint: controls (0, 4) and (4,
          // 4) meet at (2, 4). The last control runs to the real on-point.
          const Pt end = j + 2 < controls.size() ? Pt{(ctrl.x + controls[j + 1].x) / 2, (ctrl.y + controls[j + 1].y) / 2, true}
                                                 : controls[j + 1];
          for (int q = 1; q <= 40; ++q) {
            const double t = q / 40.0, u = 1 - t;
            mine.push_back({u * u * start.x + 2 * u * t * ctrl.x + t * t * end.x,
                            u * u * start.y + 2 * u * t * ctrl.y + t * t * end.y, true});
          }
          start = end;
        }
        if (controls.size() == 1) mine.push_back(pts[i]);
        controls.clear();
      }
      mine.push_back(mine.front());
      double worst = 0;
      // Both directions count. Ours against the file finds strays; the file against ours finds
      // parts left out, which the first loop alone would let pass.
      for (const Pt& p : mine) worst = std::fmax(worst, DistanceToPolyline(ref, p.x, p.y));
      for (const Pt& p : ref) worst = std::fmax(worst, DistanceToPolyline(mine, p.x, p.y));
      EXPECT_LT(worst, 0.05) << char(c) << " contour " << k;
    }
    const GLYPHMETRICS& m = ours.metrics;
    EXPECT_NEAR(m.gmCellIncX, g.advance * s, 1.0) << char(c);
    EXPECT_NEAR(m.gmptGlyphOrigin.x, g.bounds[0] * s, 1.0) << char(c);
    EXPECT_NEAR(m.gmptGlyphOrigin.y, g.bounds[3] * s, 1.0) << char(c);
    EXPECT_NEAR(m.gmBlackBoxX, (g.bounds[2] - g.bounds[0]) * s, 1.0) << char(c);
    EXPECT_NEAR(m.gmBlackBoxY, (g.bounds[3] - g.bounds[1]) * s, 1.0) << char(c);
  }
}

TEST(GlyphOutline, RefusalsAndEmptyGlyphs) {
  Dc dc(u"Arial", 50);
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm{};
  // An empty glyph answers 0 and not GDI_ERROR, and its advance is still filled in.
  EXPECT_EQ(GetGlyphOutlineW(dc.dc, u' ', GGO_NATIVE, &gm, 0, nullptr, &identity), 0u);
  EXPECT_GT(gm.gmCellIncX, 0);
  const DWORD size = GetGlyphOutlineW(dc.dc, u'B', GGO_NATIVE, &gm, 0, nullptr, &identity);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> buf(size, 0xEE);
  // One byte too few must be refused before anything is written, as the untouched 0xEE bytes
  // prove.
  EXPECT_EQ(GetGlyphOutlineW(dc.dc, u'B', GGO_NATIVE, &gm, size - 1, buf.data(), &identity), GDI_ERROR);
  EXPECT_EQ(buf, std::vector<uint8_t>(size, 0xEE));
  const MAT2 twice{{0, 2}, {0, 0}, {0, 0}, {0, 2}};
  EXPECT_EQ(GetGlyphOutlineW(dc.dc, u'B', GGO_NATIVE, &gm, 0, nullptr, &twice), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(dc.dc, u'B', GGO_NATIVE, &gm, 0, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(dc.dc, 0xFFFFF, GGO_NATIVE | GGO_GLYPH_INDEX, &gm, 0, nullptr, &identity), GDI_ERROR);
  // Cut to a byte, 0x141 would be 0x41, the letter 'A'; it must be refused instead.
  EXPECT_EQ(GetGlyphOutlineA(dc.dc, 0x141, GGO_NATIVE, &gm, 0, nullptr, &identity), GDI_ERROR);
}

TEST(GlyphOutline, CoordinatesPastFixedsRangeAreRefused) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Face(library, LiberationSans().c_str(), 0, &face), 0);
  const UINT w = FT_Get_Char_Index(face, 'W');
  GLYPHMETRICS gm{};
  // 'W' is nearly an em wide: fine at 30,000 px, past ±32,768 px at 40,000.
  const double fits = 30000.0 / face->units_per_EM, past = 40000.0 / face->units_per_EM;
  EXPECT_NE(plvfonts::GlyphOutlineOfFace(face, w, fits, fits, GGO_NATIVE, &gm, 0, nullptr), GDI_ERROR);
  EXPECT_EQ(plvfonts::GlyphOutlineOfFace(face, w, past, past, GGO_NATIVE, &gm, 0, nullptr), GDI_ERROR);
  // num_glyphs is one past the last index. The scale is one that worked above, so the index is
  // what gets refused.
  EXPECT_EQ(plvfonts::GlyphOutlineOfFace(face, face->num_glyphs, fits, fits, GGO_METRICS, &gm, 0, nullptr), GDI_ERROR);
  // The face goes before its library, because FT_Done_FreeType also frees the faces that are still
  // open.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST(GlyphOutline, FixedHalves) {
  // -1.5 is the integer part -2 and the fraction 32768.
  const FIXED f{32768, -2};
  // The fraction counts upwards from the integer part, also below zero: -2 + 32768 / 65536 = -1.5.
  EXPECT_EQ(FixedToDouble(f), -1.5);
  uint8_t byte = 0;
  EXPECT_TRUE(UnicodeToCp1252(0x2122, &byte));
  EXPECT_EQ(byte, 0x99);
  EXPECT_EQ(Cp1252ToUnicode(0x99), 0x2122u);
  // U+0141 has no place in Windows-1252, so there is no byte to give.
  EXPECT_FALSE(UnicodeToCp1252(0x0141, &byte));
}

}  // namespace
