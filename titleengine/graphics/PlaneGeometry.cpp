/*
 * Rotates points, places points along or across segments, builds quads from them and measures
 * distance to a line. The quad builders are composed from the point helpers, and the perpendicular
 * ones go through Perp and Geom2_Rotate. The float and double rotations each remember the sine and
 * cosine of their last angle in file-wide variables, so calls from several threads at once would
 * disturb each other.
 */
#include "titleengine/graphics/PlaneGeometry.h"

#include <cmath>

namespace {
constexpr double kDeg = 0.01745329277778;

struct FloatCache {
  // Sine 0 and cosine 1 do not belong to this start angle; it is a marker that makes a first call
  // with a different angle fill the cache.
  float angle = -9999.0f, sine = 0, cosine = 1;
};
struct DoubleCache {
  double angle = -9999.0, sine = 0, cosine = 1;
};
FloatCache g_floatCache;
DoubleCache g_doubleCache;

void Fill(float quad[8], Geom2Point p0, Geom2Point p1, Geom2Point p2, Geom2Point p3) {
  quad[0] = p0.x;
  quad[1] = p1.x;
  quad[2] = p2.x;
  quad[3] = p3.x;
  quad[4] = p0.y;
  quad[5] = p1.y;
  quad[6] = p2.y;
  quad[7] = p3.y;
}

// Rotates the vector from a to c and scales it to length t. The length may be taken before the
// rotation because rotating keeps it. From (0, 0) to (10, 0) with t 5 and 90 degrees the result is
// about (0, 5); equal points give a.
Geom2Point Perp(Geom2Point a, Geom2Point c, float t, float angle) {
  float vx = c.x - a.x, vy = c.y - a.y;
  float len = std::sqrt(vx * vx + vy * vy);
  if (len == 0) len = 1;
  Geom2_Rotate(&vx, &vy, angle);
  return {a.x + vx * t / len, a.y + vy * t / len};
}
}  // namespace

// After the rotation x is divided by d and y multiplied by it, so (4, 4) with d 2 becomes (2, 8);
// d must not be 0.
void Geom2_RotateScale(double x, double y, double angle, double d, double* ox, double* oy) {
  const double c = std::cos(angle * kDeg), s = std::sin(angle * kDeg);
  *ox = (x * c - y * s) / d;
  *oy = (x * s + y * c) * d;
}

void Geom2_Rotate(float* x, float* y, float angle) {
  if (angle != g_floatCache.angle) {
    g_floatCache.angle = angle;
    g_floatCache.sine = static_cast<float>(std::sin(angle * kDeg));
    g_floatCache.cosine = static_cast<float>(std::cos(angle * kDeg));
  }
  // Both results are formed before either is stored, since each needs the old x and y.
  const float nx = *x * g_floatCache.cosine - *y * g_floatCache.sine;
  const float ny = *x * g_floatCache.sine + *y * g_floatCache.cosine;
  *x = nx;
  *y = ny;
}

void Geom2_RotateAbout(float* x, float* y, float cx, float cy, float angle) {
  float dx = *x - cx, dy = *y - cy;
  Geom2_Rotate(&dx, &dy, angle);
  *x = dx + cx;
  *y = dy + cy;
}

double* Geom2_RotateAboutDouble(double* x, double* y, double cx, double cy, double angle) {
  if (angle != g_doubleCache.angle) {
    g_doubleCache.angle = angle;
    g_doubleCache.sine = std::sin(angle * kDeg);
    g_doubleCache.cosine = std::cos(angle * kDeg);
  }
  const double dx = *x - cx, dy = *y - cy;
  *x = dx * g_doubleCache.cosine - dy * g_doubleCache.sine + cx;
  *y = dx * g_doubleCache.sine + dy * g_doubleCache.cosine + cy;
  return x;
}

float Geom2_Distance(Geom2Point a, Geom2Point b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

double Geom2_DistanceDouble(Geom2Point a, Geom2Point b) {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Goes t beyond c: from (0, 0) to (10, 0) with t 5 the result is (15, 0).
Geom2Point Geom2_PointPast(Geom2Point a, Geom2Point c, float t) {
  float e = Geom2_Distance(a, c);
  if (e == 0) e = 1;
  return {a.x + (c.x - a.x) * (t + e) / e, a.y + (c.y - a.y) * (t + e) / e};
}

// t is not limited to the segment: a t above the distance passes c, and a negative one goes
// backwards from a.
Geom2Point Geom2_PointToward(Geom2Point a, Geom2Point c, float t) {
  float e = Geom2_Distance(a, c);
  if (e == 0) e = 1;
  return {a.x + (c.x - a.x) * t / e, a.y + (c.y - a.y) * t / e};
}

// Mirrors c through the middle of a and e, giving the fourth corner of a parallelogram: c (0, 0),
// a (4, 0), e (0, 3) give (4, 3).
Geom2Point Geom2_OppositeCorner(Geom2Point a, Geom2Point c, Geom2Point e) {
  return {2 * ((a.x + e.x) / 2) - c.x, 2 * ((a.y + e.y) / 2) - c.y};
}

Geom2Point Geom2_PerpLeft(Geom2Point a, Geom2Point c, float t) { return Perp(a, c, t, 90); }
Geom2Point Geom2_PerpRight(Geom2Point a, Geom2Point c, float t) { return Perp(a, c, t, 270); }

void Geom2_SquareOnMiddle(Geom2Point a, Geom2Point c, float size, float quad[8]) {
  const Geom2Point mid{(a.x + c.x) / 2, (a.y + c.y) / 2};
  const Geom2Point q1 = Geom2_PointToward(mid, c, size / 2);
  const Geom2Point q2 = Geom2_PointToward(mid, a, size / 2);
  const Geom2Point r2 = Geom2_PerpLeft(q2, q1, size);
  // The direction runs from q1 to c, so q1 must fall short of c; size therefore has to be less
  // than the segment length.
  const Geom2Point r1 = Geom2_PerpLeft(q1, c, size);
  Fill(quad, q1, r1, r2, q2);
}

void Geom2_RectOnSegment(Geom2Point a, Geom2Point c, float height, float quad[8]) {
  const Geom2Point r1 = Geom2_PerpLeft(a, c, height);
  // Seen from c back to a, right is the side that is left from a, so both corners land on the same
  // side.
  const Geom2Point r2 = Geom2_PerpRight(c, a, height);
  Fill(quad, c, r2, r1, a);
}

void Geom2_Rhombus(Geom2Point a, Geom2Point c, Geom2Point e, float length, float quad[8]) {
  const Geom2Point p1 = Geom2_PointToward(c, a, length);
  const Geom2Point p2 = Geom2_PointToward(c, e, length);
  const Geom2Point p3 = Geom2_OppositeCorner(p1, c, p2);
  Fill(quad, p1, c, p2, p3);
}

// Builds the square beyond c with one edge centred on it: a (0, 0), c (10, 0) and size 4 give x
// from 10 to 14 and y from −2 to 2.
void Geom2_SquareAcross(Geom2Point a, Geom2Point c, float size, float quad[8]) {
  const Geom2Point q1 = Geom2_PerpRight(c, a, size / 2);
  const Geom2Point q2 = Geom2_PerpLeft(c, a, size / 2);
  const Geom2Point r1 = Geom2_PerpLeft(q1, q2, size);
  const Geom2Point r2 = Geom2_PerpRight(q2, q1, size);
  Fill(quad, q1, r1, r2, q2);
}

Geom2Point Geom2_FootOnLine(Geom2Point p, Geom2Point c, Geom2Point e) {
  const float dx = e.x - c.x, dy = e.y - c.y;
  const float len2 = dx * dx + dy * dy;
  if (len2 == 0) return c;
  // l is the position along the line, 0 at c and 1 at e. It is not clamped, so the foot can lie
  // outside the segment.
  const float l = (dx * (p.x - c.x) + dy * (p.y - c.y)) / len2;
  return {c.x + dx * l, c.y + dy * l};
}

float Geom2_LineDistance(Geom2Point p, Geom2Point c, Geom2Point e, int* side) {
  const Geom2Point f = Geom2_FootOnLine(p, c, e);
  const float g = p.x - f.x, h = p.y - f.y;
  const float dx = e.x - c.x, dy = e.y - c.y;
  int flag = 0;
  // With y down, the flag is 1 for a point to the left of the direction from c to e. The sign of g
  // decides, except on a horizontal line, where the offset is vertical and h has to be used.
  if (dx > 0) {
    if (dy == 0) flag = h <= 0;
    else if (dy < 0) flag = g < 0;
    else flag = g >= 0;
  } else if (dx < 0) {
    if (dy == 0) flag = h >= 0;
    else if (dy < 0) flag = g <= 0;
    else flag = g >= 0;
  } else {
    flag = dy < 0 ? g <= 0 : g >= 0;
  }
  if (side) *side = flag;
  return std::sqrt(g * g + h * h);
}
