// CGSurfaceParams and CGSurfaceImageSet: one surface of a character, made
// from another surface's image by growing (a disc), extruding (repeated
// copies along an angle) and softening (a Gaussian blur of the coverage),
// then, for every surface but the face, with the base knocked out. The set
// owns its images; the style's shape cache holds one set per surface.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/DiscMask.h"

struct CGSurfaceParams {
  CGBitmap* base;
  double strength;
  double reserved16;
  double growRadius;
  double extrusionLength;
  double extrusionAngle;
  double reserved48;
  double softRadius;
  uint8_t reserved[256];

  void Init();
};
static_assert(sizeof(CGSurfaceParams) == 320);

class CGSurfaceImageSet {
 public:
  CGSurfaceImageSet() { Init(); }
  ~CGSurfaceImageSet() { FreeImages(); }
  CGSurfaceImageSet(const CGSurfaceImageSet&) = delete;
  CGSurfaceImageSet& operator=(const CGSurfaceImageSet&) = delete;

  void Init();
  // Builds slot 0 from the params' base image; 1.
  int GenerateSurface(const CGSurfaceParams* params, int32_t knockOut);
  void FreeImages();
  CGBitmap* Image(int32_t slot) const { return slot >= 0 && slot < 4 ? images_[slot] : nullptr; }

 private:
  CGBitmap* Grow(const CGBitmap* current, int32_t r);
  static CGBitmap* Extrude(const CGBitmap* current, int32_t n, double angle);

  CGBitmap* images_[4] = {};
  CGSurfaceParams params_{};
  DiscMask disc_;
};
