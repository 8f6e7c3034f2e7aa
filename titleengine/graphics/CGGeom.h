// CGGeom: the stateless plane geometry of quads: distances, angles in degrees
// (radians = degrees × 0.01745329277778), rotation, bounds, normalising,
// containment and overlap, resize-tool edge moves and blur kernels. All in
// doubles, page pixels, y down.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGQuad.h"

constexpr double kGeomDegToRad = 0.01745329277778;

namespace CGGeom {

double Distance(double x1, double y1, double x2, double y2);
double PointDistance(double x1, double y1, double x2, double y2);
double AngleOf(double x1, double y1, double x2, double y2);
// Lines within 0.001 of vertical: |px - x1|.
double DistanceToLine(double x1, double y1, double x2, double y2, double px, double py);

void PointAlongLine(double x1, double y1, double x2, double y2, double s, double* ox, double* oy);
void ExtendLine(double x1, double y1, double x2, double y2, double s, double* ox, double* oy);
// A zero-length segment counts as length 1.
void OffsetPerpendicular90(double x1, double y1, double x2, double y2, double s, double* ox, double* oy);
void OffsetPerpendicular270(double x1, double y1, double x2, double y2, double s, double* ox, double* oy);
void ParallelogramCorner(double x1, double y1, double x2, double y2, double x3, double y3, double* ox, double* oy);

void RotateVector(double* x, double* y, double angle);
void RotatePoint(double* x, double* y, double cx, double cy, double angle);
void RotateQuad(double angle, CGQuad* quad, double cx, double cy);

CGQuad* OffsetQuad(CGQuad* quad, double dx, double dy);
void QuadMinCorner(const CGQuad* quad, double* minX, double* minY);
void NormaliseQuad(CGQuad* quad);
void SetCentreFromBottomEdge(CGQuad* quad);
int QuadsEqual(const CGQuad* a, const CGQuad* b, double tolerance);
void AdjustBound(double* value);

int IsOutsideEdge(double x1, double y1, double x2, double y2, double px, double py);
int PointInQuad(double px, double py, const CGQuad* quad);
int SegmentsIntersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                      double* ox, double* oy);
int QuadsOverlap(const CGQuad* a, const CGQuad* b);

void MoveTopEdge(CGQuad* quad, double d);
void MoveBottomEdge(CGQuad* quad, double d);
void MoveLeftEdge(CGQuad* quad, double d);
void MoveRightEdge(CGQuad* quad, double d);
void StretchQuadToPoint(CGQuad* quad, double px, double py);

// Writes 2n - 1 taps (n = floor(radius + 0.999), at least 2) and the count.
void BuildGaussianKernel(double radius, double sigma, int32_t* taps, int32_t* count);
// n taps; n below 2 writes nothing. Returns the taps written.
int32_t BuildTriangleKernel(int32_t* taps, int32_t n);

}  // namespace CGGeom

// Plain heap blocks outside the tracked allocator.
void* Mem_HeapAlloc(int32_t size);
void Mem_HeapFree(void* block);
