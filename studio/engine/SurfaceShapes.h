// The deformed shapes of the video object's built-in grid: ripple,
// cylinder, sphere, torus, roll and the shatter-preset surfaces, morphed
// from the flat picture by the transition progress f ("FXTime").
// Plain arithmetic on the grid's position array (C x R x 3 floats).
#pragma once

#include <cstdint>

#include "studio/engine/SurfaceGrid.h"

struct GridShapeResult {
  bool generated = false;  // a generator ran (the positions changed)
  bool closed = false;     // first and last columns form one seam
  bool perFrame = false;   // the shape follows f and is redone every frame
};

// Runs the generator of `shape` (0 to 7 and 9); other codes leave the
// positions as they are and report nothing generated.
GridShapeResult GenerateGridShape(int32_t shape, float* positions, uint32_t columns, uint32_t rows,
                                  const GridCrop& crop, float fxTime);
