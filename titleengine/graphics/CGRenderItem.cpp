/*
 * Places one character or object and paints its surfaces onto a page. ComputeQuads derives the
 * layout quads from the glyph box and the style, ScaleQuads maps them to the page quads p0 to p3,
 * and MoveQuads renews p4, the figure by which shapes are asked from the style. RenderSurface
 * takes such a shape, colours it and thins it through textures kept in the style's lists, then
 * adds it to the page. It needs the page quads and the texture size from ComputePixelBounds to be
 * set beforehand.
 */
#include "titleengine/graphics/CGRenderItem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "titleengine/graphics/CGGeom.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// Counts constructed objects; Destroy and Init do not change it.
std::atomic<int64_t> liveItems{0};

void Rect(CGQuad* q, double x0, double y0, double x1, double y1) {
  q->x()[0] = q->x()[3] = x0;
  q->x()[1] = q->x()[2] = x1;
  q->y()[0] = q->y()[1] = y0;
  q->y()[2] = q->y()[3] = y1;
}

struct Box {
  double minX, minY, maxX, maxY;
};

Box BoundsOf(const CGQuad& q) {
  Box b{q.x()[0], q.y()[0], q.x()[0], q.y()[0]};
  for (int i = 1; i < 4; ++i) {
    b.minX = std::min(b.minX, q.x()[i]);
    b.maxX = std::max(b.maxX, q.x()[i]);
    b.minY = std::min(b.minY, q.y()[i]);
    b.maxY = std::max(b.maxY, q.y()[i]);
  }
  return b;
}

// Halves go upward: 2.5 gives 3 and -2.5 gives -2.
double Round(double v) { return std::floor(v + 0.5); }

// Truncated toward zero into 32 bits (0 for what does not fit).
int32_t Trunc(double v) {
  // The 2e9 limit lies below the largest 32-bit value, so the cast is always defined.
  if (!std::isfinite(v) || std::fabs(v) > 2e9) return 0;
  return static_cast<int32_t>(v);
}

// Differs from Trunc below zero: -0.5 gives -1 here and 0 there.
int32_t Floor32(double v) { return Trunc(std::floor(v)); }

}  // namespace

CGRenderItem::CGRenderItem() { ++liveItems; }
CGRenderItem::~CGRenderItem() {
  Destroy();
  --liveItems;
}

int64_t CGRenderItem::LiveCount() { return liveItems.load(); }

void CGRenderItem::Init(CGChar* c, int32_t i) {
  // Frees the buffer of an earlier use, so an item can be started again. It also clears character,
  // which is why that is set further down.
  Destroy();
  code = shapingCode = glyph = 0;
  shapingValue = charValue0 = charValue1 = 0;
  style = nullptr;
  std::memset(glyphBox, 0, sizeof glyphBox);
  std::memset(glyphBoxCopy, 0, sizeof glyphBoxCopy);
  ascent = secondHeight = descent = originX = originY = textureWidth = textureHeight = 0;
  lineIndex = 0;
  lineX = xOffset = placedX = placedY = 0;
  std::memset(q, 0, sizeof q);
  p0 = p1 = p2 = p3 = p4 = CGQuad{};
  character = c;
  index = i;
}

// The character is only pointed at and is not deleted. The buffer pointer is cleared, so a second
// call does nothing.
void CGRenderItem::Destroy() {
  if (buffer) Mem_Free(buffer);
  buffer = nullptr;
  character = nullptr;
}

void CGRenderItem::ComputeQuads() {
  if (!style) return;
  double bw = glyphBoxCopy[0], bh = glyphBoxCopy[1], ox = glyphBoxCopy[2], oy = glyphBoxCopy[3];
  const bool text = !character || character->objectKind == 0;
  if (!text) {
    bw = style->objectWidth;
    // Equal height and origin make an object stand on the baseline, from -height to 0.
    bh = oy = style->objectHeight;
    ox = 0;
  } else if (character && character->code == 32) {
    // A space has no ink to measure, so it gets a square as wide as the distance between its
    // leading and trailing edges.
    bw = bh = std::fabs(character->trailingX - character->leadingX);
  }
  // Only the fraction of the origin is kept in the quads: 3.25 gives 0.25 and -0.25 gives 0.75.
  // The full origin is stored at the end.
  const double fx = ox - std::floor(ox);
  // The baseline is y 0: an origin y of 12 and a height of 15 span -12 to 3.
  Rect(&q[1], fx, -oy, fx + bw, -oy + bh);
  if (!text) Rect(&q[0], fx, -oy, fx + bw, 0);
  else if (style->vertical) Rect(&q[0], fx, style->secondHeight, fx + bw, 0);
  else Rect(&q[0], fx, -style->secondHeight, fx + bw, 0);
  const double topMid = (q[0].x()[0] + q[0].x()[1]) / 2;
  if (!text) {
    q[2] = q[0];
  } else if (!style->vertical) {
    Rect(&q[2], topMid - style->widthMetric / 2, -style->ascent, topMid + style->widthMetric / 2, style->descent);
  } else {
    // Vertical text turns the line box on its side. With ascent 30, descent 10 and widthMetric 20,
    // mid is 20 and w about 42, so the box runs from y 10 to 30.
    const double mid = (style->ascent + style->descent) / 2;
    const double w = (style->ascent + style->descent) * static_cast<double>(1.05f);
    Rect(&q[2], topMid - w / 2, mid - style->widthMetric / 2, topMid + w / 2, mid + style->widthMetric / 2);
  }
  q[3] = q[1];
  for (CGQuad& quad : q) CGGeom::SetCentreFromBottomEdge(&quad);
  originX = ox;
  originY = oy;
}

// The page quads do not follow until ScaleQuads runs again.
void CGRenderItem::OffsetQuads(double dx, double dy) {
  for (int i = 0; i < 4; ++i) CGGeom::OffsetQuad(&q[i], dx, dy);
}

void CGRenderItem::ScaleQuads(double sx, double sy, double px, double py, int32_t round) {
  const struct {
    CGQuad* page;
    const CGQuad* layout;
  } pairs[] = {{&p0, &q[0]}, {&p1, &q[1]}, {&p2, &q[2]}, {&p3, &q[3]}};
  for (const auto& pr : pairs) {
    *pr.page = *pr.layout;
    for (int i = 0; i < 4; ++i) {
      // The layout point (px, py) lands on page 0, 0. With sx 2 and px 10, x 12.3 becomes 4.6, or
      // 5 when rounding.
      double x = sx * (pr.layout->x()[i] - px), y = sy * (pr.layout->y()[i] - py);
      if (round) x = Round(x), y = Round(y);
      pr.page->x()[i] = x;
      pr.page->y()[i] = y;
    }
    const double cx = sx * (pr.layout->v[21] - px), cy = sy * (pr.layout->v[22] - py);
    // Centres are rounded even without `round`, except the x of p0.
    pr.page->centreX() = pr.page == &p0 && !round ? cx : Round(cx);
    pr.page->centreY() = Round(cy);
  }
  // A move by nothing, called to renew p4 from the new p1.
  MoveQuads(0, 0);
}

void CGRenderItem::MoveQuads(double dx, double dy) {
  for (CGQuad* p : {&p4, &p0, &p1, &p2, &p3}) CGGeom::OffsetQuad(p, dx, dy);
  // Must follow the loop, since p4 is a normalised copy of the moved p1.
  p4 = p1;
  CGGeom::NormaliseQuad(&p4);
}

void CGRenderItem::RotateQuads(double angle, double cx, double cy) {
  for (CGQuad* p : {&p0, &p1, &p2, &p3}) CGGeom::RotateQuad(angle, p, cx, cy);
  MoveQuads(0, 0);
}

void CGRenderItem::ComputePixelBounds(double sx, double sy) {
  const Box b = BoundsOf(q[2]);
  // Rounds outward: 0.4 to 10.2 at scale 2 spans 0.8 to 20.4 and gives 21 - 0 = 21.
  textureWidth = std::ceil(b.maxX * sx) - std::floor(b.minX * sx);
  const double lo = b.minY * sy, hi = b.maxY * sy;
  // For a top above the baseline the part above is cut to whole pixels: -12.5 to 3.2 gives 4 + 12
  // = 16.
  textureHeight = lo >= 0 ? std::ceil(hi) - std::floor(lo) : std::ceil(hi) + std::floor(-lo);
}

int CGRenderItem::BuildShapes() { return style && style->GetShapeImage(code, &p4, 0, 0) ? 1 : 0; }

void CGRenderItem::GenerateSurfaces() {
  if (style) style->GenerateShapes(code, glyph, &q[5], &p4);
}

void CGRenderItem::ApplyTransparency(CGBitmap* mask, const ALPHA_COLOR_BOX* box, CGList<CGBitmap>* list,
                                     const CGQuad* quad, double w, double h, int32_t dx, int32_t dy) {
  // An all-white box leaves the mask as it is, and another solid box scales it by one level. A
  // varied box is rendered as a texture, whose grey copy multiplies the mask; if no texture can be
  // made, the mask stays unchanged.
  if (ColorBox_IsSolid(box)) {
    if (ColorBox_IsAllWhite(box)) return;
    int32_t level = 255;
    ColorBox_GetSolidLevel(box, &level);
    mask->ScaleCoverage(level);
    return;
  }
  CGBitmap* texture = CGStyleTextures::GetTexture(list, PageRenderCache(), box, w, h, quad);
  if (!texture) return;
  CGBitmap* grey = texture->CreateGrey8();
  mask->MultiplyCoverage(grey, dx, dy);
  // Only the grey copy is deleted; the texture belongs to the list.
  grey->Delete();
}

void CGRenderItem::RenderSurface(int32_t s, int32_t, double x, double y, CGBitmap* page, CGBitmap*) {
  if (!style || !page || s < 0 || s >= kStyleSurfaces) return;
  CGBitmap* shape = style->GetShapeImage(code, &p4, s, 0);
  if (!shape || !shape->pixels) return;
  // The small addition lets an origin just under a whole number count as that number: with x 100.5
  // and origin 2.99995, 3 is subtracted and px is 97.
  const int32_t px = Floor32(x - std::floor(shape->originX + 0.0001));
  const int32_t py = Floor32(y - std::floor(shape->originY + 0.0001));
  const CGSurfaceSettings& settings = style->surfaces[s];
  CGRenderCache* cache = PageRenderCache();
  CGQuad line = p2;
  CGGeom::NormaliseQuad(&line);
  const double tw = std::ceil(textureWidth), th = std::ceil(textureHeight);
  const bool object = character && character->objectKind != 0;
  // Here the texture itself is painted, and the shape supplies only the position.
  if (s == 0 && object && style->objectKind == 3) {
    CGBitmap* texture = CGStyleTextures::GetTexture(&style->colourTextures, cache, &settings.colour, tw, th, &line);
    if (texture) texture->AccumulateOver(0, 0, texture->width, texture->height, page, px, py);
    return;
  }
  // One colour and one transparency level: the shape goes straight onto the page.
  uint32_t solid = 0;
  // Stays 255 for an all-white transparency box, because the condition then never asks for a
  // level.
  int32_t level = 255;
  if (shape->bytesPerPixel == 1 && ColorBox_GetSolidPixel(&settings.colour, &solid) &&
      (ColorBox_IsAllWhite(&settings.transparency) || ColorBox_GetSolidLevel(&settings.transparency, &level))) {
    CGBitmap::AccumulateCoverageOver(shape, solid, level, page, px, py);
    return;
  }
  // The mask is a private 32-bit copy with the coverage in channel 3, so the style's shape is not
  // altered by the colouring.
  CGBitmap* mask = nullptr;
  if (shape->bytesPerPixel == 1) {
    mask = CGBitmap::Create(shape->width, shape->height, 32, "mask");
    CGBitmap::CopyChannel(shape, 0, 0, 0, shape->width, shape->height, mask, 3, 0, 0);
  } else {
    mask = shape->Clone();
  }
  if (!mask->pixels) {
    mask->Delete();
    return;
  }
  const Box b1 = BoundsOf(p1), b2 = BoundsOf(p2);
  int32_t dx = 0, dy = 0;
  CGBitmap* texture = nullptr;
  double w = tw, h = th;
  CGQuad quad = line;
  if (s == 0) {
    // Lines up the two centres. If the centre is 8 pixels from the left of p1 and 12 from the left
    // of p2, dx is -4 and the texture starts 4 pixels left of the mask.
    dx = Trunc((p1.centreX() - b1.minX) - (p2.centreX() - b2.minX));
    dy = Trunc((p1.centreY() - b1.minY) - (p2.centreY() - b2.minY));
  } else {
    // The other surfaces get a box widened by the style's margins. With p2 starting at 100, a left
    // margin of 6 and p1 starting at 98, x0 is 94 and dx is -4.
    const double x0 = b2.minX - style->marginLeft, x1 = b2.maxX + style->marginRight;
    const double y0 = b2.minY - style->marginTop, y1 = b2.maxY + style->marginBottom;
    CGRenderCache::SetRectQuad(x0, y0, x1, y0, x1, y1, x0, y1, &quad);
    w = x1 - x0;
    h = y1 - y0;
    dx = Trunc(x0 - b1.minX);
    dy = Trunc(y0 - b1.minY);
  }
  texture = CGStyleTextures::GetTexture(&style->colourTextures, cache, &settings.colour, w, h, &quad);
  if (!texture) {
    mask->Delete();
    return;
  }
  // The bit mask leaves the top byte alone, which keeps the coverage. The transparency step then
  // uses the same quad, size and offset, so both textures stay aligned.
  CGBitmap::BlitMasked(texture, 0, 0, texture->width, texture->height, mask, dx, dy, 0x00FFFFFFu);
  ApplyTransparency(mask, &settings.transparency,
                    s == 0 ? &style->faceTransparencyTextures : &style->otherTransparencyTextures, &quad, w, h, dx, dy);
  mask->AccumulateOver(0, 0, mask->width, mask->height, page, px, py);
  mask->Delete();
}

// Fills the colour list ahead of painting; the results are not deleted here because the list holds
// them.
void CGRenderItem::PrepareTextures() {
  if (!style) return;
  CGQuad line = p2;
  CGGeom::NormaliseQuad(&line);
  for (int s = 0; s < kStyleSurfaces; ++s)
    if (style->surfaces[s].enabled)
      CGStyleTextures::GetTexture(&style->colourTextures, PageRenderCache(), &style->surfaces[s].colour,
                                  std::ceil(textureWidth), std::ceil(textureHeight), &line);
}

namespace CGStyleTextures {

// The list keeps the texture returned, so callers must not delete it. A match needs both the quad
// and the 174 key bytes that Render stamped on the bitmap.
CGBitmap* GetTexture(CGList<CGBitmap>* list, CGRenderCache* cache, const ALPHA_COLOR_BOX* box, double width,
                     double height, const CGQuad* quad) {
  if (!list || !cache || !box || !quad) return nullptr;
  const auto* key = reinterpret_cast<const uint8_t*>(box) + 1;
  CGBitmap* t = nullptr;
  list->ResetCursor();
  while (list->Next(&t))
    if (CGGeom::QuadsEqual(&t->quad, quad, 1.0) && std::memcmp(t->colorBox, key, kRenderKeyBoxBytes) == 0) return t;
  CGRenderRequest request;
  CGRenderCache::MakeBoxRequest(box, width, height, 0, 0, 0, &request);
  request.target = *quad;
  // With keep 1 the unwarped texture stays in the render cache, so the same box at another figure
  // needs only a new warp.
  CGBitmap* made = cache->Render(&request, 1);
  if (made) Add(list, made);
  return made;
}

void Add(CGList<CGBitmap>* list, CGBitmap* texture) {
  if (list && texture) list->Append(texture, 0);
}

}  // namespace CGStyleTextures
