// One-pixel lines on 32-bit bitmaps: the 16.16 line walker, lines that
// remember the pixels they overwrite, lines blended over a background,
// zig-zags, and the small vector operations the editor's overlays use.
#include <cmath>
#include <utility>

#include "titleengine/graphics/CGBitmap.h"

namespace {

// Radians per degree to about eight digits, so a 90 degree turn leaves a residue near 2e-8 instead
// of an exact zero.
constexpr double kDegree = 0.01745329277778;

// Walks the clipped line, calling put(pixel pointer) for every pixel.
template <typename Put>
void WalkLine(const CGBitmap* b, int32_t ix0, int32_t iy0, int32_t ix1, int32_t iy1, Put put) {
  if (!b->pixels || b->bytesPerPixel != 4 || b->width <= 0 || b->height <= 0) return;
  double x0 = ix0, y0 = iy0, x1 = ix1, y1 = iy1;
  // The limits are the last valid column and row, not the size, because ClipLine treats its bounds
  // as inside. Every pixel address computed below relies on this.
  if (!CGBitmap::ClipLine(x0, y0, x1, y1, 0, 0, b->width - 1, b->height - 1)) return;
  const int32_t sx = static_cast<int32_t>(x0), sy = static_cast<int32_t>(y0);
  const int32_t dx = static_cast<int32_t>(x1) - sx, dy = static_cast<int32_t>(y1) - sy;
  // The longer axis advances on every step and the shorter one only on a carry, so the line has no
  // gaps at any angle.
  const bool alongY = std::abs(dx) < std::abs(dy);
  const int32_t major = alongY ? std::abs(dy) : std::abs(dx), minor = alongY ? std::abs(dx) : std::abs(dy);
  const int64_t row = b->pitch / 4;
  const int64_t stepX = dx < 0 ? -1 : 1, stepY = dy < 0 ? -row : row;
  const int64_t majorStep = alongY ? stepY : stepX, minorStep = alongY ? stepX : stepY;
  // 16.16 fraction of a minor step per major step. For dx 4 and dy 2 it is 32768, and the pixels
  // are (0,0), (1,0), (2,1), (3,1), (4,2). A single point has major 0 and must not divide.
  const uint32_t slope = major ? static_cast<uint32_t>((static_cast<int64_t>(minor) * 65536) / major) : 0;
  uint32_t* p = reinterpret_cast<uint32_t*>(b->pixels) + sy * row + sx;
  uint32_t acc = 0;
  for (int32_t k = 0; k <= major; ++k) {
    acc += slope;
    put(p);
    // Bit 16 is the carry. It is tested after the pixel is put, so the sideways step affects the
    // next pixel; keeping the low 16 bits carries the remainder forward.
    if (acc & 0x10000u) {
      acc &= 0xFFFFu;
      p += minorStep;
    }
    p += majorStep;
  }
}

}  // namespace

// One bit for each side that the point lies beyond: 1 past yMax, 2 before yMin, 4 past xMax, 8
// before xMin. Points on a bound count as inside and yield 0.
int CGBitmap::OutCode(double x, double y, double xMin, double yMin, double xMax, double yMax) {
  int code = 0;
  if (y > yMax) code |= 1;
  else if (y < yMin) code |= 2;
  if (x > xMax) code |= 4;
  else if (x < xMin) code |= 8;
  return code;
}

// Cohen-Sutherland clipping that moves the end points in place. They may already have been changed
// when the result is false, so callers should use them only after true.
bool CGBitmap::ClipLine(double& x0, double& y0, double& x1, double& y1, double xMin, double yMin, double xMax,
                        double yMax) {
  // A NaN compares false everywhere and would get code 0, passing as inside, so non-finite ends
  // are refused first.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return false;
  int c0 = OutCode(x0, y0, xMin, yMin, xMax, yMax), c1 = OutCode(x1, y1, xMin, yMin, xMax, yMax);
  for (;;) {
    if (!(c0 | c1)) return true;
    // Both ends lie beyond the same side, so nothing can be visible. Past this test the ends
    // differ on the side being cut, which keeps the divisions below from dividing by zero.
    if (c0 & c1) return false;
    const int c = c0 ? c0 : c1;
    double x = 0, y = 0;
    if (c & 1) {
      // Cutting (0,0)-(10,10) at yMax 4 gives x = 0 + 10 * 4 / 10 = 4. The other coordinate is set
      // to the bound itself, so its code bit is certain to clear.
      x = x0 + (x1 - x0) * (yMax - y0) / (y1 - y0);
      y = yMax;
    } else if (c & 2) {
      x = x0 + (x1 - x0) * (yMin - y0) / (y1 - y0);
      y = yMin;
    } else if (c & 4) {
      y = y0 + (y1 - y0) * (xMax - x0) / (x1 - x0);
      x = xMax;
    } else {
      y = y0 + (y1 - y0) * (xMin - x0) / (x1 - x0);
      x = xMin;
    }
    // The codes cannot be equal here: equal non-zero codes were rejected above, and a zero c0
    // means that c came from c1.
    if (c == c0) {
      x0 = x, y0 = y;
      c0 = OutCode(x0, y0, xMin, yMin, xMax, yMax);
    } else {
      x1 = x, y1 = y;
      c1 = OutCode(x1, y1, xMin, yMin, xMax, yMax);
    }
  }
}

void CGBitmap::DrawLineColour(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  WalkLine(this, x0, y0, x1, y1, [colour](uint32_t* p) { *p = colour; });
}

// With a save table, each overwritten pixel is stored as a pair of byte offset and old value for
// RestoreSavedPixels. When the table has no room left, the line is still drawn but its further
// pixels are not remembered.
void CGBitmap::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  if (!saveTable) return DrawLineColour(x0, y0, x1, y1, colour);
  WalkLine(this, x0, y0, x1, y1, [this, colour](uint32_t* p) {
    if (saveCount < saveCapacity - 2) {
      saveTable[saveCount++] = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(p) - pixels);
      saveTable[saveCount++] = *p;
    }
    *p = colour;
  });
}

// Blends against the background bitmap and not against the pixels already here, so drawing the
// same line twice does not make it denser.
void CGBitmap::DrawBlendedLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                               const CGBitmap* background) {
  if (!background || !background->pixels || background->bytesPerPixel != 4) return;
  const uint32_t a = colour >> 24, na = 255 - a;
  // The line's share is computed once per call. Red and blue are multiplied together in one word,
  // as the empty byte above each takes the product. With alpha 128, a channel of 255 gives 255 *
  // 128 >> 8 = 127.
  const uint32_t c = ((((colour & 0x00FF00FFu) * a) >> 8) & 0x00FF00FFu) | (((colour & 0x0000FF00u) * a >> 8) & 0x0000FF00u) |
                     0xFF000000u;
  WalkLine(this, x0, y0, x1, y1, [&](uint32_t* p) {
    // The position is recovered from the address because the background may have another size and
    // pitch; pixels that it does not cover are left alone.
    const int64_t offset = reinterpret_cast<uint8_t*>(p) - pixels;
    const int64_t x = (offset % pitch) / 4, y = offset / pitch;
    if (x >= background->width || y >= background->height) return;
    // The weights add up to 255, so the two shares total at most 254 and no channel carries into
    // its neighbour. The result is opaque whatever alpha the background has.
    const uint32_t bg = *reinterpret_cast<const uint32_t*>(background->pixels + y * background->pitch + x * 4);
    *p = (((((bg & 0x00FF00FFu) * na) >> 8) & 0x00FF00FFu) | ((((bg & 0x0000FF00u) * na) >> 8) & 0x0000FF00u)) + c;
  });
}

void CGBitmap::RestoreSavedPixels() {
  if (!saveTable || !pixels) return;
  // Newest first: where lines cross, a later pair holds the colour of an earlier line, and the
  // oldest pair, with the original pixel, has to be written last.
  for (int32_t i = saveCount - 2; i >= 0; i -= 2)
    if (saveTable[i] + int64_t{4} <= byteSize) *reinterpret_cast<uint32_t*>(pixels + saveTable[i]) = saveTable[i + 1];
  saveCount = 0;
}

// Forgets the saved pixels without writing them back, so the lines drawn so far become permanent.
void CGBitmap::ResetSavedPixels() { saveCount = 0; }

void CGBitmap::DrawZigzag(double x0, double y0, double x1, double y1, uint32_t colour, double tooth, bool save) {
  const double t = tooth > 1 ? tooth : 1.0;
  const double length = SegmentLength(x0, y0, x1, y1);
  if (!std::isfinite(length)) return;
  // Number of half teeth, each at least t long. A segment shorter than one draws nothing, and the
  // upper limit keeps the conversion to int32_t in range.
  const double count = std::floor(length / t);
  if (count < 1 || count > 1e7) return;
  const int32_t n = static_cast<int32_t>(count);
  double dx = x1 - x0, dy = y1 - y0;
  dx += dx >= 0 ? 0.00001 : -0.00001;
  dy += dy >= 0 ? 0.00001 : -0.00001;
  const double stepX = dx / n, stepY = dy / n;
  double ax = 0, ay = 0;
  // Called with the ends swapped, this yields the point t beyond the start; turning it by 90 and
  // 270 degrees puts one corner on each side of the line.
  ExtendSegment(x1, y1, x0, y0, t, ax, ay);
  double lx = ax, ly = ay, rx = ax, ry = ay;
  RotatePointAbout(lx, ly, x0, y0, 90);
  RotatePointAbout(rx, ry, x0, y0, 270);
  double mx = x0, my = y0;
  auto line = [&](double a, double b, double c, double d) {
    const auto ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b), ic = static_cast<int32_t>(c),
               id = static_cast<int32_t>(d);
    if (save) DrawLine(ia, ib, ic, id, colour);
    else DrawLineColour(ia, ib, ic, id, colour);
  };
  // Four steps make one wave. From (0,0) to (40,0) with tooth 10 the corners are about (10,10),
  // (20,0), (30,-10) and (40,0). The path ends on the centre line only when n is even.
  for (int32_t i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0: line(mx, my, rx + stepX, ry + stepY); break;
      case 1: line(rx, ry, mx + stepX, my + stepY); break;
      case 2: line(mx, my, lx + stepX, ly + stepY); break;
      default: line(lx, ly, mx + stepX, my + stepY); break;
    }
    mx += stepX, my += stepY, lx += stepX, ly += stepY, rx += stepX, ry += stepY;
  }
}

void CGBitmap::DrawZigzagLine(double x0, double y0, double x1, double y1, uint32_t colour, double tooth) {
  DrawZigzag(x0, y0, x1, y1, colour, tooth, true);
}

void CGBitmap::DrawZigzagLineColour(double x0, double y0, double x1, double y1, uint32_t colour, double tooth) {
  DrawZigzag(x0, y0, x1, y1, colour, tooth, false);
}

// Rounds to the nearest pixel with halves going up, so -2.5 becomes -2. Values beyond int32_t are
// limited to its range and non-finite ones become 0, since converting them directly is undefined.
void CGBitmap::DrawLineD(double x0, double y0, double x1, double y1, uint32_t colour) {
  auto round = [](double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<int32_t>(std::isfinite(r) ? std::fmax(-2147483648.0, std::fmin(2147483647.0, r)) : 0);
  };
  DrawLineColour(round(x0), round(y0), round(x1), round(y1), colour);
}

void CGBitmap::MoveTo(int32_t x, int32_t y) {
  penX = x;
  penY = y;
}

void CGBitmap::LineTo(int32_t x, int32_t y, uint32_t colour) {
  DrawLineColour(penX, penY, x, y, colour);
  MoveTo(x, y);
}

double CGBitmap::SegmentLength(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

// Both results are computed before either is stored, because each needs the old x and y. 90
// degrees takes (1,0) to (0,1).
void CGBitmap::RotateVector(double& x, double& y, double degrees) {
  const double a = degrees * kDegree, c = std::cos(a), s = std::sin(a);
  const double nx = x * c - y * s, ny = x * s + y * c;
  x = nx;
  y = ny;
}

void CGBitmap::RotatePointAbout(double& x, double& y, double cx, double cy, double degrees) {
  double dx = x - cx, dy = y - cy;
  RotateVector(dx, dy, degrees);
  x = cx + dx;
  y = cy + dy;
}

// Gives the point d beyond the second end: (0,0)-(3,4) with d 5 has factor 2 and yields (6,8). A
// segment of no length yields its own position.
void CGBitmap::ExtendSegment(double x0, double y0, double x1, double y1, double d, double& outX, double& outY) {
  double length = SegmentLength(x0, y0, x1, y1);
  if (length == 0) length = 1;
  const double f = (length + d) / length;
  outX = x0 + (x1 - x0) * f;
  outY = y0 + (y1 - y0) * f;
}

// Here d counts from the first end and is not limited to the segment, so a negative or larger d
// lands outside it.
void CGBitmap::PointAlong(double x0, double y0, double x1, double y1, double d, double& outX, double& outY) {
  double length = SegmentLength(x0, y0, x1, y1);
  if (length == 0) length = 1;
  outX = x0 + (x1 - x0) * d / length;
  outY = y0 + (y1 - y0) * d / length;
}

namespace {
// Gives the point at distance d from the first end, in the segment's direction turned by the
// angle. For (0,0)-(10,0) and d 3, 90 degrees yields (0,3) and 270 yields (0,-3).
void Offset(double x0, double y0, double x1, double y1, double d, double degrees, double& outX, double& outY) {
  double dx = x1 - x0, dy = y1 - y0;
  CGBitmap::RotateVector(dx, dy, degrees);
  double length = std::hypot(dx, dy);
  if (length == 0) length = 1;
  outX = x0 + dx * d / length;
  outY = y0 + dy * d / length;
}
}  // namespace

void CGBitmap::OffsetLeft(double x0, double y0, double x1, double y1, double d, double& outX, double& outY) {
  Offset(x0, y0, x1, y1, d, 90, outX, outY);
}

void CGBitmap::OffsetRight(double x0, double y0, double x1, double y1, double d, double& outX, double& outY) {
  Offset(x0, y0, x1, y1, d, 270, outX, outY);
}

// Simplifies to c = a + e - c on each axis: with a 0, e 10 and c 3, the result is 7.
void CGBitmap::ReflectThroughMidpoint(double ax, double ay, double& cx, double& cy, double ex, double ey) {
  cx = cx + 2 * ((ax + ex) / 2 - cx);
  cy = cy + 2 * ((ay + ey) / 2 - cy);
}
