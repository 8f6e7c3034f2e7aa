// CGQuad: a four-cornered figure of 24 doubles (corners clockwise from the
// top left: x at 0-3, y at 5-8, pivot at 18-19, centre at 21-22; the other
// doubles belong to other users). Copied and compared as plain bytes.
#pragma once

struct CGQuad {
  double v[24];

  double* x() { return v; }
  double* y() { return v + 5; }
  const double* x() const { return v; }
  const double* y() const { return v + 5; }
  double& pivotX() { return v[18]; }
  double& pivotY() { return v[19]; }
  double& centreX() { return v[21]; }
  double& centreY() { return v[22]; }
};
static_assert(sizeof(CGQuad) == 192);
