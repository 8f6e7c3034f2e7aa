// TitleStyle: a title style. It holds the attribute block (CGStyleAttrs) and
// what rendering derives from it: the font and its metrics at the style's
// scale, the room its outer surfaces add around a character, the order its
// surfaces are generated in, and the shape cache: per character code (or,
// for the single-line renderer, per code and shape figure) the base shape
// and one surface image set per surface. Styles of a page are made by their
// table (CGStyleTable::FindOrAdd, which calls FromAttrs); tools may fill the
// graphics fields by hand. The destructor frees the caches and textures.
#pragma once

#include <memory>
#include <vector>

#include "titleengine/document/CGStyleAttrs.h"
#include "titleengine/graphics/CGStyle.h"
#include "titleengine/graphics/CGSurfaceImageSet.h"

// A solid colour box of red, green and blue.
ALPHA_COLOR_BOX TitleSolidBox(uint8_t red, uint8_t green, uint8_t blue);

constexpr uint32_t kStyleAlive = 0x12345678u, kStyleDead = 0x80808080u;

class TitleStyle : public CGStyle {
 public:
  TitleStyle();
  ~TitleStyle() override;
  TitleStyle(const TitleStyle&) = delete;
  TitleStyle& operator=(const TitleStyle&) = delete;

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

  // Takes the block and derives the font, metrics, extension, surface order
  // and the graphics fields. `viewScaleX`/`viewScaleY` are the page view's
  // pixels per unit; the extension is kept in pixels and in units.
  void FromAttrs(const CGStyleAttrs& block, double viewScaleX, double viewScaleY);

  CGStyleAttrs attrs{};
  uint32_t marker = kStyleAlive;
  int32_t historyIndex = -1;
  double height = 0, maxWidth = 0, lineHeight = 0;
  double extension[4] = {};      // left, right, top, bottom in pixels (left and top negative)
  double extensionUnits[4] = {};  // the same in page units
  int32_t surfaceOrder[kStyleSurfaces] = {};
  int32_t surfaceOrderCount = 0;
  int32_t useCount = 0, inDocument = 0, documentNumber = 0;
  // Page styles keep one shape per code, whatever its figure.
  bool keyByCode = false;

 private:
  struct Shapes {
    uint32_t code = 0;
    CGQuad target{};
    CGBitmap* base = nullptr;
    CGSurfaceImageSet surfaces[kStyleSurfaces];
    ~Shapes();
  };
  Shapes* Find(uint32_t code, const CGQuad* target);
  Shapes* Insert(uint32_t code, const CGQuad* target);
  void BuildSurfaceOrder();

  std::vector<std::unique_ptr<Shapes>> shapes_;  // sorted by code
};
