// Outline points: moving them and taking their bounds, the SIMD pass against
// its scalar twin bit for bit (signed zeros and NaN included) and the bounds
// against the plain extremes; flattened splines against their formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/fonts/GlyphOutline.h"
#include "titleengine/graphics/OutlinePoints.h"
#include "titleengine/graphics/OutlineQuadMap.h"

namespace {

// Limits begin inside out so that the first ordinary coordinate sets both ends. Tests that need
// another start pass their own four values in the order minX, maxX, minY, maxY.
struct Bounds {
  double minX = 9999999.0, maxX = -9999999.0, minY = 9999999.0, maxY = -9999999.0;
};

// Equality on bytes, which keeps the two zeros apart and lets a NaN match the same NaN. The twins
// are held to this stricter test, while comparisons with a formula may use a tolerance.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(OutlinePointsMove, SimdPassEqualsItsScalarTwinBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> spread(-500, 500);
  std::vector<OutlinePoint> many;
  // An odd count leaves a remainder after pairs or larger even groups, so the tail of the SIMD
  // pass runs as well as its main loop.
  for (int i = 0; i < 257; ++i) many.push_back({spread(random), spread(random), i % 9 == 0});
  struct Case {
    const char* name;
    std::vector<OutlinePoint> points;
    double dx, dy;
  };
  const std::vector<Case> cases = {
      {"none", {}, 0, 0},
      {"negative zeros moved by zero", {{-0.0, -0.0, 1}, {-0.0, 3, 0}, {2, -0.0, 0}}, 0, 0},
      {"zeros moved by negative zero", {{0.0, -0.0, 1}, {-0.0, 0.0, 0}}, -0.0, -0.0},
      {"both zeros as extremes", {{0.0, 0.0, 1}, {-0.0, -0.0, 0}, {0.0, -0.0, 0}}, 0, 0},
      {"a NaN point", {{1, 2, 1}, {nan, nan, 0}, {-3, 4, 0}, {5, nan, 0}}, 0.5, -0.25},
      {"many moved", many, 12.75, -3.5},
  };
  for (const Case& c : cases) {
    // Both passes write over their input, so each starts from a fresh copy of the same points.
    std::vector<OutlinePoint> simd = c.points, scalar = c.points;
    Bounds a, b;
    Outline_MovePoints(simd.data(), static_cast<int32_t>(simd.size()), c.dx, c.dy, &a.minX, &a.maxX, &a.minY, &a.maxY);
    Outline_MovePointsScalar(scalar.data(), static_cast<int32_t>(scalar.size()), c.dx, c.dy, &b.minX, &b.maxX,
                             &b.minY, &b.maxY);
    EXPECT_TRUE(SameBits(a.minX, b.minX) && SameBits(a.maxX, b.maxX) && SameBits(a.minY, b.minY) &&
                SameBits(a.maxY, b.maxY))
        << c.name;
    for (size_t i = 0; i < simd.size(); ++i) {
      EXPECT_TRUE(SameBits(simd[i].x, scalar[i].x) && SameBits(simd[i].y, scalar[i].y)) << c.name << " point " << i;
      // The start flag shares a record with the coordinates, and a wide load and store could
      // disturb it.
      EXPECT_EQ(simd[i].start, c.points[i].start) << c.name << " point " << i;
    }
  }
}

TEST(OutlineQuadMap, SimdMapEqualsItsScalarTwinAndTheFormula) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::mt19937 random(11);
  std::uniform_real_distribution<double> spread(-800, 800);
  std::vector<OutlinePoint> many;
  for (int i = 0; i < 131; ++i) many.push_back({spread(random), spread(random), i % 7 == 0});
  // The special values sit among ordinary points, so the test also shows whether one bad point
  // affects those beside it.
  std::vector<OutlinePoint> odd = many;
  odd[5] = {nan, 3, 0};
  odd[9] = {4, inf, 0};
  odd[17] = {1e300, 2, 0};  // u beyond single precision
  struct Case {
    const char* name;
    double x[4], y[4];
    double sw, sh;
    const std::vector<OutlinePoint>* points;
    bool finite;
  };
  // The last field is the return value expected from the mapping: whether it stayed finite
  // throughout. In the tiny source case the corners at 4e38 already exceed the largest float,
  // about 3.4e38, and dividing by 1e-30 makes the square's coordinates huge as well.
  const std::vector<Case> cases = {
      {"unit box", {0, 1, 1, 0}, {0, 0, 1, 1}, 1, 1, &many, true},
      {"turned and stretched", {3.3, 41.7, 35.5, -2.25}, {2.1, 5.9, 30.2, 28.8}, 37.5, 23.25, &many, true},
      {"perspective", {0, 50, 40, 5}, {0, 3, 45, 38}, 20, 20, &many, true},
      {"non-finite points", {3.3, 41.7, 35.5, -2.25}, {2.1, 5.9, 30.2, 28.8}, 37.5, 23.25, &odd, false},
      {"a tiny source", {0, 4e38, 4e38, 0}, {0, 0, 4e38, 4e38}, 1e-30, 1e-30, &many, false},
  };
  for (const Case& c : cases) {
    // The record depends only on the four corners. The source origin and size are passed with each
    // mapping call instead.
    SquareToQuadRecord record;
    Warp_BuildSquareToQuad(c.x[0], c.x[1], c.x[2], c.x[3], c.y[0], c.y[1], c.y[2], c.y[3], &record);
    std::vector<OutlinePoint> simd = *c.points, scalar = *c.points;
    // The origin lies just outside the random range of -800 to 800, so ordinary points have
    // positive distances from it. They still reach well beyond the unit square: up to 1601 * 0.1 /
    // 37.5, about 4.3, in the turned case.
    const double fx = -801, fy = -800.5;
    EXPECT_EQ(Outline_MapToQuad(simd.data(), simd.size(), fx, fy, c.sw, c.sh, record), c.finite) << c.name;
    EXPECT_EQ(Outline_MapToQuadScalar(scalar.data(), scalar.size(), fx, fy, c.sw, c.sh, record), c.finite) << c.name;
    for (size_t i = 0; i < simd.size(); ++i) {
      // This holds for the non-finite cases too: the twins must agree on what a bad point turns
      // into, not just on the return value.
      EXPECT_TRUE(SameBits(simd[i].x, scalar[i].x) && SameBits(simd[i].y, scalar[i].y)) << c.name << " point " << i;
      // The mapping of the square's own point, in single precision, times 10.
      const OutlinePoint& p = (*c.points)[i];
      float x = 0, y = 0;
      Warp_MapSquarePointF(static_cast<float>((p.x - fx) * 0.1 / c.sw), static_cast<float>((p.y - fy) * 0.1 / c.sh),
                           &record, &x, &y);
      // Cases that aren't finite are held to the twin alone.
      if (std::isfinite(x) && std::isfinite(y) && c.finite) {
        // The tolerance is based on x before the factor of 10. For x = 40 the result may differ
        // from 400 by 0.0401, room for single precision rounding in a different order of
        // operations.
        EXPECT_NEAR(simd[i].x, double(x) * 10, 1e-3 * std::fabs(x) + 1e-4) << c.name << " point " << i;
        EXPECT_NEAR(simd[i].y, double(y) * 10, 1e-3 * std::fabs(y) + 1e-4) << c.name << " point " << i;
      }
    }
  }
}

TEST(OutlinePointsBounds, SimdWideningEqualsItsScalarTwinBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::mt19937 random(3);
  std::uniform_real_distribution<double> spread(-900, 900);
  std::vector<OutlinePoint> many;
  for (int i = 0; i < 301; ++i) many.push_back({spread(random), spread(random), 0});
  struct Case {
    const char* name;
    std::vector<OutlinePoint> points;
    double start;  // the bounds start at ±start
    double minX, maxX, minY, maxY;  // NaN: as the twin only
  };
  // An equal zero doesn't replace the one already held, so the first zero's sign stays at both
  // ends. A NaN coordinate is skipped by itself: in {1, nan} the 1 still counts and becomes maxX.
  // An infinity is an ordinary extreme. With a start of 5 the smallest y, 3, still lowers minY,
  // since the minimum begins at +5.
  const std::vector<Case> cases = {
      {"none", {}, 320000.0, 320000.0, -320000.0, 320000.0, -320000.0},
      {"zeros of both signs", {{-0.0, 0.0, 0}, {0.0, -0.0, 0}}, 320000.0, -0.0, -0.0, 0.0, 0.0},
      {"NaN points keep the bounds", {{nan, 2, 0}, {1, nan, 0}, {-3, 4, 0}}, 320000.0, -3, 1, 2, 4},
      {"infinite points", {{inf, -inf, 0}, {5, 6, 0}}, 9999999.0, 5, inf, -inf, 6},
      {"points within the start", {{10, 10, 0}, {-2, 3, 0}}, 5.0, -2, 10, 3, 10},
      {"many", many, 320000.0, nan, nan, nan, nan},
  };
  for (const Case& c : cases) {
    // Widening reads the points without moving them, so both passes can share one array. Only the
    // limits need two copies, and these must start out equal.
    Bounds a{c.start, -c.start, c.start, -c.start}, b = a;
    Outline_WidenBounds(c.points.data(), c.points.size(), &a.minX, &a.maxX, &a.minY, &a.maxY);
    Outline_WidenBoundsScalar(c.points.data(), c.points.size(), &b.minX, &b.maxX, &b.minY, &b.maxY);
    EXPECT_TRUE(SameBits(a.minX, b.minX) && SameBits(a.maxX, b.maxX) && SameBits(a.minY, b.minY) &&
                SameBits(a.maxY, b.maxY))
        << c.name;
    // A NaN expectation marks the random case, which has no answer written by hand.
    if (!std::isnan(c.minX)) {
      EXPECT_TRUE(SameBits(a.minX, c.minX) && SameBits(a.maxX, c.maxX) && SameBits(a.minY, c.minY) &&
                  SameBits(a.maxY, c.maxY))
          << c.name << " " << a.minX << " " << a.maxX << " " << a.minY << " " << a.maxY;
    }
  }
}

TEST(OutlinePointsMove, BoundsAreTheMovedExtremes) {
  std::vector<OutlinePoint> points = {{3, -7, 1}, {-2.5, 4, 0}, {10, 1, 0}, {0, 12.5, 0}};
  Bounds b;
  // Points change first and are measured afterwards: 10 + 1 gives the largest x and -7 - 2 the
  // smallest y.
  Outline_MovePoints(points.data(), 4, 1, -2, &b.minX, &b.maxX, &b.minY, &b.maxY);
  EXPECT_EQ(b.minX, -1.5);
  EXPECT_EQ(b.maxX, 11);
  EXPECT_EQ(b.minY, -9);
  EXPECT_EQ(b.maxY, 10.5);
  EXPECT_EQ(points[1].x, -1.5);
  EXPECT_EQ(points[3].y, 10.5);
  // Bounds already wider stay.
  Bounds wide{-100, 100, -100, 100};
  // Existing limits are only ever widened, so one set can gather several runs of points.
  Outline_MovePoints(points.data(), 4, 0, 0, &wide.minX, &wide.maxX, &wide.minY, &wide.maxY);
  EXPECT_EQ(wide.minX, -100);
  EXPECT_EQ(wide.maxY, 100);
}

}  // namespace

namespace {

// One contour of a single quadratic record: start, control, end.
std::vector<uint8_t> OneSpline(double sx, double sy, double bx, double by, double ex, double ey) {
  // Makes a 16.16 fixed point number: a signed whole part and an unsigned fraction that is added
  // to it. Negative values therefore round down in the whole part: -3.75 is stored as -4 and 16384
  // / 65536 = 0.25.
  auto fixed = [](double v) {
    const int32_t f = static_cast<int32_t>(std::lround(v * 65536));
    FIXED r;
    r.value = static_cast<int16_t>(f >> 16);
    r.fract = static_cast<uint16_t>(f & 0xFFFF);
    return r;
  };
  // The buffer holds the contour header, 4 bytes for the curve's type and point count, and two
  // points. The start point is in the header, so the curve lists just its control and end points.
  std::vector<uint8_t> data(sizeof(TTPOLYGONHEADER) + 4 + 2 * sizeof(POINTFX));
  TTPOLYGONHEADER head{};
  // The contour's byte count includes the header itself, so here it equals the whole buffer.
  head.cb = static_cast<DWORD>(data.size());
  head.dwType = TT_POLYGON_TYPE;
  head.pfxStart = {fixed(sx), fixed(sy)};
  std::memcpy(data.data(), &head, sizeof head);
  const WORD curve[2] = {TT_PRIM_QSPLINE, 2};
  // The parts are copied in as bytes because a byte vector gives no right to write these
  // structures through a cast pointer.
  std::memcpy(data.data() + sizeof head, curve, sizeof curve);
  const POINTFX points[2] = {{fixed(bx), fixed(by)}, {fixed(ex), fixed(ey)}};
  std::memcpy(data.data() + sizeof head + 4, points, sizeof points);
  return data;
}

// Flattened points: a + t(2b − 2a) + t²(c + a − 2b) stored as (x, −y), with
// t = j / (k − 1) or summed in steps of 1 / (k − 1), and their bounds.
TEST(OutlinePointsFlatten, PointsAndBoundsFollowTheSplineFormula) {
  struct Case {
    double sx, sy, bx, by, ex, ey;
  };
  const Case cases[] = {
      {0, 0, 40.5, 90.25, 100, -3.75},
      {-12.5, 7, -0.0, -60, 33.125, 0},
      {5, 5, 5.5, 5.25, 6, 5},  // short: two points
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = OneSpline(c.sx, c.sy, c.bx, c.by, c.ex, c.ey);
    // Both ways of stepping t are run, since repeated addition and multiplication round
    // differently and the results are compared to the last bit.
    for (const bool summed : {false, true}) {
      OutlinePoints outline;
      // The limits passed here are the same inside out start that the loop below uses for its own
      // bounds.
      outline.Clear(32000.0, -32000.0);
      outline.AddNative(data.data(), data.size(), 1, 1, summed);
      const double dx = c.ex - c.sx, dy = c.ey - c.sy;
      const double length = std::sqrt(dx * dx + dy * dy) / 4;
      // One point is made for each 4 units of the straight distance from start to end, rounded
      // down. The first case spans about 100.07, which gives 25 spline points and 27 in all. The
      // minimum of 2 gives both ends and keeps k - 1 from being zero in the step.
      const int64_t k = static_cast<int64_t>(length > 2 ? std::floor(length) : 2);
      ASSERT_EQ(outline.points.size(), static_cast<size_t>(k) + 2) << c.sx;  // start, spline, closing point
      const double step = 1.0 / static_cast<double>(k - 1);
      const double bx2 = 2 * c.bx - 2 * c.sx, cx2 = c.ex + c.sx - 2 * c.bx;
      const double by2 = 2 * c.by - 2 * c.sy, cy2 = c.ey + c.sy - 2 * c.by;
      double minX = 32000.0, maxX = -32000.0, minY = 32000.0, maxY = -32000.0;
      double t = 0;
      for (int64_t j = 0; j < k; ++j) {
        if (!summed) t = static_cast<double>(j) * step;
        // The order of the operations matters, because a rearranged sum could differ in its last
        // bit. The minus sign turns the font's upward y into the downward y of the stored points.
        const double x = c.sx + t * bx2 + t * t * cx2, y = -(c.sy + t * by2 + t * t * cy2);
        // Index 0 holds the contour's start point, so spline point j is stored one place later.
        const OutlinePoint& p = outline.points[static_cast<size_t>(j) + 1];
        EXPECT_TRUE(SameBits(p.x, x) && SameBits(p.y, y)) << c.sx << " point " << j << " summed " << summed;
        EXPECT_EQ(p.start, 0);
        // t grows after the point is checked, so the first summed point also has t = 0.
        if (summed) t += step;
      }
      // The bounds cover the start and closing points as well as the spline, and they follow the
      // flattened points, not the control point. In the first case the control y of 90.25 is not
      // itself reached.
      for (const OutlinePoint& p : outline.points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      }
      EXPECT_EQ(outline.minX, minX);
      EXPECT_EQ(outline.maxX, maxX);
      EXPECT_EQ(outline.minY, minY);
      EXPECT_EQ(outline.maxY, maxY);
    }
  }
}

}  // namespace
