/*
 * Turns font glyphs, boxes and native outline data into 8-bit coverage bitmaps warped onto a
 * target quad. Each build fills outline_ at ten units a pixel; FinishShape then maps it onto the
 * quad, moves it near the origin, lists its edges in raster_ and renders them. The outline,
 * raster, size and reference fields are scratch that the next build overwrites, so builds on the
 * shared cache must not overlap. A memory DC stays open between glyphs, and the font last selected
 * in it is remembered.
 */
#include "titleengine/graphics/CGGlyphCache.h"

#include <cmath>
#include <vector>

#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/OutlineQuadMap.h"
#include "titleengine/graphics/SquareToQuad.h"

namespace {

constexpr double kEmptyBoundsMax = 42.0;
constexpr double kEmptyEdgeBoundsMax = 40.0;

}  // namespace

CGGlyphCache* GlyphCache() {
  static CGGlyphCache cache;
  return &cache;
}

void CGGlyphCache::Init() {
  if (!dc_) dc_ = CreateCompatibleDC(nullptr);
  selected_ = nullptr;
  tablesBuilt_ = false;
}

void CGGlyphCache::Shutdown() {
  if (dc_) DeleteDC(dc_);
  dc_ = nullptr;
  selected_ = nullptr;
  outline_.points = {};
}

HDC CGGlyphCache::SharedDC() {
  if (!dc_) {
    dc_ = CreateCompatibleDC(nullptr);
    selected_ = nullptr;
  }
  return dc_;
}

void CGGlyphCache::SelectFont(HFONT font) {
  if (!font || font == selected_) return;
  SelectObject(SharedDC(), font);
  selected_ = font;
}

// To be called before the font is deleted: GDI does not free a font still selected in a DC, and a
// later font given the same handle value would be taken as already selected.
void CGGlyphCache::ForgetFont(HFONT font) {
  if (!font || font != selected_) return;
  if (dc_) SelectObject(dc_, GetStockObject(SYSTEM_FONT));
  selected_ = nullptr;
}

// The factor is minus the tangent of the angle's size, its sign being dropped: 45 and -45 both
// give -1. Each build sets it, so one glyph's slant does not reach the next shape.
void CGGlyphCache::SetSlant(float angle) {
  slantAngle_ = angle;
  slantFactor_ = 0;
  if (angle != 0) {
    const double a = std::fabs(static_cast<double>(angle)) * 0.017453277777777776;
    const double c = std::cos(a);
    slantFactor_ = c == 0 ? 0 : -std::sin(a) / c;
  }
  outline_.SetSlantFactor(slantFactor_);
}

void CGGlyphCache::GetGlyphBox(CGFont* font, double scaleX, double scaleY, uint32_t code, int32_t, double out[6]) {
  GLYPHMETRICS m{};
  if (font) font->GetGlyphMetrics(code, nullptr, &m);
  out[0] = m.gmBlackBoxX * scaleX;
  out[1] = m.gmBlackBoxY * scaleY;
  out[2] = m.gmptGlyphOrigin.x * scaleX;
  out[3] = m.gmptGlyphOrigin.y * scaleY;
  out[4] = m.gmCellIncX * scaleX;
  out[5] = m.gmCellIncY * scaleY;
}

void CGGlyphCache::ResetOutline() { outline_.Clear(320000.0, -320000.0); }

void CGGlyphCache::ReadOutline(CGFont* font, double scaleX, double scaleY, uint32_t code, int32_t glyphIndex) {
  ResetOutline();
  SharedDC();
  if (font) SelectFont(font->handle);
  if (font && font->handle) {
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    const UINT format = GGO_NATIVE | (glyphIndex ? GGO_GLYPH_INDEX : 0);
    GLYPHMETRICS m{};
    // This first call only asks for the size. GDI_ERROR is the largest DWORD and would be taken
    // for a length; 0, as for a space, leaves the outline empty.
    DWORD size = GetGlyphOutlineW(dc_, code, format, &m, 0, nullptr, &identity);
    if (size == GDI_ERROR) size = 0;
    if (size > 0) {
      std::vector<uint8_t> buffer(size);
      if (GetGlyphOutlineW(dc_, code, format, &m, size, buffer.data(), &identity) != GDI_ERROR)
        outline_.AddNative(buffer.data(), buffer.size(), scaleX, scaleY, false);
    }
  }
  if (outline_.points.empty()) {
    outline_.minX = outline_.minY = 0;
    outline_.maxX = outline_.maxY = kEmptyBoundsMax;
  }
  outline_.AppendReferences();
}

// The contour starts at the corner where y falls, which is corner 2 for a height over 0.05, and
// the fifth point repeats the first to close it.
void CGGlyphCache::AddPolygon(double width, double height) {
  const double cx[4] = {0, 0, width, width}, cy[4] = {0, height, height, 0};
  int first = 0;
  for (int i = 0; i < 4; ++i) {
    if (cy[i] - cy[(i + 1) % 4] > 0.05) {
      first = i;
      break;
    }
  }
  for (int i = 0; i <= 4; ++i) {
    const int k = (first + i) % 4;
    outline_.AddPoint(cx[k] * 10, cy[k] * 10, i == 0);
  }
}

// With build 0 the outline stays in outline_ and no bitmap is made. Otherwise the bitmap passes to
// the caller through out, or is deleted if out is null. The result is 1 even for a shape drawn
// blank.
int CGGlyphCache::BuildGlyphShape(CGFont* font, double scaleX, double scaleY, uint32_t code, int32_t glyphIndex,
                                  float slant, const CGQuad* source, const CGQuad* target, int32_t build,
                                  CGBitmap** out) {
  SetSlant(slant);
  ReadOutline(font, scaleX * 10, scaleY * 10, code, glyphIndex);
  if (build == 0) return 1;
  CGBitmap* shape = FinishShape(source, target);
  if (out) *out = shape;
  else shape->Delete();
  return 1;
}

int CGGlyphCache::BuildBoxShape(double width, double height, const CGQuad* source, const CGQuad* target,
                                int32_t build, CGBitmap** out, double, double) {
  SetSlant(0);
  ResetOutline();
  AddPolygon(width, height);
  outline_.AppendReferences();
  if (build == 0) return 1;
  CGBitmap* shape = FinishShape(source, target);
  if (out) *out = shape;
  else shape->Delete();
  return 1;
}

CGBitmap* CGGlyphCache::BuildNativeShape(const uint8_t* data, size_t size, const CGQuad* source,
                                         const CGQuad* target) {
  SetSlant(0);
  ResetOutline();
  outline_.AddNative(data, size, 10, 10, false);
  if (outline_.points.empty()) {
    outline_.minX = outline_.minY = 0;
    outline_.maxX = outline_.maxY = kEmptyBoundsMax;
  }
  outline_.AppendReferences();
  return FinishShape(source, target);
}

// Only the width and height of source count, not its place. The warp moves the points, so their
// bounds are taken anew; an empty outline keeps its preset ones.
bool CGGlyphCache::MapToQuad(const CGQuad* source, const CGQuad* target) {
  const double sw = source->x()[1] - source->x()[0], sh = source->y()[3] - source->y()[0];
  SquareToQuadRecord record;
  Warp_BuildSquareToQuad(target->x()[0], target->x()[1], target->x()[2], target->x()[3], target->y()[0],
                         target->y()[1], target->y()[2], target->y()[3], &record);
  const double fx = std::floor(outline_.minX), fy = std::floor(outline_.minY);
  bool finite = Outline_MapToQuad(outline_.points.data(), outline_.points.size(), fx, fy, sw, sh, record);
  finite = Outline_MapToQuad(outline_.refs, 3, fx, fy, sw, sh, record) && finite;
  if (!finite) return false;
  if (!outline_.points.empty()) outline_.RecomputeBounds(320000.0, -320000.0);
  return true;
}

void CGGlyphCache::MoveToOrigin() {
  auto away = [](double v) { return v <= 0 ? v - 0.0001 : v + 0.0001; };
  // Shifting by whole pixels, ten units each, keeps the outline's place within a pixel; away
  // lengthens the shift by 0.0001. A minX of 237 moves by -230.0001 to 6.9999.
  const double dx = away(-std::floor(outline_.minX / 10) * 10), dy = away(-std::floor(outline_.minY / 10) * 10);
  for (OutlinePoint& p : outline_.points) {
    p.x += dx;
    p.y += dy;
  }
  for (OutlinePoint& p : outline_.refs) {
    p.x += dx;
    p.y += dy;
  }
  // Rounding keeps order: bounds that came from the points move with them.
  const bool fromPoints = outline_.minX < 320000.0 && outline_.maxX > -320000.0 && outline_.minY < 320000.0 &&
                          outline_.maxY > -320000.0;
  // A bound still at its starting value came from no point, so the points are scanned again from
  // wider starting values.
  if (!outline_.points.empty() && !fromPoints) {
    outline_.RecomputeBounds(9999999.0, -9999999.0);
  } else {
    outline_.minX += dx;
    outline_.maxX += dx;
    outline_.minY += dy;
    outline_.maxY += dy;
  }
  for (int i = 0; i < 3; ++i) {
    refX_[i] = outline_.refs[i].x / 10;
    refY_[i] = outline_.refs[i].y / 10;
  }
}

bool CGGlyphCache::BuildEdges() {
  double minX = outline_.minX, maxX = outline_.maxX, minY = outline_.minY, maxY = outline_.maxY;
  if (outline_.points.empty()) {
    minX = minY = 0;
    maxX = maxY = kEmptyEdgeBoundsMax;
  }
  // Units become pixels, rounded outward: 6.9999 to 123.4 gives 13 - 0 + 1 = 14 columns. An empty
  // outline gives 4 - 0 + 1 = 5, the same size as a failed shape.
  const double w = std::ceil(maxX / 10) - std::floor(minX / 10) + 1;
  const double h = std::ceil(maxY / 10) - std::floor(minY / 10) + 1;
  const double rows = std::ceil(maxY) - std::floor(minY) + 1;
  // Tested as doubles before the casts, and negated so that a NaN fails as well; the 10 spare
  // sub-rows asked of raster_ are counted in.
  if (!(w <= kRasterMaxPixels && h <= kRasterMaxPixels && w * h <= kRasterMaxArea && rows + 10 <= kRasterMaxSubRows))
    return false;
  width_ = std::max(static_cast<int32_t>(w), 1);
  height_ = std::max(static_cast<int32_t>(h), 1);
  subRows_ = std::max(static_cast<int32_t>(rows), 0);
  if (!raster_.Begin(subRows_ + 10)) return false;
  raster_.AddOutline(outline_.points.data(), outline_.points.size(), 0, 0);
  raster_.Finish();
  return !raster_.Overflow();
}

void CGGlyphCache::BuildTables() {
  const double k = static_cast<double>(1.3f);
  // The curve 255 x (i / 255) ^ (1 / 1.3) lifts the middle tones: 128 becomes 150. Both ends are
  // set directly, as log(0) is not finite and rounding down could leave 254 at the top.
  for (int i = 1; i < 255; ++i)
    tone_[i] = static_cast<uint8_t>(std::floor(std::exp(std::log(static_cast<double>(i)) / k) * 10 * 255 /
                                               (std::exp(std::log(255.0) / k) * 10)));
  tone_[0] = 0;
  tone_[255] = 255;
  double at = 0;
  // Spreads the coverage counts 0 to 324 over the tone table: 162 falls at 127.5, so it takes
  // tone_[127], which is 149.
  for (int c = 0; c < 324; ++c) {
    coverage_[c] = tone_[static_cast<int>(std::floor(at))];
    at += 255.0 / 324;
  }
  coverage_[324] = 255;
  tablesBuilt_ = true;
}

const uint8_t* CGGlyphCache::CoverageTable() {
  if (!tablesBuilt_) BuildTables();
  return coverage_;
}

const uint8_t* CGGlyphCache::ToneTable() {
  if (!tablesBuilt_) BuildTables();
  return tone_;
}

CGBitmap* CGGlyphCache::FinishShape(const CGQuad* source, const CGQuad* target) {
  bool ok = !outline_.overflow && MapToQuad(source, target);
  if (ok) {
    MoveToOrigin();
    ok = BuildEdges();
  }
  // A failure still yields a bitmap, 5 x 5 with its origin at 0; the raster is restarted empty to
  // drop edges already listed.
  if (!ok) {
    Engine_Log("CGGlyphCache: a shape beyond the tables or of a degenerate figure is drawn blank\n");
    width_ = height_ = 5;
    for (int i = 0; i < 3; ++i) refX_[i] = refY_[i] = 0;
    raster_.Begin(0);
    raster_.Finish();
  }
  CGBitmap* shape = CGBitmap::Create(width_, height_, 8, "CHAR SH");
  shape->originX = refX_[0];
  shape->originY = refY_[0];
  if (ok && shape->pixels && !raster_.SingleRow())
    raster_.Render(shape->pixels, 1, shape->pitch, width_, height_, RasterWindow::kOverlap18, CoverageTable());
  return shape;
}
