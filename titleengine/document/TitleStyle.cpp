#include "titleengine/document/TitleStyle.h"

#include <cmath>

#include "platform/fonts/Fonts.h"
#include "titleengine/graphics/CGGeom.h"
#include "titleengine/graphics/CGGlyphCache.h"

namespace {
constexpr double kTallObject = 460;
}

ALPHA_COLOR_BOX TitleSolidBox(uint8_t red, uint8_t green, uint8_t blue) {
  ALPHA_COLOR_BOX box{};
  CGColorBoxRenderer::SetPoint(&box, 0, red, green, blue, 0.0f);
  box.pointCount = 1;
  return box;
}

TitleStyle::Shapes::~Shapes() {
  if (base) base->Delete();
}

TitleStyle::~TitleStyle() { ClearCaches(); }

void TitleStyle::ClearCaches() {
  shapes_.clear();
  colourTextures.Clear();
  faceTransparencyTextures.Clear();
  otherTransparencyTextures.Clear();
}

void TitleStyle::TakeFontMetrics() {
  TEXTMETRICW m{};
  if (!font || !GetFontMetrics(font->handle, &m)) return;
  vertical = font->vertical;
  ascent = m.tmAscent * scaleY;
  descent = m.tmDescent * scaleY;
  secondHeight = (m.tmAscent - m.tmInternalLeading) * scaleY;
  widthMetric = m.tmMaxCharWidth * scaleX;
}

CGSurfaceSettings& TitleStyle::SetSolidSurface(int32_t i, uint8_t red, uint8_t green, uint8_t blue, double grow,
                                               double soft) {
  CGSurfaceSettings& s = surfaces[i >= 0 && i < kStyleSurfaces ? i : 0];
  s.enabled = 1;
  s.growRadius = grow;
  s.softRadius = soft;
  s.colour = TitleSolidBox(red, green, blue);
  s.transparency = TitleSolidBox(255, 255, 255);
  return s;
}

TitleStyle::Shapes* TitleStyle::Find(uint32_t code, const CGQuad* target) {
  for (auto& s : shapes_)
    if (s->code == code && CGGeom::QuadsEqual(&s->target, target, 1e-6)) return s.get();
  return nullptr;
}

CGBitmap* TitleStyle::GetShapeImage(uint32_t code, const CGQuad* target, int32_t surface, int32_t image) {
  if (!target || surface < 0 || surface >= kStyleSurfaces) return nullptr;
  Shapes* s = Find(code, target);
  return s ? s->surfaces[surface].Image(image) : nullptr;
}

void TitleStyle::GenerateShapes(uint32_t code, uint32_t glyph, const CGQuad* source, const CGQuad* target) {
  if (!source || !target) return;
  CGGlyphCache* cache = GlyphCache();
  CGBitmap* base = nullptr;
  if (objectKind == 0) {
    if (!font) return;
    cache->BuildGlyphShape(font, scaleX, scaleY, code, static_cast<int32_t>(glyph), 0.0f, source, target, 1, &base);
  } else if (objectKind == 1) {
    cache->BuildBoxShape(objectWidth, objectHeight, source, target, 1, &base);
  } else if (objectKind == 3) {
    // A picture's shape is the alpha of the warped picture as an 8-bit image.
    CGBitmap* picture = nullptr;
    cache->BuildPictureShape(pictureName, pictureOpaque, pictureBlackKey, pictureInvertAlpha, target, &picture);
    if (picture) {
      base = CGBitmap::Create(picture->width, picture->height, 8, "PIC SH");
      CGBitmap::CopyChannel(picture, 3, 0, 0, picture->width, picture->height, base, 0, 0, 0);
      base->originX = picture->originX;
      base->originY = picture->originY;
      picture->Delete();
    }
  }
  if (!base) return;
  Shapes* s = Find(code, target);
  if (!s) {
    shapes_.push_back(std::make_unique<Shapes>());
    s = shapes_.back().get();
    s->code = code;
    s->target = *target;
  }
  for (CGSurfaceImageSet& set : s->surfaces) set.FreeImages();
  if (s->base) s->base->Delete();
  s->base = base;
  double tall = 0;
  for (int i = 0; i < 4; ++i) tall = std::fmax(tall, target->y()[i]);
  const bool faceOnly = objectKind != 0 && tall > kTallObject;
  for (int i = 0; i < kStyleSurfaces; ++i) {
    const CGSurfaceSettings& set = surfaces[i];
    if (i > 0 && (!set.enabled || faceOnly)) continue;
    CGSurfaceParams params;
    params.Init();
    params.base = i == 0 ? base : s->surfaces[set.base >= 0 && set.base < i ? set.base : 0].Image(0);
    if (!params.base) continue;
    params.strength = set.strength;
    params.growRadius = set.growRadius;
    params.extrusionLength = set.extrusionLength;
    params.extrusionAngle = set.extrusionAngle;
    params.softRadius = set.softRadius;
    s->surfaces[i].GenerateSurface(&params, i == 0 ? 0 : 1);
  }
}
