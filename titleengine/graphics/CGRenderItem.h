// CGRenderItem: one laid-out character, box or picture of a title page. Line
// layout makes it with its character record and style, measures its glyph
// box, computes its layout quads, offsets, scales and moves them into page
// pixels; the layer renderer then draws its surfaces 6 .. 0 onto the page.
// CGStyleTextures: the style's colour and transparency textures, made once
// per colour box and figure through the render cache.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGQuad.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/CGStyle.h"

class CGRenderItem {
 public:
  CGRenderItem();
  ~CGRenderItem();
  CGRenderItem(const CGRenderItem&) = delete;
  CGRenderItem& operator=(const CGRenderItem&) = delete;

  void Init(CGChar* character, int32_t index);
  void Destroy();

  void ComputeQuads();
  void OffsetQuads(double dx, double dy);
  void ScaleQuads(double sx, double sy, double px, double py, int32_t round);
  void MoveQuads(double dx, double dy);
  void RotateQuads(double angle, double cx, double cy);
  void ComputePixelBounds(double sx, double sy);
  int BuildShapes();
  void GenerateSurfaces();
  // One surface at the page position (x, y): corner 3 of P0, the left end of the baseline.
  void RenderSurface(int32_t surface, int32_t value, double x, double y, CGBitmap* page, CGBitmap* second);
  void PrepareTextures();

  static int64_t LiveCount();

  uint16_t code = 0, shapingCode = 0, glyph = 0;
  int32_t index = 0;
  CGChar* character = nullptr;
  int32_t shapingValue = 0;
  CGStyle* style = nullptr;
  void* buffer = nullptr;
  double glyphBox[6] = {};     // black box w, h, origin x, y, advance x, y
  double glyphBoxCopy[6] = {};  // the one ComputeQuads reads
  int32_t charValue0 = 0, charValue1 = 0;
  double ascent = 0, secondHeight = 0, descent = 0;
  double originX = 0, originY = 0;
  int32_t lineIndex = 0;          // the line of its paragraph
  double lineX = 0, xOffset = 0;  // x from line breaking and the item's own offset
  double placedX = 0, placedY = 0;  // where line layout put it: x and the baseline
  CGQuad q[6] = {};  // Q0 glyph box, Q1 cell, Q2 line, Q3, Q4, Q5 (the shape's source)
  CGQuad p0{}, p1{}, p3{}, p4{}, p2{};
  double textureWidth = 0, textureHeight = 0;

 private:
  void ApplyTransparency(CGBitmap* mask, const ALPHA_COLOR_BOX* box, CGList<CGBitmap>* list, const CGQuad* quad,
                         double w, double h, int32_t dx, int32_t dy);
};

namespace CGStyleTextures {
// A texture of the box on the quad, owned by the list (made and appended on a miss); null when none could be made.
CGBitmap* GetTexture(CGList<CGBitmap>* list, CGRenderCache* cache, const ALPHA_COLOR_BOX* box, double width,
                     double height, const CGQuad* quad);
void Add(CGList<CGBitmap>* list, CGBitmap* texture);
}  // namespace CGStyleTextures
