/*
 * Writes the positions of a picture grid bent into one of several surfaces. GenerateGridShape
 * checks the code, hands shape 0 to the flat generator and calls ShapePoint per vertex for the
 * others, then reports how the result must be treated. No state is kept, so a morph advances only
 * by calling again with a new progress.
 */
#include "studio/engine/SurfaceShapes.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kAspect = 4.0f / 3.0f;

struct Point {
  float x, y, z;
};

// One grid point of shape `shape` at s = i/(C-1), a = j/(R-1).
Point ShapePoint(int32_t shape, float s, float a, const GridCrop& c, float f) {
  // X and Y are the flat, cropped position; the morphing cases blend towards it with weight g, so
  // f = 0 gives the flat picture.
  const float X = c.ox + c.gx * s - 0.5f, Y = c.oy + 0.5f - c.gy * a;
  const float g = 1 - f;
  switch (shape) {
    case 1: return {kAspect * X, Y, f * std::sin(6 * s) * std::cos(6 * a) / 16};
    case 2: {
      // D varies the radius between 0.975 and 1.025 of 0.25, which puts rings along the height.
      float n = c.gy * a, D = (std::cos(20 * n) + 40) / 40, k = kPi * (c.gx * s + 0.5f);
      return {f * 0.25f * D * std::sin(2 * k) + g * kAspect * X, Y, -f * 0.25f * D * std::cos(2 * k)};
    }
    case 3: {
      float r = 0.25f - (a - 0.5f) * (a - 0.5f);
      // M is the half-width of a circle at height a: 0.5 at a = 0.5 and 0 at both ends, where the
      // rows shrink to poles when f = 1.
      float M = std::sqrt(r > 0 ? r : 0), d = c.gx * s - 0.5f, e = kPi * (d - 0.25f);
      return {f * M * std::cos(2 * e) + g * kAspect * X, Y, f * M * std::sin(2 * e)};
    }
    case 4: {
      // The distance from the axis runs from 0.1 to 0.5: a tube of radius 0.2 around a ring of
      // radius 0.3.
      float n = c.gy * a, F = 0.2f * std::cos(2 * kPi * n) + 0.3f, e = kPi * c.gx * (s - 0.25f);
      return {g * kAspect * X - f * F * std::cos(2 * e), f * 0.2f * std::sin(2 * kPi * n) + g * Y,
              -f * F * std::sin(2 * e)};
    }
    case 5: {
      // Columns left of p stay flat and the rest curl. At q = 0 the sine is 0 and k is 1/(4 pi),
      // so x and z continue the flat part without a step.
      float p = g;
      if (s < p) return {kAspect * X, Y, 0};
      float q = s - p, k = (1 / (4 * kPi)) / (2 * q + 1);
      return {kAspect * (c.ox + c.gx * (p + std::sin(4 * kPi * q) * k) - 0.5f), Y,
              kAspect * (k * std::sin(4 * kPi * q + kPi / 2) - 1 / (4 * kPi))};
    }
    case 6: return {kAspect * X, Y, std::sin(8 * s) / 16};
    case 7: return {kAspect * (c.ox + c.gx * (s - 0.5f) - 0.5f), Y, std::sin(8 * (s - 0.5f)) / 16};
    case 9:
      return {f * kAspect * (std::sin(16 * a) / 32 + 1.1f * X) + g * kAspect * X, f * 1.1f * Y + g * Y, 0};
    default: return {kAspect * X, Y, 0};
  }
}

// Must agree with the cases of ShapePoint, whose default would otherwise overwrite the positions
// with a flat picture.
bool HasGenerator(int32_t shape) { return (shape >= 0 && shape <= 7) || shape == 9; }

}  // namespace

GridShapeResult GenerateGridShape(int32_t shape, float* positions, uint32_t columns, uint32_t rows,
                                  const GridCrop& crop, float fxTime) {
  GridShapeResult r;
  if (!HasGenerator(shape) || columns < 2 || rows < 2) return r;
  if (shape == 0) {
    GenerateFlatGrid(positions, columns, rows, crop);
  } else {
    // A progress from outside input: NaN counts as 0, the rest stays as it is
    // (values past 0..1 overshoot the morph like the original arithmetic).
    float f = std::isnan(fxTime) ? 0.0f : fxTime;
    for (uint32_t j = 0; j < rows; ++j) {
      float a = static_cast<float>(j) / static_cast<float>(rows - 1);
      for (uint32_t i = 0; i < columns; ++i) {
        float s = static_cast<float>(i) / static_cast<float>(columns - 1);
        Point p = ShapePoint(shape, s, a, crop, f);
        float* out = positions + (static_cast<size_t>(j) * columns + i) * 3;
        out[0] = p.x, out[1] = p.y, out[2] = p.z;
      }
    }
  }
  r.generated = true;
  r.closed = shape >= 2 && shape <= 4;
  r.perFrame = shape != 0;
  return r;
}
