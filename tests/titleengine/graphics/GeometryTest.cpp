/*
 * Checks the engine's geometry helpers, its perspective projection and its profile timers against
 * values worked out by hand. Quads hold separate x and y arrays in corner order, and one set of
 * plane helpers works in double while the other works in float. The projection keeps its current
 * mapping between calls, so a build or setup has to come before the points or the active flag are
 * read. Timers read a clock that the test can replace, which makes their tick counts exact.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/win32/Clock.h"
#include "titleengine/graphics/CGGeom.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/FrameProjection.h"
#include "titleengine/graphics/PlaneGeometry.h"
#include "titleengine/graphics/ProfileTimers.h"

namespace {

// Corners run top left, top right, bottom right, bottom left, with y growing downwards. The edge
// tests rely on this order: 0 and 1 are the top edge, 2 and 3 the bottom.
CGQuad Box(double x0, double y0, double x1, double y1) {
  CGQuad q{};
  const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    q.x()[i] = xs[i];
    q.y()[i] = ys[i];
  }
  return q;
}

TEST(CGGeom, AnglesAndDistances) {
  EXPECT_EQ(CGGeom::AngleOf(0, 0, 0.000001, 0), 0);
  EXPECT_NEAR(CGGeom::AngleOf(0, 0, 1, 0), 0, 1e-9);
  EXPECT_NEAR(CGGeom::AngleOf(0, 0, 0, 1), 90, 1e-5);
  EXPECT_NEAR(CGGeom::AngleOf(0, 0, -1, 0), 180, 1e-5);
  // Angles run from the x axis towards positive y and stay non-negative, so straight up is 270 and
  // not -90.
  EXPECT_NEAR(CGGeom::AngleOf(0, 0, 0, -1), 270, 1e-5);
  EXPECT_NEAR(CGGeom::DistanceToLine(0, 0, 10, 0, 5, 3), 3, 1e-12);
  // Nearly vertical lines: the horizontal distance, whichever way the line runs.
  EXPECT_NEAR(CGGeom::DistanceToLine(2, 0, 2.0001, 10, 7, 50), 5, 1e-9);
  // The point lies beyond the end of the segment, yet the result is still the plain difference in
  // x, 2 - (-1) = 3.
  EXPECT_NEAR(CGGeom::DistanceToLine(2, 10, 2, 0, -1, -5), 3, 1e-9);
  double x = 1, y = 0;
  CGGeom::RotatePoint(&x, &y, 0, 0, 90);
  EXPECT_NEAR(x, 0, 1e-7);
  EXPECT_NEAR(y, 1, 1e-9);
  double px, py;
  CGGeom::OffsetPerpendicular90(3, 4, 3, 4, 2, &px, &py);  // zero length: length 1
  EXPECT_TRUE(std::isfinite(px) && std::isfinite(py));
  CGGeom::OffsetPerpendicular90(0, 0, 10, 0, 2, &px, &py);
  EXPECT_NEAR(px, 0, 1e-6);
  EXPECT_NEAR(py, 2, 1e-9);
  CGGeom::ExtendLine(0, 0, 10, 0, 3, &px, &py);
  EXPECT_NEAR(px, 13, 1e-12);
}

TEST(CGGeom, ContainmentAndOverlap) {
  const CGQuad square = Box(0, 0, 10, 10);
  EXPECT_EQ(CGGeom::PointInQuad(5, 5, &square), 1);
  EXPECT_EQ(CGGeom::PointInQuad(11, 5, &square), 0);
  // A point on the edge counts as inside.
  EXPECT_EQ(CGGeom::PointInQuad(5, 0, &square), 1);
  CGQuad diamond{};
  const double dx[4] = {5, 10, 5, 0}, dy[4] = {0, 5, 10, 5};
  for (int i = 0; i < 4; ++i) {
    diamond.x()[i] = dx[i];
    diamond.y()[i] = dy[i];
  }
  EXPECT_EQ(CGGeom::PointInQuad(5, 5, &diamond), 0);
  double ix, iy;
  EXPECT_EQ(CGGeom::SegmentsIntersect(0, 0, 5, 5, 5, 5, 9, 0, &ix, &iy), 1);
  EXPECT_EQ(CGGeom::SegmentsIntersect(0, 0, 5, 0, 0, 1, 5, 1, &ix, &iy), 0);
  EXPECT_EQ(CGGeom::SegmentsIntersect(0, 0, 1, 0, 5, 0, 6, 0, &ix, &iy), 1);
  EXPECT_EQ(ix, 0);
  const CGQuad inner = Box(2, 2, 3, 3);
  // The inner box crosses no edge of the square, so an edge test alone would miss this overlap.
  EXPECT_EQ(CGGeom::QuadsOverlap(&square, &inner), 1);
  const CGQuad away = Box(20, 20, 30, 30);
  EXPECT_EQ(CGGeom::QuadsOverlap(&square, &away), 0);
}

TEST(CGGeom, EdgeMovesNormaliseAndKernels) {
  CGQuad q = Box(0, 0, 10, 20);
  // The top edge can't pass the bottom one: a move of 30 in a box 20 high stops at y = 20. The
  // bottom edge is held at the top in the same way.
  CGGeom::MoveTopEdge(&q, 30);
  EXPECT_EQ(q.y()[0], 20);
  EXPECT_EQ(q.y()[1], 20);
  q = Box(0, 0, 10, 20);
  CGGeom::MoveBottomEdge(&q, -30);
  EXPECT_EQ(q.y()[3], 0);
  EXPECT_EQ(q.y()[2], 0);
  q = Box(12.75, 3.5, 20, 9);
  q.centreX() = 15;
  // The whole part of the first corner is taken off and its fraction kept. With x = 12.75 the
  // shift is 12, so the corner becomes 0.75 and the centre 15 becomes 3.
  CGGeom::NormaliseQuad(&q);
  EXPECT_DOUBLE_EQ(q.x()[0], 0.75);
  EXPECT_DOUBLE_EQ(q.y()[0], 0.5);
  EXPECT_DOUBLE_EQ(q.centreX(), 3);
  int32_t taps[16] = {}, count = 0;
  // The number of taps is odd and doesn't fall below 3, so these three radii share one kernel. The
  // centre tap is 16, and the others are weights relative to it.
  for (double radius : {0.5, 1.0, 2.0}) {
    CGGeom::BuildGaussianKernel(radius, static_cast<double>(0.7f), taps, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<int32_t>(taps, taps + 3), std::vector<int32_t>({6, 16, 6}));
  }
  CGGeom::BuildGaussianKernel(3, static_cast<double>(0.7f), taps, &count);
  EXPECT_EQ(std::vector<int32_t>(taps, taps + 5), std::vector<int32_t>({3, 10, 16, 10, 3}));
  int32_t tri[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // One tap is refused, and the array keeps its marker values. Four taps add up to 16 + 48 + 48 +
  // 16 = 128.
  EXPECT_EQ(CGGeom::BuildTriangleKernel(tri, 1), 0);
  EXPECT_EQ(tri[0], -1);
  EXPECT_EQ(CGGeom::BuildTriangleKernel(tri, 4), 4);
  EXPECT_EQ(std::vector<int32_t>(tri, tri + 4), std::vector<int32_t>({16, 48, 48, 16}));
}

TEST(FrameProjection, MappingsAndFit) {
  double x, y;
  Proj_Build(0, 0, 0, 0, 720, 486, 0, 0, 0, 0, 0, 0, 1000, 1);
  Proj_MapPoint(123, 45, &x, &y);
  EXPECT_NEAR(x, 123, 1e-9);
  EXPECT_NEAR(y, 45, 1e-9);
  // A half turn about the centre (100, 50) sends the first corner to the opposite one.
  Proj_Build(0, 0, 0, 0, 200, 100, 0, 0, 180, 0, 0, 0, 1000, 1);
  Proj_MapPoint(0, 0, &x, &y);
  EXPECT_NEAR(x, 200, 1e-4);
  EXPECT_NEAR(y, 100, 1e-4);
  Proj_Build(0, 0, 0, 0, 200, 100, 0, 0, 0, 0, 0, 1000, 1000, 1);
  for (double px : {0.0, 50.0, 200.0}) {
    Proj_MapPoint(px, 10, &x, &y);
    // Points draw in to half their distance from the centre at x = 100: 0 goes to 50, 50 to 75 and
    // 200 to 150.
    EXPECT_NEAR(x, (px + 100) / 2, 1e-9);
  }
  double c[8];
  Proj_Setup(720, 486, 0, 0, 0, 0, 0, 1, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
  EXPECT_EQ(Proj_IsActive(), 1);
  Proj_Setup(720, 486, 0, 0, 0, 0, 0, 0, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
  EXPECT_EQ(Proj_IsActive(), 0);
  EXPECT_NEAR(c[0], 0, 1e-9);
  // The eight outputs are x, y pairs, so 4 and 5 are the corner opposite the origin. With no turn
  // or shift the corners stay at the frame size.
  EXPECT_NEAR(c[4], 720, 1e-9);
  EXPECT_NEAR(c[5], 486, 1e-9);
}

TEST(FrameProjection, InversionAndSingularMatrices) {
  const Proj3 m{{2, 1, 0}, {0, 1, 3}, {1, 0, 1}};
  Proj3 inv, product;
  ASSERT_TRUE(Proj_Invert3(inv, m));
  Proj_Multiply3(product, m, inv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(product[i][j], i == j ? 1 : 0, 1e-12);
  // The second row is twice the first, so there is no inverse. The output then becomes the
  // identity instead of keeping the earlier inverse.
  const Proj3 singular{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
  EXPECT_FALSE(Proj_Invert3(inv, singular));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(inv[i][j], i == j ? 1 : 0);
  double** table = Proj_AllocDoubles(3, 4);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[2][3], 0);
  // The table is reached through row pointers, so freeing it needs the row count used to allocate
  // it.
  Proj_FreeTable(table, 3);
  EXPECT_EQ(Proj_AllocInts(-1, 4), nullptr);
}

TEST(ProfileTimers, FormatsAndTimesOnTheClockSeam) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // INT64_MIN has no positive counterpart in 64 bits, so the formatter can't simply negate it. Its
  // text is the longest, 26 characters and a closing zero.
  for (const Case& c : {Case{1234567, "1,234,567"}, Case{-1000, "-1,000"}, Case{999, "999"}, Case{0, "0"},
                        Case{INT64_MIN, "-9,223,372,036,854,775,808"}, Case{INT64_MAX, "9,223,372,036,854,775,807"}}) {
    char text[32];
    Prof_FormatTicks(c.value, text);
    EXPECT_STREQ(text, c.text);
  }
  VirtualClock clock(1000);
  ScopedClock scoped(&clock);
  FILE* log = std::tmpfile();
  FILE* previous = Engine_SetDebugLog(log);
  CGProfileTimer t;
  t.Init("draw");
  for (int ticks : {10, 30, 20}) {
    t.Start();
    clock.Advance(ticks);
    t.Stop();
  }
  EXPECT_EQ(t.total, 60u);
  EXPECT_EQ(t.minimum, 10u);
  t.Stop();  // inactive: the error line, and the time since the last start
  // The stray stop adds the last 20 ticks again: 60 + 20 = 80 over 4 runs, hence the average of 20
  // in the report.
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(t.total, 80u);
  EXPECT_EQ(t.minimum, 10u);
  EXPECT_EQ(t.maximum, 30u);
  t.Report();
  Engine_SetDebugLog(previous);
  std::rewind(log);
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, log);
  std::fclose(log);
  const std::string text(buf, n);
  EXPECT_NE(text.find("ERROR - Stopping inactive (draw)\n"), std::string::npos);
  EXPECT_NE(text.find("draw (80 clocks) Avg of 4 = (20)\n"), std::string::npos);
}

TEST(PlaneGeometry, PointsLinesAndSides) {
  Geom2Point p = Geom2_PointToward({0, 0}, {10, 0}, 3);
  EXPECT_FLOAT_EQ(p.x, 3);
  p = Geom2_PointPast({0, 0}, {10, 0}, 3);
  EXPECT_FLOAT_EQ(p.x, 13);
  float x = 1, y = 0;
  Geom2_Rotate(&x, &y, 90);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, 1, 1e-6);
  int side = -1;
  EXPECT_FLOAT_EQ(Geom2_LineDistance({5, -2}, {0, 0}, {10, 0}, &side), 2);
  // The distance has no sign, so the side flag tells the two half planes apart: 1 for negative y
  // on a line running along x, and 0 for positive y.
  EXPECT_EQ(side, 1);
  EXPECT_FLOAT_EQ(Geom2_LineDistance({5, 2}, {0, 0}, {10, 0}, &side), 2);
  EXPECT_EQ(side, 0);
  // A line of zero length has no direction, so its own point is returned.
  const Geom2Point foot = Geom2_FootOnLine({5, 5}, {1, 1}, {1, 1});
  EXPECT_FLOAT_EQ(foot.x, 1);
  EXPECT_FLOAT_EQ(foot.y, 1);
  const Geom2Point perp = Geom2_PerpLeft({2, 2}, {2, 2}, 3);
  EXPECT_TRUE(std::isfinite(perp.x) && std::isfinite(perp.y));
  float quad[8];
  Geom2_RectOnSegment({0, 0}, {10, 0}, 4, quad);
  EXPECT_FLOAT_EQ(quad[0], 10);
  EXPECT_NEAR(quad[6], 4, 1e-5);  // r1 = a moved 4 to the left of a→c (y down: +y)
}

}  // namespace
