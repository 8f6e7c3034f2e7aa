/*
 * Computes on points, lines and four-cornered quads, keeping no state between calls. The edge
 * moves take corners 0 and 1 as the top, 3 and 2 as the bottom, 0 and 3 as the left and 1 and 2 as
 * the right, so on screen the corners run clockwise from the top left. The containment test relies
 * on that order, and the overlap test builds on it. Two blur-kernel builders and a plain heap pair
 * complete the set.
 */
#include "titleengine/graphics/CGGeom.h"

#include <cmath>
#include <cstdlib>

namespace CGGeom {

double Distance(double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

double PointDistance(double x1, double y1, double x2, double y2) { return Distance(x1, y1, x2, y2); }

double AngleOf(double x1, double y1, double x2, double y2) {
  const double d = Distance(x1, y1, x2, y2);
  if (d < 0.00001) return 0;
  const double dx = x2 - x1, dy = y2 - y1;
  // asin covers only -90 to 90, so the left half is mirrored and negative angles on the right are
  // raised by 360. From (0, 0) to (-1, -1) a is -45 and the result 225.
  const double a = std::asin(dy / d) / kGeomDegToRad;
  if (dx < 0) return 180 - a;
  if (dy < 0) return 360 + a;
  return a;
}

double DistanceToLine(double x1, double y1, double x2, double y2, double px, double py) {
  const double dx = x2 - x1, dy = y2 - y1;
  if (dx <= -0.001 || dx >= 0.001) {
    const double k = dy / dx;
    return std::fabs(py - k * px - (y2 - x2 * k)) / std::sqrt(k * k + 1);
  }
  return std::fabs(px - x1);
}

// s is a distance from the first point, not a fraction, and is not clamped: (0, 0) to (10, 0) with
// s 3 gives (3, 0).
void PointAlongLine(double x1, double y1, double x2, double y2, double s, double* ox, double* oy) {
  double d = Distance(x1, y1, x2, y2);
  if (d == 0) d = 1;
  *ox = x1 + (x2 - x1) * s / d;
  *oy = y1 + (y2 - y1) * s / d;
}

void ExtendLine(double x1, double y1, double x2, double y2, double s, double* ox, double* oy) {
  double d = Distance(x1, y1, x2, y2);
  if (d == 0) d = 1;
  *ox = x1 + (x2 - x1) * (s + d) / d;
  *oy = y1 + (y2 - y1) * (s + d) / d;
}

namespace {
// Turning the vector keeps its length, so d still scales it. For (0, 0) to (10, 0) an angle of 90
// gives (0, s), below the line, and 270 gives (0, -s).
void OffsetPerpendicular(double x1, double y1, double x2, double y2, double s, double angle, double* ox, double* oy) {
  double vx = x2 - x1, vy = y2 - y1;
  RotateVector(&vx, &vy, angle);
  double d = Distance(x1, y1, x2, y2);
  if (d == 0) d = 1;
  *ox = x1 + vx * s / d;
  *oy = y1 + vy * s / d;
}
}  // namespace

void OffsetPerpendicular90(double x1, double y1, double x2, double y2, double s, double* ox, double* oy) {
  OffsetPerpendicular(x1, y1, x2, y2, s, 90, ox, oy);
}
void OffsetPerpendicular270(double x1, double y1, double x2, double y2, double s, double* ox, double* oy) {
  OffsetPerpendicular(x1, y1, x2, y2, s, 270, ox, oy);
}

// Reflects point 2 through the midpoint of 1 and 3: (0, 0), (4, 0), (4, 3) give (0, 3).
void ParallelogramCorner(double x1, double y1, double x2, double y2, double x3, double y3, double* ox, double* oy) {
  *ox = x2 + 2 * ((x1 + x3) / 2 - x2);
  *oy = y2 + 2 * ((y1 + y3) / 2 - y2);
}

void RotateVector(double* x, double* y, double angle) {
  const double t = angle * kGeomDegToRad;
  const double c = std::cos(t), s = std::sin(t);
  const double nx = *x * c - *y * s;
  const double ny = *x * s + *y * c;
  *x = nx;
  *y = ny;
}

void RotatePoint(double* x, double* y, double cx, double cy, double angle) {
  double dx = *x - cx, dy = *y - cy;
  RotateVector(&dx, &dy, angle);
  *x = dx + cx;
  *y = dy + cy;
}

void RotateQuad(double angle, CGQuad* q, double cx, double cy) {
  for (int i = 0; i < 4; ++i) RotatePoint(&q->x()[i], &q->y()[i], cx, cy, angle);
  RotatePoint(&q->pivotX(), &q->pivotY(), cx, cy, angle);
  RotatePoint(&q->centreX(), &q->centreY(), cx, cy, angle);
}

CGQuad* OffsetQuad(CGQuad* q, double dx, double dy) {
  for (int i = 0; i < 4; ++i) {
    q->x()[i] += dx;
    q->y()[i] += dy;
  }
  q->centreX() += dx;
  q->centreY() += dy;
  return q;
}

void QuadMinCorner(const CGQuad* q, double* minX, double* minY) {
  double mx = 999999.0, my = 999999.0;
  for (int i = 0; i < 4; ++i) {
    if (q->x()[i] < mx) mx = q->x()[i];
    if (q->y()[i] < my) my = q->y()[i];
  }
  *minX = mx;
  *minY = my;
}

void NormaliseQuad(CGQuad* q) {
  double mx, my;
  QuadMinCorner(q, &mx, &my);
  // Shifting by whole pixels keeps the fraction: a least x of 12.75 becomes 0.75, and so does
  // -0.25.
  const double fx = std::floor(mx), fy = std::floor(my);
  for (int i = 0; i < 4; ++i) {
    q->x()[i] -= fx;
    q->y()[i] -= fy;
  }
  q->centreX() -= fx;
  q->centreY() -= fy;
}

void SetCentreFromBottomEdge(CGQuad* q) {
  q->centreX() = (q->x()[3] + q->x()[2]) / 2;
  q->centreY() = 0;
}

int QuadsEqual(const CGQuad* a, const CGQuad* b, double tolerance) {
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a->x()[i] - b->x()[i]) > tolerance || std::fabs(a->y()[i] - b->y()[i]) > tolerance) return 0;
  return 1;
}

void AdjustBound(double*) {}

// Turns the edge onto the positive x axis and reads the side from the sign of y. For the edge (10,
// 0) to (10, 10) the rotation is -90: the point (12, 5) lands at y = -2, outside, and (8, 5) at 2,
// inside.
int IsOutsideEdge(double x1, double y1, double x2, double y2, double px, double py) {
  double ux, uy;
  PointAlongLine(0, 0, x2 - x1, y2 - y1, 1, &ux, &uy);
  if (x1 == x2 && y1 == y2) ux = uy = 0;
  const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, ux))) / kGeomDegToRad;
  const double rotation = uy < 0 ? a : -a;
  double x = px - x1, y = py - y1;
  RotateVector(&x, &y, rotation);
  RotateVector(&ux, &uy, rotation);
  return y < 0 ? 1 : 0;
}

// Inside means outside none of the edges, which needs a convex quad with clockwise corners.
int PointInQuad(double px, double py, const CGQuad* q) {
  const double* x = q->x();
  const double* y = q->y();
  if (x[0] == x[2] || y[0] == y[2]) return 0;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    if (IsOutsideEdge(x[i], y[i], x[j], y[j], px, py)) return 0;
  }
  return 1;
}

// ua and ub are positions along the two segments, and both must lie in 0 to 1 for a hit. The
// output point is written even on a miss, as the crossing of the extended lines.
int SegmentsIntersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                      double* ox, double* oy) {
  const double dx1 = x2 - x1, dy1 = y2 - y1;
  double den = dy1 * (x3 - x4) - dx1 * (y3 - y4);
  if (den == 0) den = static_cast<double>(1e-8f);
  const double ua = ((y3 - y4) * (x1 - x3) - (x3 - x4) * (y1 - y3)) / den;
  const double ub = (dx1 * (y1 - y3) - dy1 * (x1 - x3)) / den;
  *ox = x1 + ua * dx1;
  *oy = y1 + ua * dy1;
  return ua >= 0 && ua <= 1 && ub >= 0 && ub <= 1 ? 1 : 0;
}

// Corners catch a quad lying within the other, where no edges cross; edge pairs catch two crossed
// bars, where no corner is inside.
int QuadsOverlap(const CGQuad* a, const CGQuad* b) {
  for (int i = 0; i < 4; ++i) {
    if (PointInQuad(a->x()[i], a->y()[i], b)) return 1;
    if (PointInQuad(b->x()[i], b->y()[i], a)) return 1;
  }
  for (int j = 0; j < 4; ++j) {
    const int j2 = (j + 1) % 4;
    for (int k = 0; k < 4; ++k) {
      const int k2 = (k + 1) % 4;
      double ix, iy;
      if (SegmentsIntersect(a->x()[j], a->y()[j], a->x()[j2], a->y()[j2], b->x()[k], b->y()[k], b->x()[k2],
                            b->y()[k2], &ix, &iy))
        return 1;
    }
  }
  return 0;
}

void MoveTopEdge(CGQuad* q, double d) {
  if (d == 0) return;
  double* y = q->y();
  y[0] += d;
  y[1] += d;
  // The top stops at the bottom edge: top 10, bottom 30 and d 25 give 30 and no height.
  if (y[0] >= y[3]) y[0] = y[1] = y[3];
}

void MoveBottomEdge(CGQuad* q, double d) {
  if (d == 0) return;
  double* y = q->y();
  y[2] += d;
  y[3] += d;
  if (y[3] <= y[0]) {
    y[3] = y[0];
    y[2] = y[1];
  }
}

void MoveLeftEdge(CGQuad* q, double d) {
  if (d == 0) return;
  double* x = q->x();
  x[0] += d;
  x[3] += d;
  if (x[0] >= x[1]) x[0] = x[3] = x[1];
}

void MoveRightEdge(CGQuad* q, double d) {
  if (d == 0) return;
  double* x = q->x();
  x[1] += d;
  x[2] += d;
  if (x[1] <= x[0]) x[1] = x[2] = x[0];
}

// Keeps the bottom corners and the directions of both sides. With the bottom at y 100 and upright
// sides, a point at y 40 gives s = 60 and puts the top at 40.
void StretchQuadToPoint(CGQuad* q, double px, double py) {
  double* x = q->x();
  double* y = q->y();
  const double s = DistanceToLine(x[3], y[3], x[2], y[2], px, py);
  double nx0, ny0, nx1, ny1;
  PointAlongLine(x[3], y[3], x[0], y[0], s, &nx0, &ny0);
  PointAlongLine(x[2], y[2], x[1], y[1], s, &nx1, &ny1);
  x[0] = nx0;
  y[0] = ny0;
  x[1] = nx1;
  y[1] = ny1;
}

// taps needs room for 2n - 1 values, and sigma must not be 0. The centre is 16 and nothing is
// normalised: radius 2 and sigma 1 give n = 2 and the taps 10, 16, 10.
void BuildGaussianKernel(double radius, double sigma, int32_t* taps, int32_t* count) {
  int n = static_cast<int>(std::floor(radius + 0.999));
  if (n < 2) n = 2;
  for (int i = 0; i < n; ++i) {
    const double x = i * (2.0 / n);
    const double w = std::exp(-(x * x) / (2 * sigma * sigma));
    int t = static_cast<int>(std::floor(w * 16 + 0.5));
    if (t < 0) t = 0;
    taps[n - 1 - i] = t;
    taps[n - 1 + i] = t;
  }
  if (count) *count = 2 * n - 1;
}

// Fills from both ends towards the middle: n = 5 has a step of 16 and gives 16, 32, 48, 32, 16.
// For even n the middle pair is written twice, so 4 gives 16, 48, 48, 16.
int32_t BuildTriangleKernel(int32_t* taps, int32_t n) {
  if (n < 2 || !taps) return 0;
  const double step = 32.0 / (n / 2);
  double acc = 0.0;
  for (int i = 0; i <= n / 2; ++i) {
    acc += step;
    const int32_t v = static_cast<int32_t>(acc);
    if (i < n) taps[i] = v;
    if (n - 1 - i >= 0) taps[n - 1 - i] = v;
  }
  return n;
}

}  // namespace CGGeom

// A negative size is refused, as the cast would turn it into a huge one.
void* Mem_HeapAlloc(int32_t size) { return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size)); }
void Mem_HeapFree(void* block) { std::free(block); }
