/*
 * Solves for the coefficients that carry the unit square onto four corners, then maps single
 * points with one division each; a record must be built before either mapping function reads it.
 */
#include "titleengine/graphics/SquareToQuad.h"

void Warp_BuildSquareToQuad(double x0, double x1, double x2, double x3, double y0, double y1, double y2, double y3,
                            SquareToQuadRecord* out) {
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  double a, b, c, d, e, f, g, h;
  // Both sums vanish when the corners form a parallelogram, so the map is affine and x2 - x1
  // equals x3 - x0.
  if (sx == 0.0 && sy == 0.0) {
    a = x1 - x0;
    b = x2 - x1;
    c = x0;
    d = y1 - y0;
    e = y2 - y1;
    f = y0;
    g = h = 0.0;
  } else {
    // Corners (0,0), (2,0), (1,1), (0,1) give sx = -1, sy = 0, g = 0, h = 1, a = 2, e = 2; point
    // (1,1) gets r = 1/2 and lands on (1,1).
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double inv = 1.0 / (dx1 * dy2 - dx2 * dy1);
    g = (sx * dy2 - sy * dx2) * inv;
    h = (sy * dx1 - sx * dy1) * inv;
    a = x1 - x0 + g * x1;
    b = x3 - x0 + h * x3;
    c = x0;
    d = y1 - y0 + g * y1;
    e = y3 - y0 + h * y3;
    f = y0;
  }
  double* m = out->m;
  m[0] = a;
  m[1] = d;
  m[2] = g;
  m[3] = b;
  m[4] = e;
  m[5] = h;
  m[6] = c;
  m[7] = f;
  m[8] = 1.0;
}

void Warp_MapSquarePointF(float u, float v, const SquareToQuadRecord* record, float* x, float* y) {
  const double* m = record->m;
  const float r = static_cast<float>(1.0 / (m[2] * u + m[5] * v + 1.0));
  *x = static_cast<float>((m[0] * u + m[3] * v + m[6]) * r);
  *y = static_cast<float>((m[1] * u + m[4] * v + m[7]) * r);
}

void Warp_MapSquarePoint(double u, double v, const SquareToQuadRecord* record, double* x, double* y) {
  const double* m = record->m;
  const double r = 1.0 / (m[2] * u + m[5] * v + 1.0);
  *x = (m[0] * u + m[3] * v + m[6]) * r;
  *y = (m[1] * u + m[4] * v + m[7]) * r;
}
