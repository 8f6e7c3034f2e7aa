/*
 * Lays out a string as one CGChar and one CGRenderItem per UTF-16 unit, then composites them onto
 * a page. Layout rebuilds both lists and keeps the style pointer for Render, so the style must
 * outlive the last Render. A null style leaves the line empty with an advance of 0.
 */
#include "titleengine/document/TitleLineRenderer.h"

#include "titleengine/graphics/CGGlyphCache.h"

TitleLineRenderer::~TitleLineRenderer() {
  // Items were given raw pointers to the chars in Layout, so they go first.
  items_.clear();
  chars_.clear();
}

void TitleLineRenderer::Layout(TitleStyle* style, const std::u16string& text, double x, double y, double degrees) {
  items_.clear();
  chars_.clear();
  style_ = style;
  advance_ = 0;
  if (!style) return;
  double pen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = std::make_unique<CGChar>();
    c->objectKind = style->objectKind == 0 ? 0 : style->objectKind;
    c->code = text[i];
    auto item = std::make_unique<CGRenderItem>();
    item->Init(c.get(), static_cast<int32_t>(i));
    item->style = style;
    item->code = static_cast<uint16_t>(text[i]);
    GlyphCache()->GetGlyphBox(style->font, style->scaleX, style->scaleY, c->code, 0, item->glyphBox);
    std::copy(item->glyphBox, item->glyphBox + 6, item->glyphBoxCopy);
    c->leadingX = pen;
    c->trailingX = pen + item->glyphBox[4];
    item->ascent = style->ascent;
    item->secondHeight = style->secondHeight;
    item->descent = style->descent;
    item->ComputeQuads();
    item->q[4] = item->q[1];
    item->q[5] = item->q[1];  // the cell box before moving or turning: the shape's source
    item->OffsetQuads(pen, 0);
    item->ScaleQuads(1, 1, 0, 0, 0);
    item->MoveQuads(x, y);
    if (degrees != 0) item->RotateQuads(degrees, x, y);
    item->ComputePixelBounds(1, 1);
    // Advances of 10 and 12 place two characters at 0 and 10 and leave advance_ at 22.
    pen += item->glyphBox[4];
    chars_.push_back(std::move(c));
    items_.push_back(std::move(item));
  }
  advance_ = pen;
}

void TitleLineRenderer::Render(CGBitmap* page) {
  if (!style_ || !page) return;
  for (auto& item : items_)
    if (!item->BuildShapes()) item->GenerateSurfaces();
  // The surface loop is the outer one so that a higher surface of a later character cannot cover
  // the face of an earlier one.
  for (int s = kStyleSurfaces - 1; s >= 0; --s) {
    if (!style_->surfaces[s].enabled) continue;
    for (auto& item : items_) item->RenderSurface(s, 0, item->p0.x()[3], item->p0.y()[3], page, nullptr);
  }
}
