// The span warp (16.16 fixed point, nearest sampling), the rotation warp
// through the frame projection, and the rotation warp on work channels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "titleengine/graphics/CGWarp.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/FrameProjection.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

// Projects a rectangular card and its handle point through the frame projection and redraws the
// card turned, into a new bitmap or a new work channel. ProjectCard settles the target's size and
// the corners within it; the callers divide the corners by that size, so the inverse mapping works
// on a unit square, and then draw through it. The span form takes exact source positions once per
// 32 target pixels and walks straight between them, while the band and channel forms hand the
// drawing to QuadToBitmap. Proj_Build must run before Proj_MapPoint, which uses the projection it
// set up.
constexpr int32_t kSpan = 32;
// In 1/65,536 pixel this is 640 source pixels per span of 32, so one target pixel advances at most
// 20 source pixels in x or y.
constexpr int64_t kStepLimit = 0x2800000;

constexpr auto Fixed = Warp_FloorPosition;

// Held in 64 bits because a source 40,000 pixels wide already reaches 2,621,440,000 in these
// units, beyond a signed 32-bit value.
struct Point {
  int64_t x, y;
};

// The source positions of pixels 0, 32, 64, ... of one target row, in 1/65,536 pixel.
void SpanRowCoordinates(const WarpInverse& inv, int32_t row, int32_t height, int32_t columnOffset, int32_t width,
                        std::vector<Point>* out) {
  // Elements 0-2 give the x numerator, 3-5 the y numerator and 6-8 the divisor w, for u and v as
  // fractions of the target's width and height.
  const double* m = inv.m;
  const double v = static_cast<double>(row) / height, u0 = static_cast<double>(columnOffset) / width,
               du = 1.0 / width;
  double xp = m[0] * u0 + m[1] * v + m[2], yp = m[3] * u0 + m[4] * v + m[5], w = m[6] * u0 + m[7] * v + m[8];
  // Numerators and divisor are linear in u, so constant additions carry them 32 columns on; only
  // their quotient bends, which is why the division is repeated at each point.
  const double ix = kSpan * m[0] * du, iy = kSpan * m[3] * du, iw = kSpan * m[6] * du;
  // The division can be dropped only if w starts at 1 and also has no step along the row.
  const bool affine = w == 1.0 && m[6] * du == 0.0;
  for (Point& p : *out) {
    p = affine ? Point{Fixed(xp), Fixed(yp)} : Point{Fixed(xp / w), Fixed(yp / w)};
    xp += ix, yp += iy, w += iw;
  }
}

// Projects the w × h card and the handle, logging as the library does; the
// corners come back relative to their bounds, the bounds' size in w and h.
bool ProjectCard(double width, double height, double handleX, double handleY, double rotX, double rotY, double rotZ,
                 double locX, double locY, double locZ, double size, double eye, double x[4], double y[4],
                 double* outHandleX, double* outHandleY, double* boxW, double* boxH) {
  Proj_Build(0, 0, 0, 0, width, height, rotX, rotY, rotZ, locX, locY, locZ, eye, size);
  const double cx[5] = {0, width, width, 0, handleX}, cy[5] = {0, 0, height, height, handleY};
  double px[5], py[5];
  for (int i = 0; i < 5; ++i) Proj_MapPoint(cx[i], cy[i], &px[i], &py[i]);
  Engine_Log("-->New TransformTargets: \n%f %f \n%f %f \n %f %f \n%f %f\n", px[0], py[0], px[1], py[1], px[2], py[2],
             px[3], py[3]);
  double lf = 9999999, rc = -9999999, tf = 9999999, bc = -9999999;
  // Only the four corners set the bounds. The handle is mapped with them but may end up negative
  // or beyond the box.
  for (int k = 0; k < 4; ++k) {
    if (!std::isfinite(px[k]) || !std::isfinite(py[k])) return false;
    // Rounding outwards gives whole-pixel bounds that hold the corners: x from 10.3 to 50.6 gives
    // 10 and 51, a box 41 wide with corners at 0.3 and 40.6.
    lf = std::min(lf, std::floor(px[k]));
    rc = std::max(rc, std::ceil(px[k]));
    tf = std::min(tf, std::floor(py[k]));
    bc = std::max(bc, std::ceil(py[k]));
  }
  for (int k = 0; k < 4; ++k) {
    x[k] = px[k] - lf;
    y[k] = py[k] - tf;
    Engine_Log("minimized TargetX[%d] %f  TargetY[%d] %f\n", k, x[k], k, y[k]);
  }
  Engine_Log("NewHandleX = TargetX[4] %f - TargetMinCol %f -> %f\n", px[4], lf, px[4] - lf);
  Engine_Log("NewHandleY = TargetY[4] %f - TargetMinRow %f -> %f\n", py[4], tf, py[4] - tf);
  *outHandleX = px[4] - lf;
  *outHandleY = py[4] - tf;
  *boxW = rc - lf;
  *boxH = bc - tf;
  // The area is tested in floating point, so a huge projection is refused before the callers turn
  // the size into integers.
  return *boxW >= 1 && *boxH >= 1 && *boxW * *boxH <= static_cast<double>(kBitmapMaxPixels);
}

}  // namespace

int CGWarp::QuadToBitmapSpans(const CGBitmap* source, int32_t sourceWidth, int32_t sourceHeight,
                              const double cornerX[4], const double cornerY[4], int32_t width, int32_t height,
                              double scale, int32_t columnOffset, int32_t rowOffset, CGBitmap* destination,
                              int32_t fieldMode) {
  if (!source || !source->pixels || source->bytesPerPixel != 4 || !destination || !destination->pixels ||
      destination->bytesPerPixel != 4 || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0 ||
      sourceWidth > source->width || sourceHeight > source->height || width > destination->width ||
      height > destination->height)
    return 0;
  WarpInverse inv;
  if (!Warp_BuildInverse(cornerX, cornerY, &inv)) return 0;
  // The inverse gives source fractions times 256. A scale of 65,536 makes unit 256, which brings
  // positions to 1/65,536 pixel; the w row stays unscaled because it is the divisor.
  const double unit = scale / 256.0;
  for (int i = 0; i < 3; ++i) inv.m[i] *= sourceWidth * unit;
  for (int i = 3; i < 6; ++i) inv.m[i] *= sourceHeight * unit;
  // Each span needs its own start and the next span's start: a row of 96 pixels has 3 spans and
  // reads points 0 to 3.
  std::vector<Point> points(static_cast<size_t>(width / kSpan + 2));
  const int64_t sw = sourceWidth, sh = sourceHeight;
  const int64_t maxX = (sw - 1) * 65536, maxY = (sh - 1) * 65536;
  auto pixelAt = [&](int64_t x, int64_t y) {
    return reinterpret_cast<const uint32_t*>(source->pixels + (y >> 16) * source->pitch)[x >> 16];
  };
  // Mode 0 draws the even rows, mode 1 the odd rows and other values every row. Rows of the other
  // field keep what the destination held.
  const int32_t first = fieldMode == 0 ? 0 : fieldMode == 1 ? 1 : 0, step = fieldMode == 0 || fieldMode == 1 ? 2 : 1;
  // An odd-field row samples where the even row above it would: row 5 uses the position of row 4.
  const int32_t correction = fieldMode == 1 ? -1 : 0;
  for (int32_t r = first; r < height; r += step) {
    SpanRowCoordinates(inv, r + rowOffset + correction, height, columnOffset, width, &points);
    uint32_t* out = reinterpret_cast<uint32_t*>(destination->pixels + static_cast<int64_t>(r) * destination->pitch);
    for (int32_t s = 0; s < width / kSpan; ++s, out += kSpan) {
      const Point a = points[s], b = points[s + 1];
      // Shifting by 5 divides by the 32 pixels of the span: a distance of 2,097,152 becomes
      // 65,536, one source pixel per target pixel.
      const int64_t dx = std::clamp(b.x - a.x, -kStepLimit, kStepLimit) >> 5;
      const int64_t dy = std::clamp(b.y - a.y, -kStepLimit, kStepLimit) >> 5;
      const int64_t lx = a.x + 31 * dx, ly = a.y + 31 * dy;
      // The walk is straight, so if pixels 0 and 31 both lie inside the source, those between do
      // too and need no test of their own.
      if (a.x >= 0 && a.y >= 0 && a.x <= maxX && a.y <= maxY && lx >= 0 && ly >= 0 && lx <= maxX && ly <= maxY) {
        int64_t x = a.x, y = a.y;
        for (int32_t i = 0; i < kSpan; ++i, x += dx, y += dy) out[i] = pixelAt(x, y);
      } else {
        int64_t x = a.x, y = a.y;
        // Here the span may cross the edge, so each pixel is tested before it is read, and one
        // outside the source is written as 0.
        for (int32_t i = 0; i < kSpan; ++i, x += dx, y += dy)
          out[i] = x >= 0 && y >= 0 && (x >> 16) < sw && (y >> 16) < sh ? pixelAt(x, y) : 0;
      }
    }
  }
  return 1;
}

CGBitmap* CGWarp::Rotate(const CGBitmap* source, double handleX, double handleY, double rotX, double rotY,
                         double rotZ, double locX, double locY, double locZ, double size, double eye, double, double,
                         double* outHandleX, double* outHandleY, int32_t band, int32_t fieldMode) {
  // The handle is passed through unchanged first, so the caller has usable values if the
  // projection is refused.
  if (outHandleX) *outHandleX = handleX;
  if (outHandleY) *outHandleY = handleY;
  if (!source || !source->pixels || source->bytesPerPixel != 4) return nullptr;
  Engine_Log("\nCGRotate  (%f %f %f)\n", rotX, rotY, rotZ);
  double x[4], y[4], hx = 0, hy = 0, w = 0, h = 0;
  if (!ProjectCard(source->width, source->height, handleX, handleY, rotX, rotY, rotZ, locX, locY, locZ, size, eye, x,
                   y, &hx, &hy, &w, &h))
    return nullptr;
  if (outHandleX) *outHandleX = hx;
  if (outHandleY) *outHandleY = hy;
  // The size is already whole and limited by ProjectCard, so the casts lose nothing. The bitmap
  // returned belongs to the caller.
  CGBitmap* out = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "Persp");
  if (!out->pixels) {
    out->Delete();
    return nullptr;
  }
  double nx[4], ny[4];
  for (int k = 0; k < 4; ++k) nx[k] = x[k] / w, ny[k] = y[k] / h;
  // The two warps work in different units: the band form takes a scale of 256, the span form
  // 65,536.
  const int drawn = band ? QuadToBitmap(source, source->width, source->height, nx, ny, out->width, out->height, 256.0,
                                        0, 0, out, fieldMode, 1)
                         : QuadToBitmapSpans(source, source->width, source->height, nx, ny, out->width, out->height,
                                             65536.0, 0, 0, out, fieldMode);
  if (!drawn) {
    out->Delete();
    return nullptr;
  }
  return out;
}

// Gives the number of a new channel, which the caller must free, or -1 when the source is not in
// use, the projection is refused or allocation fails.
int32_t Warp_RotateChannel(int32_t channel, double handleX, double handleY, double rotX, double rotY, double rotZ,
                           double locX, double locY, double locZ, double size, double eye, double* outHandleX,
                           double* outHandleY, int32_t interpolate) {
  if (outHandleX) *outHandleX = handleX;
  if (outHandleY) *outHandleY = handleY;
  const WorkChannel* c = Chan_Get(channel);
  if (!c || !c->pixels) return -1;
  double x[4], y[4], hx = 0, hy = 0, w = 0, h = 0;
  if (!ProjectCard(c->width, c->height, handleX, handleY, rotX, rotY, rotZ, locX, locY, locZ, size, eye, x, y, &hx,
                   &hy, &w, &h))
    return -1;
  Engine_Log("-->New TargetMinCol %f TargetMinRow %f TargetMaxCol %f TargetMaxRow %f ResultCols %f  ResultRows %f\n",
             0.0, 0.0, w, h, w, h);
  Engine_Log("-->Handle (%f %f) -> (%f %f)\n", handleX, handleY, hx, hy);
  if (outHandleX) *outHandleX = hx;
  if (outHandleY) *outHandleY = hy;
  int32_t result = -1;
  if (!Chan_Alloc(static_cast<int32_t>(w), static_cast<int32_t>(h), 0, &result, 0, "PRM") || result < 0) return -1;
  // The size is read back from the channel because Chan_Alloc raises a side of 1 to 2.
  const WorkChannel* r = Chan_Get(result);
  double nx[4], ny[4];
  for (int k = 0; k < 4; ++k) nx[k] = x[k] / w, ny[k] = y[k] / h;
  if (!interpolate) {
    // Nothing is sampled: each row's first and last source positions are logged.
    WarpInverse inv;
    if (!Warp_BuildInverse(nx, ny, &inv)) return result;
    for (int32_t row = 0; row < r->height; ++row) {
      const double v = static_cast<double>(row) / r->height;
      // Source position in whole pixels at fraction u of this row; dividing by 256 takes out the
      // factor the inverse carries.
      auto at = [&](double u, double* sx, double* sy) {
        const double* m = inv.m;
        const double wd = m[6] * u + m[7] * v + m[8];
        *sx = (m[0] * u + m[1] * v + m[2]) * c->width / wd / 256;
        *sy = (m[3] * u + m[4] * v + m[5]) * c->height / wd / 256;
      };
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      at(0, &x0, &y0);
      at(static_cast<double>(r->width - 1) / r->width, &x1, &y1);
      Engine_Log("\nPTS  %d\n", r->width);
      Engine_Log("PTS  (%d %d -> %d %d)\n", static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                 static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)));
    }
    return result;
  }
  // The two band records run in turn on the caller's thread.
  CGBitmap src, dst;
  // Both bitmaps are set over the channels' own pixels, so drawing into dst fills the result
  // channel directly.
  src.InitOnBuffer(c->width, c->height, 32, c->pixels);
  dst.InitOnBuffer(r->width, r->height, 32, r->pixels);
  CGWarp warp;
  warp.QuadToBitmap(&src, c->width, c->height, nx, ny, r->width, r->height, 256.0, 0, 0, &dst, 3, 1);
  return result;
}
