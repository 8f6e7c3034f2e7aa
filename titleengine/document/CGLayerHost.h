// CGLayerHost: what a page's layers read of the page they belong to (its
// size in units, type, line and tab defaults, the current view's mapping)
// and the page services they call (style changes, the region to redraw, the
// line shaper). The editor implements it; a layer keeps a pointer to it.
#pragma once

#include <cstdint>

#include "titleengine/document/CGAttrChange.h"
#include "titleengine/document/CGStyleAttrs.h"

class CGLineShaper;
class TitleStyle;
struct CGChar;

constexpr int kPageTabStops = 10;

struct CGPageValues {
  double extentAcross = 1000, extentDown = 1000;
  int32_t pageType = 0;  // 0 still, 1 roll, 2 crawl
  double lineSpacing = 0;
  double carried = 12.0;
  int32_t lineJustify = 0;
  double tabPos[kPageTabStops] = {};  // fractions of the page width
  int32_t tabKind[kPageTabStops] = {};  // 0 left, 1 centre, 2 right, 3 decimal
  double viewScaleX = 1, viewScaleY = 1, viewOriginX = 0, viewOriginY = 0;
  int32_t inputCharset = 0;
};

class CGLayerHost {
 public:
  virtual ~CGLayerHost() = default;
  virtual const CGPageValues& PageValues() const = 0;
  virtual TitleStyle* DefaultTextStyle() = 0;
  virtual const CGChar* TextTemplate() = 0;
  // The table's style for the block becomes the character's.
  virtual void ApplyAttrs(const CGStyleAttrs& block, CGChar* c) = 0;
  // The change's masked groups merged into the character's style.
  virtual void ApplyMaskedAttrs(const CGAttrChange& change, CGChar* c) = 0;
  virtual void GrowPageBounds(const CGChar* c) = 0;
  virtual void MapPointWithView(double x, double y, double* px, double* py) = 0;
  virtual CGLineShaper* Shaper() = 0;
};
