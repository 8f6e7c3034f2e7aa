/*
 * Turns a glyph outline into an anti-aliased mask, keeping the outline, the raster and the
 * result's size and offsets in one static state. Loading fills the outline, conversion moves the
 * points, derives the pixel size from their bounds and feeds the raster, and rendering uses
 * whatever the last conversion left. A conversion beyond the limits sets a blank flag that makes
 * rendering do nothing. The value tables are built on first use.
 */
#include "titleengine/graphics/OutlineRasteriser.h"

#include <cmath>
#include <vector>

#include "titleengine/graphics/CoverageRaster.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/SquareToQuad.h"

namespace {

struct Fer3State {
  OutlinePoints outline;
  CoverageRaster raster;
  // Bounds of the last converted points after the offset, in tenths of a pixel; adjustX and
  // adjustY are their minima rounded down to a multiple of 10.
  double polyMinX = 0, polyMaxX = 0, polyMinY = 0, polyMaxY = 0;
  double adjustX = 0, adjustY = 0;
  int32_t width = 1, height = 1;
  double anchorX = 0, anchorY = 0;
  bool blank = false;
  bool tables = false;
  uint8_t percent[101]{}, gamma[256]{}, value[101]{};
};

Fer3State& State() {
  static Fer3State state;
  return state;
}

void BuildTables(Fer3State& s) {
  double v = 0;
  for (int i = 0; i < 100; ++i) {
    // Coverage percent to a byte, rounded down: 1 gives 2 (2.55) and 50 gives 127 (127.5). Entry
    // 100 is set apart because the summed steps could end just under 255 and floor to 254.
    s.percent[i] = static_cast<uint8_t>(std::floor(255 - (255 - v)));
    v += 2.55;
  }
  s.percent[100] = 255;
  const double gamma = 1.0;
  // The ends are set by hand, as log(0) is not finite. With a gamma of 1 the curve is close to the
  // identity, though floor can give j − 1 when the logarithm and exponential round low.
  for (int j = 1; j < 255; ++j)
    s.gamma[j] = static_cast<uint8_t>(std::floor(std::exp(std::log(static_cast<double>(j)) / gamma) * 10 * 255 /
                                                 (std::exp(std::log(255.0) / gamma) * 10)));
  s.gamma[0] = 0;
  s.gamma[255] = 255;
  for (int i = 0; i < 100; ++i) s.value[i] = s.gamma[s.percent[i]];
  s.value[100] = 255;
  s.tables = true;
}

}  // namespace

double Fixed_ToDouble(FIXED f) { return FixedToDouble(f); }
// The fraction is unsigned and adds to a signed whole part, so −0.5 is held as value −1 with fract
// 32768.
float Fixed_ToFloat(FIXED f) { return static_cast<float>(f.value) + static_cast<float>(f.fract) / 65536.0f; }

int FER3_Init() {
  Fer3State& s = State();
  s.raster.Begin(0);
  s.raster.Finish();
  return 1;
}

// Empties the outline points and replaces the raster; the tables, the anchor and the last result
// size stay as they were.
void FER3_Shutdown() {
  Fer3State& s = State();
  s.outline.points = {};
  s.raster = CoverageRaster();
}

void FER3_Reset() {
  Fer3State& s = State();
  s.raster.Begin(0);
  s.outline.minX = s.outline.minY = 32000.0;
  s.outline.maxX = s.outline.maxY = -32000.0;
}

OutlinePoints& FER3_Outline() { return State().outline; }

void FER3_OutlineFromNative(const uint8_t* data, size_t size) {
  Fer3State& s = State();
  FER3_Reset();
  s.outline.Clear(32000.0, -32000.0);
  s.outline.AddNative(data, size, 1, 1, true);
  // An outline without points, such as that of a space or a failed glyph call, still gets usable
  // bounds in place of the inverted start values.
  if (s.outline.points.empty()) {
    s.outline.minX = s.outline.minY = 0;
    s.outline.maxX = s.outline.maxY = 42;
  }
}

void FER3_GlyphOutlineToPolygons(HDC dc, UINT character) {
  Fer3State& s = State();
  std::vector<uint8_t> buffer;
  if (character != 9) {
    // FIXED holds the fraction before the whole part, so {0, 1} is 1.0.
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS m{};
    const DWORD size = GetGlyphOutlineA(dc, character, GGO_NATIVE, &m, 0, nullptr, &identity);
    // The first call only asks for the size. GDI_ERROR is the largest DWORD, so it has to be ruled
    // out before the size is used for an allocation; either failure leads to an empty outline.
    if (size != GDI_ERROR && size > 0) {
      buffer.assign(size, 0);
      if (GetGlyphOutlineA(dc, character, GGO_NATIVE, &m, size, buffer.data(), &identity) == GDI_ERROR)
        buffer.clear();
    }
  }
  FER3_OutlineFromNative(buffer.data(), buffer.size());
  Engine_Log("FER3_GlyphOutlineToPolygons ('%c' OrigPoly(MinX %f MaxX %f   MinY %f MaxY %f)\n",
             static_cast<char>(character), s.outline.minX, s.outline.maxX, s.outline.minY, s.outline.maxY);
}

void FER3_AppendBaselinePoints() { State().outline.AppendReferences(); }

void FER3_MapPointsToQuad(OutlinePoint* points, int32_t n, double width, double height, double scale,
                          const double quadX[4], const double quadY[4], double* leftX, double* leftY, double* midX,
                          double* midY) {
  SquareToQuadRecord record;
  Warp_BuildSquareToQuad(quadX[0], quadX[1], quadX[2], quadX[3], quadY[0], quadY[1], quadY[2], quadY[3], &record);
  for (int32_t i = 0; i < n; ++i) {
    float x = 0, y = 0;
    Warp_MapSquarePointF(static_cast<float>(points[i].x / width), static_cast<float>(points[i].y / height), &record,
                         &x, &y);
    points[i].x = static_cast<double>(x) * scale;
    points[i].y = static_cast<double>(y) * scale;
    // At scale 10 a mapped y of 3.5 becomes 35 and is stored as 34.9999, so no point stays exactly
    // on a whole sub-row.
    if (std::floor(points[i].y) == points[i].y) points[i].y -= 0.0001;
  }
  // With fewer than three points the outputs keep the caller's values; each pointer may be null.
  if (n >= 3) {
    if (leftX) *leftX = points[n - 3].x;
    if (leftY) *leftY = points[n - 3].y;
    if (midX) *midX = points[n - 2].x;
    if (midY) *midY = points[n - 2].y;
  }
}

// Moves the points, sizes the result and builds the crossings. For y from 12.3 to 47.8, rows is 48
// − 12 + 1 = 37, adjustY is 10, the height is 5 pixels and the return value is 47.
int32_t PolyPointToFerPoints(OutlinePoint* points, int32_t n, double offsetX, double offsetY, double anchorX,
                             double anchorY) {
  Fer3State& s = State();
  double minX = 9999999.0, maxX = -9999999.0, minY = 9999999.0, maxY = -9999999.0;
  Outline_MovePoints(points, n, offsetX, offsetY, &minX, &maxX, &minY, &maxY);
  const double rows = std::ceil(maxY) - std::floor(minY) + 1;
  // Without points the bounds become 0 to 40, which gives a 5 × 5 result; rows was computed before
  // this and is not used when n is 0.
  if (n == 0) minX = minY = 0, maxX = maxY = 40;
  s.polyMinX = minX;
  s.polyMaxX = maxX;
  s.polyMinY = minY;
  s.polyMaxY = maxY;
  s.adjustY = std::floor(minY / 10) * 10;
  s.adjustX = std::floor(minX / 10) * 10;
  // The added 0.001 pushes a whole difference up to the next pixel: 5 − 1 becomes ceil(4.001) = 5,
  // one spare row.
  const double h = std::ceil(std::ceil(maxY / 10) - std::floor(minY / 10) + 0.001);
  const double w = std::ceil(std::ceil(maxX / 10) - std::floor(minX / 10) + 0.001);
  Engine_Log("\nPolyPointToFerPoints:\n");
  Engine_Log(" FER3_RasterAdjustY = %f FER3_PolyMinY %f FER3_PolyMaxY %f\n", s.adjustY, minY, maxY);
  Engine_Log(" FER3_RasterAdjustX = %f FER3_PolyMinX %f FER3_PolyMaxX %f\n", s.adjustX, minX, maxX);
  // Written as the negation of the accepted case so that a NaN size also counts as blank, and
  // tested before the casts to int32_t below, which need values in range.
  s.blank = !(w <= kRasterMaxPixels && h <= kRasterMaxPixels && w * h <= kRasterMaxArea &&
              (n == 0 || rows + 10 <= kRasterMaxSubRows));
  if (s.blank) {
    Engine_Log("FER3: a result beyond the tables is drawn blank\n");
    s.width = s.height = 5;
    s.raster.Begin(0);
    s.raster.Finish();
    // This is the empty sub-row count plus 10. The stored anchor is not converted on this path.
    return 10;
  }
  s.height = std::max(static_cast<int32_t>(h), 1);
  s.width = std::max(static_cast<int32_t>(w), 1);
  Engine_Log("fDestMinY %f fDestMaxY %f\tAssign->FER3ResultBufferHeight %d\n", minY / 10, maxY / 10, s.height);
  Engine_Log("fDestMinX %f fDestMaxX %f\tfDestWidth %f Assign->FER3ResultBufferWidth %d\n", minX / 10, maxX / 10,
             (maxX - minX) / 10, s.width);
  Engine_Log("PolyRemapAnchorOffset %f %f\n", anchorX, anchorY);
  const double oldY = anchorY;
  // Turns the anchor from tenths into pixels from the result's corner: 57 with an adjust of 10
  // gives 4.7. FER3_ConvertOutline passes these same fields in, so the anchor has to be set again
  // before each conversion; otherwise 4.7 would next become −0.53.
  s.anchorX = (anchorX - s.adjustX) / 10;
  s.anchorY = (anchorY - s.adjustY) / 10;
  Engine_Log("BitmapAnchorOffset %f %f\n", s.anchorX, s.anchorY);
  Engine_Log("    RemapAnchorOffsetYL %f=((dtemp %f)-FER3_RasterAdjustY %f)/10\n", s.anchorY, oldY, s.adjustY);
  const int32_t subRows = n == 0 ? 0 : static_cast<int32_t>(rows);
  s.raster.Begin(subRows + 10);
  s.raster.AddOutline(points, static_cast<size_t>(std::max(n, 0)), s.adjustX, s.adjustY);
  s.raster.Finish();
  // An overflow shows only once the crossings have been built, so this second blank check cannot
  // join the first.
  if (s.raster.Overflow()) {
    Engine_Log("FER3: a result beyond the tables is drawn blank\n");
    s.blank = true;
    s.width = s.height = 5;
  }
  return subRows + 10;
}

int32_t FER3_ConvertOutline() {
  Fer3State& s = State();
  return PolyPointToFerPoints(s.outline.points.data(), static_cast<int32_t>(s.outline.points.size()), 0, 0,
                              s.anchorX, s.anchorY);
}

void FER3_Render(uint8_t* output, int32_t stride, int32_t rows) {
  Fer3State& s = State();
  if (!s.tables) BuildTables(s);
  // On these returns the output is left untouched, so a caller that wants an empty mask clears the
  // buffer beforehand.
  if (s.blank || s.raster.SingleRow() || s.height <= 0 || !output) return;
  // The smaller row count keeps writing inside both the caller's buffer and the result; s.value
  // turns a coverage of 0 to 100 into the output byte.
  s.raster.Render(output, 4, stride, s.width, std::min(rows, s.height), RasterWindow::kOwn10, s.value);
}

double FER3_RasterAdjustX() { return State().adjustX; }
double FER3_RasterAdjustY() { return State().adjustY; }
int32_t FER3ResultBufferWidth() { return State().width; }
int32_t FER3ResultBufferHeight() { return State().height; }
void FER3_SetAnchor(double x, double y) {
  State().anchorX = x;
  State().anchorY = y;
}
void FER3_GetAnchor(double* x, double* y) {
  *x = State().anchorX;
  *y = State().anchorY;
}

const uint8_t* FER3_PercentTable() {
  if (!State().tables) BuildTables(State());
  return State().percent;
}
const uint8_t* FER3_GammaTable() {
  if (!State().tables) BuildTables(State());
  return State().gamma;
}
const uint8_t* FER3_CoverageTable() {
  if (!State().tables) BuildTables(State());
  return State().value;
}

// Channels are 16.16 fixed point, and bits 16 to 23 of each are packed as 0x00RRGGBB: r 0x800000,
// g 0x400000 and b 0xFF0000 give 0x008040FF. The span's colours and output pointers are advanced
// in place, so they end just past the filled pixels.
void FER3_FillGouraudSpan(FER3GouraudSpan* span) {
  for (int32_t i = 0; i < span->count; ++i) {
    *span->colour++ = (static_cast<uint32_t>(span->r) & 0xFF0000u) | ((static_cast<uint32_t>(span->g) & 0xFF0000u) >> 8) |
                      ((static_cast<uint32_t>(span->b) & 0xFF0000u) >> 16);
    *span->depthOut++ = span->depth;
    span->r += span->rStep;
    span->g += span->gStep;
    span->b += span->bStep;
  }
}

// Rounds towards minus infinity: 1.5 gives 98304 and −0.00001 gives −1. x has to lie within −32768
// and just under 32768 to fit.
int32_t FER3_ToFixed16(double x) { return static_cast<int32_t>(std::floor(x * 65536)); }
