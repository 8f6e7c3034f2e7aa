/*
 * Turns pushed characters into positioned glyphs and breaks them into lines. Join picks Arabic
 * forms and ligatures in logical order, Reorder copies the glyphs into visual order, and Position
 * sets them along one unbroken pen line. One of two fill methods then cuts that line into pieces,
 * with CloseLine finishing each piece. Each stage reads what the one before left in logical_ and
 * visual_, so their order in Shape is fixed.
 */
#include "titleengine/document/CGLineShaper.h"

#include <algorithm>
#include <cmath>

#include "titleengine/document/ArabicForms.h"
#include "titleengine/document/BidiOrder.h"
#include "titleengine/document/CGFontCache.h"

namespace {

constexpr double kSmallestScale = static_cast<double>(0.0001f);
constexpr uint16_t kNonJoiner = 0x200C;

int32_t GroupOf(uint16_t c) {
  if ((c >= 0x05B0 && c <= 0x05FF) || (c >= 0xFB20 && c <= 0xFB4F)) return 1;
  if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0xFB56 && c <= 0xFEFC)) return 2;
  if ((c >= 0x0E00 && c <= 0x0E5B) || (c >= 0xF700 && c <= 0xF71D)) return 3;
  return 0;
}

bool Reversed(const CGShapedGlyph& g) { return g.group == 1 || g.group == 2; }

// A width that is not a number counts as 0 (a word compared with it would
// neither fit nor be wider, and never be placed).
double LineWidth(int32_t lineCount, const double* widths, int32_t line) {
  if (lineCount <= 0 || !widths) return 1e300;
  const double w = widths[std::min(line, lineCount - 1)];
  return std::isnan(w) ? 0 : w;
}

}  // namespace

void CGLineShaper::Clear() {
  codes_.clear();
  heightScales_.clear();
  widthScales_.clear();
  spacings_.clear();
  fonts_.clear();
  glyphCount_ = 0;
}

void CGLineShaper::PushChar(uint16_t code, const char* face, double size, int32_t weight, int32_t italic,
                            double widthRatio, double letterSpacing) {
  // Fonts are fetched at size 2000, so this is the factor from their metrics to the wanted size:
  // size 1000 gives 0.5, and a width ratio of 0.8 then gives a width scale of 0.4.
  double height = size / 2000;
  if (!std::isfinite(height) || height < kSmallestScale) height = kSmallestScale;
  if (!std::isfinite(widthRatio)) widthRatio = 1;
  if (!std::isfinite(letterSpacing)) letterSpacing = 0;
  codes_.push_back(code);
  heightScales_.push_back(height);
  widthScales_.push_back(widthRatio * height);
  spacings_.push_back(letterSpacing);
  // Runs of one style ask the cache once.
  const char* name = face ? face : "";
  // The empty check makes the first character after Clear ask again, so a font pointer is not
  // carried from one paragraph to the next.
  if (fonts_.empty() || lastFace_ != name || weight != lastWeight_ || italic != lastItalic_) {
    lastFont_ = FontCache()->Get(name, 0, 2000, weight, italic);
    lastFace_ = name;
    lastWeight_ = weight;
    lastItalic_ = italic;
  }
  fonts_.push_back(lastFont_);
}

int32_t CGLineShaper::LineCount() const {
  int32_t lines = 0;
  for (int32_t i = 0; i < glyphCount_; ++i) lines = std::max(lines, visual_[static_cast<size_t>(i)].line + 1);
  return lines;
}

void CGLineShaper::Join() {
  const size_t n = codes_.size();
  std::vector<uint16_t> shaped(n);
  std::vector<int32_t> forms(n);
  Arabic_Forms(codes_.data(), n, shaped.data(), forms.data());
  logical_.assign(n, CGShapedGlyph{});
  auto record = [&](size_t i, uint16_t code, int32_t form) {
    CGShapedGlyph& g = logical_[i];
    g.code = g.drawCode = code;
    g.source = static_cast<int32_t>(i);
    g.form = form;
    g.widthScale = widthScales_[i];
    g.spacing = spacings_[i];
    g.font = fonts_[i];
  };
  for (size_t i = 0; i < n; ++i) {
    const ArabicLigature* match = nullptr;
    const uint16_t first = codes_[i];
    if (i + 1 < n && (first == 0x0644 || first == 0x0647 || first == 0x0651)) {
      for (const ArabicLigature& row : kArabicLigatures) {
        if (row.first != codes_[i] || row.second != codes_[i + 1]) continue;
        int32_t form = forms[i + 1];
        // Lam-alef follows the lam: the final ligature when the lam joins the
        // letter before it, else the isolated one.
        if (row.first == 0x0644) form = forms[i] == kFormFinal || forms[i] == kFormMedial ? 1 : 0;
        if (row.form == form || form == 4) {
          match = &row;
          break;
        }
      }
    }
    if (match) {
      record(i, match->ligature, match->form);
      // The placeholder keeps one glyph per character, so indexes still match the input. Stepping
      // i past it stops the second letter from starting another ligature.
      record(i + 1, kNonJoiner, forms[i + 1]);
      ++i;
    } else {
      record(i, shaped[i], forms[i]);
    }
  }
  // Script groups; a space takes the group of the nearest glyph before it
  // that is not a space (leading spaces the first one's).
  int32_t last = -1;
  for (size_t i = 0; i < n; ++i) {
    CGShapedGlyph& g = logical_[i];
    if (g.code == 0x20) {
      g.group = last;
      continue;
    }
    g.group = GroupOf(g.code);
    if (last < 0)
      for (size_t k = 0; k < i; ++k) logical_[k].group = g.group;
    last = g.group;
  }
  if (last < 0)
    for (CGShapedGlyph& g : logical_) g.group = 0;
}

void CGLineShaper::Reorder() {
  const size_t n = logical_.size();
  std::vector<uint8_t> classes(n);
  for (size_t i = 0; i < n; ++i) {
    // A non-joiner (typed, or a ligature's placeholder) takes the class of
    // the character before it, so it never splits a run.
    const uint16_t c = logical_[i].code;
    classes[i] = c == kNonJoiner ? (i > 0 ? classes[i - 1] : static_cast<uint8_t>(kBidiL)) : static_cast<uint8_t>(Bidi_ClassOf(c));
  }
  levels_.resize(n);
  order_.resize(n);
  Bidi_Levels(classes.data(), n, levels_.data());
  Bidi_Order(levels_.data(), n, order_.data());
  visual_.resize(n);
  // order_[v] is the logical index shown at visual place v. These are copies, so later stages must
  // write their results back to logical_ themselves.
  for (size_t v = 0; v < n; ++v) visual_[v] = logical_[static_cast<size_t>(order_[v])];
}

void CGLineShaper::Position(CGCharExtent* extents) {
  double pen = 0;
  for (CGShapedGlyph& g : visual_) {
    TitleFont* font = g.font;
    GLYPHMETRICS m{};
    uint16_t glyph = 0;
    if (font) {
      // The shaped code's own glyph, unless it is the default glyph and the
      // missing form has a substitute.
      glyph = font->GetGlyphMetrics(g.code, static_cast<uint16_t*>(nullptr), &m);
      g.drawCode = glyph == font->defaultGlyph ? font->SubstituteMissingForm(g.code) : g.code;
      // Only the glyph index is fetched again; advance and ink still come from the shaped code's
      // metrics in m.
      if (g.drawCode != g.code) glyph = font->GetGlyphMetrics(g.drawCode, static_cast<uint16_t*>(nullptr), nullptr);
    }
    const bool vertical = font && font->vertical;
    const double box = vertical ? m.gmBlackBoxY : m.gmBlackBoxX;
    const double origin = vertical ? m.gmptGlyphOrigin.y : m.gmptGlyphOrigin.x;
    const double cell = vertical ? m.gmCellIncY : m.gmCellIncX;
    // With scale 0.5, cell 100, box 70, origin 10 and spacing 2 from pen 0, lead is 5, ink 35 and
    // trail 10: the glyph spans 2 to 37 and the pen moves on to 52.
    const double lead = origin * g.widthScale, ink = box * g.widthScale, trail = (cell - box - origin) * g.widthScale;
    double start = pen, end = pen;
    // A tab takes no width or spacing here. A space spans its full advance, other glyphs only
    // their ink width.
    if (g.code != 0x09) {
      pen += g.spacing;
      start = pen;
      end = g.code == 0x20 ? pen + lead + ink + trail : pen + ink;
      pen += lead + ink + trail;
    }
    g.minX = std::min(start, end);
    g.maxX = std::max(start, end);
    g.startX = Reversed(g) ? end : start;
    g.endX = Reversed(g) ? start : end;
    g.glyphIndex = glyph;
  }
  for (const CGShapedGlyph& g : visual_) logical_[static_cast<size_t>(g.source)] = g;
  if (extents)
    for (size_t i = 0; i < logical_.size(); ++i) extents[i] = {logical_[i].startX, logical_[i].endX, 0};
}

// Takes visual positions that all belong to one line. If its glyphs have minX 310 and 340, they
// get lineX 0 and 30, and source leads to the logical copy that must agree.
void CGLineShaper::CloseLine(const std::vector<int32_t>& positions) {
  if (positions.empty()) return;
  double left = 1e300;
  for (int32_t v : positions) left = std::min(left, visual_[static_cast<size_t>(v)].minX);
  for (int32_t v : positions) {
    CGShapedGlyph& g = visual_[static_cast<size_t>(v)];
    g.lineX = g.minX - left;
    CGShapedGlyph& l = logical_[static_cast<size_t>(g.source)];
    l.lineX = g.lineX;
    l.line = l.placementLine = g.line;
    g.placementLine = g.line;
  }
}

// Coordinates stay those of the unbroken line, so each line is a window of its width that moves
// right. A word that fits stays, one that would fit whole on the next line moves there, and a
// wider one is split. A space counts as a word and can open a line.
void CGLineShaper::FillLeftToRight(int32_t lineCount, const double* widths, int32_t wrap) {
  const size_t n = visual_.size();
  // Words: runs of non-spaces, each space one by itself.
  std::vector<std::pair<size_t, size_t>> words;
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    if (visual_[i].code != 0x20)
      while (end < n && visual_[end].code != 0x20) ++end;
    words.push_back({i, end});
    i = end;
  }
  int32_t line = 0;
  double start = 0, width = LineWidth(lineCount, widths, 0);
  std::vector<int32_t> current;
  auto put = [&](size_t v) {
    visual_[v].line = line;
    current.push_back(static_cast<int32_t>(v));
  };
  size_t w = 0, p = words.empty() ? 0 : words[0].first;
  while (w < words.size()) {
    const size_t end = words[w].second;
    // Measures from p, not from the word's beginning, because a split word resumes at its first
    // unplaced glyph.
    double lo = 1e300, hi = -1e300;
    for (size_t k = p; k < end; ++k) lo = std::min(lo, visual_[k].minX), hi = std::max(hi, visual_[k].maxX);
    if (!wrap || start + width >= hi) {
      for (size_t k = p; k < end; ++k) put(k);
      if (++w < words.size()) p = words[w].first;
      continue;
    }
    // Take widths 100 and 60 and a word whose glyphs end at 40, 80 and 120: it is 120 wide, over
    // 60, so two glyphs stay and the third goes on.
    if (hi - lo > LineWidth(lineCount, widths, line + 1)) {
      // Wider than the next line: broken glyph by glyph, one a line at least.
      while (p < end && visual_[p].maxX <= start + width && visual_[p].minX >= start) put(p++);
      // Placing one glyph on an empty line guarantees progress when even that glyph is too wide.
      if (current.empty() && p < end) put(p++);
      if (p == end && ++w < words.size()) p = words[w].first;
    }
    CloseLine(current);
    current.clear();
    ++line;
    width = LineWidth(lineCount, widths, line);
    if (w < words.size()) {
      start = 1e300;
      for (size_t k = p; k < words[w].second; ++k) start = std::min(start, visual_[k].minX);
    }
  }
  CloseLine(current);
}

// Works from the last visual glyph leftward; limit is the left edge that a glyph's minX may not
// pass. There is no wrap switch, so these paragraphs are broken at the widths even when Shape is
// given wrap 0.
void CGLineShaper::FillRightToLeft(int32_t lineCount, const double* widths) {
  const int32_t n = static_cast<int32_t>(visual_.size());
  double right = -1e300;
  for (const CGShapedGlyph& g : visual_) right = std::max(right, g.maxX);
  int32_t line = 0;
  double limit = right - LineWidth(lineCount, widths, 0);
  double next = LineWidth(lineCount, widths, 1);
  std::vector<int32_t> current;
  int32_t r = n - 1;
  auto put = [&](int32_t count) {
    for (int32_t k = 0; k < count; ++k, --r) {
      visual_[static_cast<size_t>(r)].line = line;
      current.push_back(r);
    }
  };
  while (r >= 0) {
    bool failed = false;
    int32_t counted = 0, leftmost = r;
    for (int32_t k = r; k >= 0; --k) {
      const CGShapedGlyph& g = visual_[static_cast<size_t>(k)];
      if (g.code == 0x20) {
        if (!failed) ++counted;
        break;
      }
      leftmost = k;
      // After the first glyph that misses, counting stops but the scan goes on, because wordWidth
      // needs the leftmost glyph of the whole word.
      if (!failed && g.minX >= limit) ++counted;
      else failed = true;
    }
    if (!failed) {
      put(counted);
      continue;
    }
    // The word runs from its rightmost glyph to its own leftmost one.
    const double wordWidth = visual_[static_cast<size_t>(r)].maxX - visual_[static_cast<size_t>(leftmost)].minX;
    // A line starting at 500 with width 200 has limit 300. A word spanning 290 to 360 misses it,
    // but its 70 fits a next width of 200, so nothing is placed and the word moves whole; the new
    // limit is 360 - 200 = 160.
    int32_t placed = wordWidth > next ? counted : 0;
    if (current.empty() && placed == 0) placed = 1;
    put(placed);
    CloseLine(current);
    current.clear();
    ++line;
    if (r >= 0) {
      limit = visual_[static_cast<size_t>(r)].maxX - LineWidth(lineCount, widths, line);
      next = LineWidth(lineCount, widths, line + 1);
    }
  }
  CloseLine(current);
}

int32_t CGLineShaper::Shape(int32_t lineCount, const double* lineWidths, int32_t wrap, CGCharExtent* extents,
                            int32_t* glyphCount, int32_t* lineResult, double* totalWidth) {
  Join();
  Reorder();
  Position(extents);
  glyphCount_ = static_cast<int32_t>(logical_.size());
  bool rightToLeft = false;
  for (const CGShapedGlyph& g : visual_) rightToLeft |= Reversed(g);
  // One Hebrew or Arabic glyph is enough to have the whole paragraph filled from the right.
  if (rightToLeft) FillRightToLeft(lineCount, lineWidths);
  else FillLeftToRight(lineCount, lineWidths, wrap);
  double right = 0;
  for (const CGShapedGlyph& g : visual_) right = std::max(right, g.maxX);
  if (glyphCount) *glyphCount = glyphCount_;
  if (lineResult) *lineResult = LineCount();
  if (totalWidth) *totalWidth = right;
  return glyphCount_;
}
