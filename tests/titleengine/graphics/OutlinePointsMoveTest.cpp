// Moving outline points and taking their bounds: the SIMD pass against its
// scalar twin bit for bit (signed zeros and NaN included), and the bounds
// against the plain extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "titleengine/graphics/OutlinePoints.h"

namespace {

// The limits start inside out, with the minimum far above the maximum, so the first ordinary point
// replaces all four. Coordinates beyond 9999999 would not behave this way.
struct Bounds {
  double minX = 9999999.0, maxX = -9999999.0, minY = 9999999.0, maxY = -9999999.0;
};

// Compares the stored bytes because == calls 0.0 and -0.0 equal and a NaN unequal to itself, which
// would hide one kind of difference and invent another.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(OutlinePointsMove, SimdPassEqualsItsScalarTwinBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> spread(-500, 500);
  std::vector<OutlinePoint> many;
  // The seed is fixed, so the points are the same in each run. 257 is one more than 256, which
  // leaves a point over for a pass that works in even groups.
  for (int i = 0; i < 257; ++i) many.push_back({spread(random), spread(random), i % 9 == 0});
  struct Case {
    const char* name;
    std::vector<OutlinePoint> points;
    double dx, dy;
  };
  // Signed zeros and NaN show whether both passes order their comparisons alike: equal zeros and
  // unordered values give a result that depends on which operand is kept.
  const std::vector<Case> cases = {
      {"none", {}, 0, 0},
      {"negative zeros moved by zero", {{-0.0, -0.0, 1}, {-0.0, 3, 0}, {2, -0.0, 0}}, 0, 0},
      {"zeros moved by negative zero", {{0.0, -0.0, 1}, {-0.0, 0.0, 0}}, -0.0, -0.0},
      {"both zeros as extremes", {{0.0, 0.0, 1}, {-0.0, -0.0, 0}, {0.0, -0.0, 0}}, 0, 0},
      {"a NaN point", {{1, 2, 1}, {nan, nan, 0}, {-3, 4, 0}, {5, nan, 0}}, 0.5, -0.25},
      {"many moved", many, 12.75, -3.5},
  };
  for (const Case& c : cases) {
    // Points are moved in place, so both passes need a copy of their own, and c.points stays as
    // the reference for the start flags.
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
      EXPECT_EQ(simd[i].start, c.points[i].start) << c.name << " point " << i;
    }
  }
}

TEST(OutlinePointsMove, BoundsAreTheMovedExtremes) {
  std::vector<OutlinePoint> points = {{3, -7, 1}, {-2.5, 4, 0}, {10, 1, 0}, {0, 12.5, 0}};
  Bounds b;
  // The extremes are taken after the move: x from -2.5 + 1 to 10 + 1, and y from -7 - 2 to 12.5 -
  // 2.
  Outline_MovePoints(points.data(), 4, 1, -2, &b.minX, &b.maxX, &b.minY, &b.maxY);
  EXPECT_EQ(b.minX, -1.5);
  EXPECT_EQ(b.maxX, 11);
  EXPECT_EQ(b.minY, -9);
  EXPECT_EQ(b.maxY, 10.5);
  EXPECT_EQ(points[1].x, -1.5);
  EXPECT_EQ(points[3].y, 10.5);
  // Bounds already wider stay.
  Bounds wide{-100, 100, -100, 100};
  // A zero move measures without shifting. The points span -1.5 to 11 in x, inside the given
  // limits, so nothing is narrowed.
  Outline_MovePoints(points.data(), 4, 0, 0, &wide.minX, &wide.maxX, &wide.minY, &wide.maxY);
  EXPECT_EQ(wide.minX, -100);
  EXPECT_EQ(wide.maxY, 100);
}

}  // namespace
