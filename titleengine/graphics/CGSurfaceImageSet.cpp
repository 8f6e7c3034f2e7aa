/*
 * Makes one surface image from a base image in up to three passes, each working on the result of
 * the one before: grow, extrude, blur. GenerateSurface keeps the newest intermediate and deletes
 * the one it replaces, while the base is only read. Origins travel with the images, so the final
 * knock-out can line the base up with an enlarged result. The result lands in slot 0 and belongs
 * to the set until FreeImages.
 */
#include "titleengine/graphics/CGSurfaceImageSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "titleengine/graphics/CGGeom.h"

void CGSurfaceParams::Init() {
  std::memset(this, 0, sizeof *this);
  strength = 1.0;
}

void CGSurfaceImageSet::Init() {
  for (CGBitmap*& b : images_) b = nullptr;
}

void CGSurfaceImageSet::FreeImages() {
  for (CGBitmap*& b : images_) {
    if (b) b->Delete();
    b = nullptr;
  }
}

namespace {

// Truncated to an integer; 0 for what is not a usable size.
int32_t Steps(double v, int32_t limit) {
  // The negated test also turns NaN into 0. Clamping before the cast keeps huge values in range:
  // 2.9 gives 2, 1e12 gives the limit.
  if (!(v > 0) || !std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::min<double>(v, limit));
}

}  // namespace

// Adds a margin of r on each side and moves the origin with it: 10 x 8 with r = 3 becomes 16 x 14.
// Returns null when the result would be too large.
CGBitmap* CGSurfaceImageSet::Grow(const CGBitmap* current, int32_t r) {
  const int64_t w = int64_t{current->width} + 2 * r, h = int64_t{current->height} + 2 * r;
  if (w * h > kBitmapMaxPixels) return nullptr;
  CGBitmap* out = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 8, "Gen OL");
  // A radius above 15 grows by the radius-15 disc centred at (r, r).
  const int32_t d = std::min(r, 15), shift = r - d;
  disc_.Build(d, 255);
  disc_.MarkRim(d);
  for (int32_t y = 0; y <= 2 * d; ++y)
    for (int32_t x = 0; x <= 2 * d; ++x)
      if (disc_.At(x, y) == 128)
        CGBitmap::MaxChannel(current, 0, 0, 0, current->width, current->height, out, 0, x + shift, y + shift);
  CGBitmap::MaxChannel(current, 0, 0, 0, current->width, current->height, out, 0, r, r);
  out->originX = current->originX + r;
  out->originY = current->originY + r;
  return out;
}

// Lays n copies one pixel apart along (sin, -cos) of an angle in degrees, each rounded to the
// nearest pixel. At 135 degrees with n = 10, both axes gain ceil(7.07) = 8 pixels.
CGBitmap* CGSurfaceImageSet::Extrude(const CGBitmap* current, int32_t n, double angle) {
  const double a = angle * kGeomDegToRad, s = std::sin(a), c = std::cos(a);
  const int64_t w = current->width + static_cast<int64_t>(std::ceil(std::fabs(s) * n));
  const int64_t h = current->height + static_cast<int64_t>(std::ceil(std::fabs(c) * n));
  if (w * h > kBitmapMaxPixels) return nullptr;
  CGBitmap* out = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 8, "Gen EX");
  double x = 0, y = 0;
  for (int32_t k = 0; k < n; ++k) {
    CGBitmap::MaxChannel(current, 0, 0, 0, current->width, current->height, out, 0,
                         static_cast<int32_t>(std::floor(x + 0.5)), static_cast<int32_t>(std::floor(y + 0.5)));
    x += s;
    y -= c;
  }
  out->originX = current->originX;
  out->originY = current->originY;
  return out;
}

int CGSurfaceImageSet::GenerateSurface(const CGSurfaceParams* params, int32_t knockOut) {
  if (!params) return 1;
  params_ = *params;
  // Runs before the base is looked at, so a missing base leaves the set empty, and the base must
  // not be one of this set's own images.
  FreeImages();
  const CGBitmap* base = params_.base;
  if (!base || !base->pixels) return 1;
  const CGBitmap* current = base;
  CGBitmap* made = nullptr;
  auto replace = [&](CGBitmap* next) {
    // A pass that returned null is skipped, and the next one works on the image before it.
    if (!next) return;
    if (made) made->Delete();
    made = next;
    current = next;
  };
  // Grow and extrude read channel 0, the coverage of an 8-bit image.
  const int32_t r = Steps(params_.growRadius, 4096);
  if (r > 0 && current->bytesPerPixel == 1) replace(Grow(current, r));
  const int32_t n = Steps(params_.extrusionLength, 4096);
  if (n > 0 && current->bytesPerPixel == 1) replace(Extrude(current, n, params_.extrusionAngle));
  if (params_.softRadius > 0 && std::isfinite(params_.softRadius)) {
    int32_t taps[64] = {};
    int32_t count = 0;
    CGGeom::BuildGaussianKernel(std::min(params_.softRadius, 16.0), 0.7, taps, &count);
    CGBitmap* soft = nullptr;
    const double strength = std::clamp(params_.strength, 0.0, 1.0);
    CGBitmap::BlurCoverage(current, &soft, taps, count, static_cast<int32_t>(strength * 255));
    if (soft) {
      soft->originX = current->originX;
      soft->originY = current->originY;
    }
    replace(soft);
  }
  // With no pass applied the base is cloned, so the set never owns the caller's image and the
  // knock-out never writes into it.
  CGBitmap* result = made ? made : base->Clone();
  if (knockOut && result->pixels)
    CGBitmap::KnockOutChannel(base, 0, 0, 0, base->width, base->height, result, 0,
                              static_cast<int32_t>(result->originX - base->originX + 0.5),
                              static_cast<int32_t>(result->originY - base->originY + 0.5));
  images_[0] = result;
  return 1;
}
