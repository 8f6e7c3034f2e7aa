// TitleStyle: a title style as the page renderer uses it: its object kind,
// font and metrics, surfaces, texture lists and the shape cache, which keeps
// per character and shape figure the base shape and one surface image set
// per surface. Made by the document (or a tool) with a font it borrows;
// Destroy or the destructor frees the caches and textures.
#pragma once

#include <memory>
#include <vector>

#include "titleengine/graphics/CGStyle.h"
#include "titleengine/graphics/CGSurfaceImageSet.h"

// A solid colour box of red, green and blue.
ALPHA_COLOR_BOX TitleSolidBox(uint8_t red, uint8_t green, uint8_t blue);

class TitleStyle : public CGStyle {
 public:
  TitleStyle() = default;
  ~TitleStyle() override;

  // Ascent, descent, second height (ascent less internal leading) and the
  // width metric (the widest character) of the font at the style's scale.
  void TakeFontMetrics();
  // Surface i drawn in one opaque colour, grown and softened as given.
  CGSurfaceSettings& SetSolidSurface(int32_t i, uint8_t red, uint8_t green, uint8_t blue, double grow = 0,
                                     double soft = 0);
  CGBitmap* GetShapeImage(uint32_t code, const CGQuad* target, int32_t surface, int32_t image) override;
  void GenerateShapes(uint32_t code, uint32_t glyph, const CGQuad* source, const CGQuad* target) override;
  // Empties the shape cache and the texture lists.
  void ClearCaches();
  size_t ShapeCount() const { return shapes_.size(); }

 private:
  struct Shapes {
    uint32_t code = 0;
    CGQuad target{};
    CGBitmap* base = nullptr;
    CGSurfaceImageSet surfaces[kStyleSurfaces];
    ~Shapes();
  };
  Shapes* Find(uint32_t code, const CGQuad* target);

  std::vector<std::unique_ptr<Shapes>> shapes_;
};
