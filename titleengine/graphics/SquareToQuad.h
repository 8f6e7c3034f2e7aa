// The forward projective mapping of the unit square onto a quad: corner 0
// for (0, 0), 1 for (1, 0), 2 for (1, 1), 3 for (0, 1). The record is nine
// doubles a, d, g, b, e, h, c, f, 1.0 (rows (a, d, g), (b, e, h), (c, f, 1)
// for row vectors (u, v, 1)). Stateless.
#pragma once

struct SquareToQuadRecord {
  double m[9];
};

void Warp_BuildSquareToQuad(double x0, double x1, double x2, double x3, double y0, double y1, double y2, double y3,
                            SquareToQuadRecord* out);
// x = (a u + b v + c) r, y = (d u + e v + f) r with r = 1 / (g u + h v + 1)
// in single precision.
void Warp_MapSquarePointF(float u, float v, const SquareToQuadRecord* record, float* x, float* y);
void Warp_MapSquarePoint(double u, double v, const SquareToQuadRecord* record, double* x, double* y);
