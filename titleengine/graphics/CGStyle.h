// CGStyle and CGChar: what the graphics core reads of the title documents'
// styles and characters. The documents derive their style from CGStyle,
// keep its shape cache behind GetShapeImage and GenerateShapes, and fill the
// fields below; the core's render items only read them.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGChar.h"
#include "titleengine/graphics/CGFont.h"
#include "titleengine/graphics/CGList.h"
#include "titleengine/graphics/CGQuad.h"
#include "titleengine/graphics/ColorBox.h"

// Texture lists own their bitmaps; bitmaps carry no serial.
template <>
struct CGListTraits<CGBitmap> {
  static void SetSerial(CGBitmap*, int32_t) {}
  static void DestroyItem(CGBitmap* item) { item->Delete(); }
  static constexpr bool kAppendFirst = false;
};

constexpr int kStyleSurfaces = 7;

// One surface of a style: whether it is drawn, its colour and transparency
// boxes, the surface it is made from and its generation steps.
struct CGSurfaceSettings {
  int32_t enabled = 0;
  int32_t base = 0;
  ALPHA_COLOR_BOX colour{};
  ALPHA_COLOR_BOX transparency{};
  double strength = 1.0;
  double growRadius = 0, extrusionLength = 0, extrusionAngle = 0, softRadius = 0;
};

class CGStyle {
 public:
  virtual ~CGStyle() = default;
  // The cached image (slot 0: the surface image) of a character's surface for
  // its shape target, or null when none has been built.
  virtual CGBitmap* GetShapeImage(uint32_t code, const CGQuad* target, int32_t surface, int32_t image) = 0;
  // Builds the character's base shape and generates its surfaces.
  virtual void GenerateShapes(uint32_t code, uint32_t glyph, const CGQuad* source, const CGQuad* target) = 0;

  int32_t objectKind = 0;  // 0 text, 1 box, 3 picture
  double objectWidth = 0, objectHeight = 0;
  char pictureName[260] = {};
  int32_t pictureOpaque = 0, pictureBlackKey = 0, pictureInvertAlpha = 0;
  CGFont* font = nullptr;
  double scaleX = 1, scaleY = 1;
  double ascent = 0, secondHeight = 0, descent = 0, widthMetric = 0;
  int32_t vertical = 0;
  double marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  CGSurfaceSettings surfaces[kStyleSurfaces];
  CGList<CGBitmap> colourTextures, faceTransparencyTextures, otherTransparencyTextures;
  uint32_t serial = 0;
};
