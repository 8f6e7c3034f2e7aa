// OutlinePoints: one outline as points in raster units (y down), each with a
// contour-start flag, the bounds of the points and three reference points
// kept behind them. Filled point by point or from a GGO_NATIVE buffer
// (polygon headers, line and quadratic-spline records in 16.16 FIXED, y up);
// Clear starts the next outline. The point list stops growing at
// kOutlineMaxPoints and then reports overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/UninitializedAllocator.h"

constexpr size_t kOutlineMaxPoints = size_t{1} << 21;

struct OutlinePoint {
  double x, y;
  int32_t start;
};

// Growing the point list leaves the new points unset, as the flattening
// writes them next.
using OutlinePointList = std::vector<OutlinePoint, UninitializedAllocator<OutlinePoint>>;

class OutlinePoints {
 public:
  // Empties the list; the minima start at minStart, the maxima at maxStart.
  void Clear(double minStart, double maxStart);
  // 0 turns slanting off.
  void SetSlantFactor(double factor) { slant_ = factor; }
  // Stores (x + y × slant, −y) and widens the bounds.
  void AddPoint(double x, double y, bool contourStart) {
    if (points.size() >= kOutlineMaxPoints) {
      overflow = true;
      return;
    }
    const double py = -y;
    const double px = slant_ != 0 ? x + py * slant_ : x;
    points.push_back({px, py, contourStart ? 1 : 0});
    if (px < minX) minX = px;
    if (px > maxX) maxX = px;
    if (py < minY) minY = py;
    if (py > maxY) maxY = py;
  }
  // Walks the records of a GGO_NATIVE buffer; coordinates times (scaleX,
  // scaleY). Quadratic splines are flattened into max(2, floor(length / 4))
  // points at t = j / (k − 1), or with t summed in steps when `summedT`; cubic
  // records are skipped; a contour not ending on its start is closed. A
  // record that does not fit the buffer ends the walk.
  void AddNative(const uint8_t* data, size_t size, double scaleX, double scaleY, bool summedT);
  // (smallest x, 0), (middle, 0), (largest x, 0) after the points.
  void AppendReferences();
  void RecomputeBounds(double minStart, double maxStart);

  OutlinePointList points;
  OutlinePoint refs[3]{};
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool overflow = false;

 private:
  void Flatten(double ax, double ay, double bx, double by, double cx, double cy, bool summedT);
  double slant_ = 0;
};

// Moves n points by (dx, dy) and widens the bounds to take them in, each
// bound as std::min / std::max with the bound first picks (the scalar twin).
void Outline_MovePoints(OutlinePoint* points, int32_t n, double dx, double dy, double* minX, double* maxX,
                        double* minY, double* maxY);
void Outline_MovePointsScalar(OutlinePoint* points, int32_t n, double dx, double dy, double* minX, double* maxX,
                              double* minY, double* maxY);
// Widens the bounds to take in n points, each bound picking the point only
// when it lies strictly beyond (the scalar twin).
void Outline_WidenBounds(const OutlinePoint* points, size_t n, double* minX, double* maxX, double* minY, double* maxY);
void Outline_WidenBoundsScalar(const OutlinePoint* points, size_t n, double* minX, double* maxX, double* minY,
                               double* maxY);
