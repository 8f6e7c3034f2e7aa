// CGWarp: projective warps of a 32-bit bitmap, taken as the unit square
// (corner k to target corner k), onto a quad. The destination is walked row
// by row; the inverse mapping gives each pixel's source position in 1/256
// pixel (exact every 4th pixel, halved between) and the source is sampled
// bilinearly (a border sample within one pixel of the edge) or nearest.
// Stateless: each call builds and frees its own tables on the caller's
// thread. Targets of no area, or with non-finite corners, give no bitmap.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGBitmap.h"

class CGWarp {
 public:
  // A new "Persp" bitmap over the target's pixel bounds (Lf, Tf) .. (Rc, Bc),
  // or null. band 1: the band warp, 0: the same with nearest sampling.
  // Hands out Lf and Tf when asked.
  CGBitmap* Perspective(const CGBitmap* source, double sourceWidth, double sourceHeight, double x0, double y0,
                        double x1, double y1, double x2, double y2, double x3, double y3, int32_t band,
                        int32_t fieldMode, int32_t* left = nullptr, int32_t* top = nullptr);
  // The span form: 16.16 positions exact every 32nd pixel, nearest
  // sampling, whole spans of 32 only (the last width mod 32 columns are left).
  int QuadToBitmapSpans(const CGBitmap* source, int32_t sourceWidth, int32_t sourceHeight, const double cornerX[4],
                        const double cornerY[4], int32_t width, int32_t height, double scale, int32_t columnOffset,
                        int32_t rowOffset, CGBitmap* destination, int32_t fieldMode);
  // The source as a card turned, moved and seen through the frame
  // projection, warped onto its projected outline ("Persp" over its bounds);
  // the handle point is handed out relative to those bounds.
  CGBitmap* Rotate(const CGBitmap* source, double handleX, double handleY, double rotX, double rotY, double rotZ,
                   double locX, double locY, double locZ, double size, double eye, double unused1, double unused2,
                   double* outHandleX, double* outHandleY, int32_t band, int32_t fieldMode);
  // Corners normalised to the destination size; field mode 0 even rows, 1
  // odd rows, other every row. 0 when nothing could be drawn.
  int QuadToBitmap(const CGBitmap* source, int32_t sourceWidth, int32_t sourceHeight, const double cornerX[4],
                   const double cornerY[4], int32_t width, int32_t height, double scale, int32_t columnOffset,
                   int32_t rowOffset, CGBitmap* destination, int32_t fieldMode, int32_t interpolate);
};

// x' = A u + B v + C, y' = D u + E v + F, w = G u + H v + I (A to F in
// 1/256): the inverse of the unit square's mapping onto the quad; false
// when it has no finite solution.
struct WarpInverse {
  double m[9];
};
bool Warp_BuildInverse(const double* x, const double* y, WarpInverse* out);
// floor(v) in 64 bits, clamped far outside any source (NaN counts as far below).
int64_t Warp_FloorPosition(double v);
// The rotation warp on a work channel: a new channel "PRM" of the projected
// bounds (its number, or -1). Without interpolation nothing is sampled and
// the rows' first and last source positions go to the debug log.
int32_t Warp_RotateChannel(int32_t channel, double handleX, double handleY, double rotX, double rotY, double rotZ,
                           double locX, double locY, double locZ, double size, double eye, double* outHandleX,
                           double* outHandleY, int32_t interpolate);

// One pixel of the border sample and the interior bilinear sample, from the
// four neighbours (0 for outside) and the 8-bit fractions.
uint32_t Warp_BorderSample(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, int32_t fx, int32_t fy);
uint32_t Warp_BilinearSample(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, int32_t fx, int32_t fy);
// The SSE2 form the warps use, bit for bit with the scalar one.
uint32_t Warp_BilinearSampleSse2(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, int32_t fx, int32_t fy);
// Four interior pixels at once (SSE2), bit for bit with Warp_BilinearSample:
// pixel k from the two-pixel runs top[k] and bottom[k] and its fractions.
void Warp_BilinearFourSse2(const uint32_t* const top[4], const uint32_t* const bottom[4], const int32_t fx[4],
                           const int32_t fy[4], uint32_t* out);
