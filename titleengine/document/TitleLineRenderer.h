// TitleLineRenderer: one line of text in one style drawn onto a page, the
// road a title page takes for each of its lines: a render item per
// character with its glyph origin on the baseline at the pen position, its
// quads computed, scaled, moved (and turned about the line's start), its
// shapes and surfaces generated through the style, and surfaces 6 .. 0 of
// every item composited onto the page. Layout once, then Render as often as
// the page is redrawn (the style's shapes and textures stay warm).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "titleengine/document/TitleFont.h"
#include "titleengine/document/TitleStyle.h"
#include "titleengine/graphics/CGRenderItem.h"

class TitleLineRenderer {
 public:
  ~TitleLineRenderer();

  // The style's font is borrowed. (x, y) is the left end of the baseline; the
  // line is turned by `degrees` (clockwise) about it.
  void Layout(TitleStyle* style, const std::u16string& text, double x, double y, double degrees);
  void Render(CGBitmap* page);
  // The pen advance of the whole line, in pixels.
  double Advance() const { return advance_; }
  size_t ItemCount() const { return items_.size(); }

 private:
  TitleStyle* style_ = nullptr;
  std::vector<std::unique_ptr<CGChar>> chars_;
  std::vector<std::unique_ptr<CGRenderItem>> items_;
  double advance_ = 0;
};
