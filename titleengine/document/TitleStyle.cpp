/*
 * Turns a packed attribute block into the metrics, margins and surface settings of a text style,
 * and generates and caches the shape images drawn with it. FromAttrs fills the style and
 * BuildSurfaceOrder sorts its surfaces so that each comes after the one it is derived from.
 * GenerateShapes then builds the base shape of one character, box or picture and derives the
 * enabled surfaces from it. Results live in shapes_, sorted by code, where GetShapeImage finds
 * them. The keyByCode flag decides whether a code alone identifies an entry or the target quad
 * must match too.
 */
#include "titleengine/document/TitleStyle.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/fonts/Fonts.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/graphics/CGGeom.h"
#include "titleengine/graphics/CGGlyphCache.h"

namespace {

// Objects other than characters that exceed this get only surface 0; see faceOnly in
// GenerateShapes.
constexpr double kTallObject = 460;
std::atomic<uint32_t> styleSerial{0};

// The attribute block is packed, so its fields may sit off their natural
// alignment: read them by copy, never through a reference.
template <typename T>
T Unaligned(const void* field) {
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

// A colour box of no points draws in its first point's colour (black when cleared).
ALPHA_COLOR_BOX Drawable(const ALPHA_COLOR_BOX& box, bool white) {
  ALPHA_COLOR_BOX out = box;
  if (out.sourceKind == 0 && out.pointCount == 0) {
    // Used for transparency masks: an empty mask becomes white, while an empty colour keeps its
    // first point.
    if (white) return TitleSolidBox(255, 255, 255);
    out.pointCount = 1;
  }
  return out;
}

}  // namespace

ALPHA_COLOR_BOX TitleSolidBox(uint8_t red, uint8_t green, uint8_t blue) {
  ALPHA_COLOR_BOX box{};
  CGColorBoxRenderer::SetPoint(&box, 0, red, green, blue, 0.0f);
  box.pointCount = 1;
  return box;
}

// Surfaces 1 to 4 form a chain outward from the face, skipping disabled links. With 1 and 2
// enabled, 2 is based on 1, and 3 and 4 on 2; with only 1 enabled, 3 and 4 are based on 1; with
// neither, on 0. Enabling or disabling 1 or 2 therefore calls for linking again.
void Style_LinkSurfaceChain(CGStyleAttrs* a) {
  CGSurfaceAttrs* s = a->surface;
  s[0].BaseShapeSurface = s[1].BaseShapeSurface = 0;
  s[2].BaseShapeSurface = s[1].Enabled ? 1 : 0;
  const int32_t outer = s[2].Enabled ? 2 : s[1].Enabled ? 1 : 0;
  s[3].BaseShapeSurface = s[4].BaseShapeSurface = outer;
}

void Style_InitSurfaceChain(CGStyleAttrs* a) {
  a->surface[0].Enabled = 1;
  Style_LinkSurfaceChain(a);
}

void Style_PasteAttrs(CGStyleAttrs* target, const CGStyleAttrs* source) {
  // Copied first because the assignment overwrites the whole target.
  const CGStyleAttrs kept = *target;
  *target = *source;
  target->ObjectType = kept.ObjectType;
  // The object type is always kept. When either side is not a plain character (type 0), the target
  // also keeps its name, font type and sizes, so a picture does not turn its file name into a font
  // name or the reverse.
  if (kept.ObjectType != 0 || source->ObjectType != 0) {
    std::memcpy(target->FontGraphicName, kept.FontGraphicName, sizeof kept.FontGraphicName);
    target->FontType = kept.FontType;
    std::memcpy(target->SizeAssigned, kept.SizeAssigned, sizeof kept.SizeAssigned);
    std::memcpy(target->SizeCur, kept.SizeCur, sizeof kept.SizeCur);
  }
}

// The first style gets 1. The counter is atomic, so styles made on different threads get different
// numbers until 32 bits wrap round.
TitleStyle::TitleStyle() { serial = ++styleSerial; }

TitleStyle::Shapes::~Shapes() {
  if (base) base->Delete();
}

TitleStyle::~TitleStyle() {
  ClearCaches();
  marker = kStyleDead;
}

void TitleStyle::ClearCaches() {
  shapes_.clear();
  colourTextures.Clear();
  faceTransparencyTextures.Clear();
  otherTransparencyTextures.Clear();
}

void TitleStyle::TakeFontMetrics() {
  // Without a font or its metrics the earlier values stay.
  TEXTMETRICW m{};
  if (!font || !GetFontMetrics(font->handle, &m)) return;
  vertical = font->vertical;
  ascent = m.tmAscent * scaleY;
  descent = m.tmDescent * scaleY;
  // Ascent without the internal leading: an ascent of 1800 with 300 of leading at scale 0.02 gives
  // 30, where ascent itself is 36.
  secondHeight = (m.tmAscent - m.tmInternalLeading) * scaleY;
  widthMetric = m.tmMaxCharWidth * scaleX;
}

CGSurfaceSettings& TitleStyle::SetSolidSurface(int32_t i, uint8_t red, uint8_t green, uint8_t blue, double grow,
                                               double soft) {
  // An index out of range selects surface 0, so it changes the face. Fields not set below, such as
  // the base and the extrusion, keep their values.
  CGSurfaceSettings& s = surfaces[i >= 0 && i < kStyleSurfaces ? i : 0];
  s.enabled = 1;
  s.growRadius = grow;
  s.softRadius = soft;
  s.colour = TitleSolidBox(red, green, blue);
  s.transparency = TitleSolidBox(255, 255, 255);
  return s;
}

void TitleStyle::BuildSurfaceOrder() {
  int32_t children[kStyleSurfaces][kStyleSurfaces];
  int32_t counts[kStyleSurfaces] = {};
  for (int32_t s = 1; s < kStyleSurfaces; ++s) {
    if (!attrs.surface[s].Enabled) continue;
    // Clamped because it indexes the tables below: a negative base counts as 0, one too high as
    // the last surface.
    const int32_t base = std::clamp(Unaligned<int32_t>(&attrs.surface[s].BaseShapeSurface), 0, kStyleSurfaces - 1);
    // A surface based on itself has no parent to be drawn from and is left out.
    if (base == s) continue;
    children[base][counts[base]++] = s;
  }
  // Walks depth first from surface 0, so parents precede children. A surface whose chain of bases
  // does not lead back to 0 through enabled surfaces is never reached and gets no place in the
  // order.
  surfaceOrderCount = 0;
  int32_t stack[kStyleSurfaces * kStyleSurfaces];
  int32_t depth = 0;
  bool seen[kStyleSurfaces] = {};
  stack[depth++] = 0;
  while (depth > 0 && surfaceOrderCount < kStyleSurfaces) {
    const int32_t s = stack[--depth];
    // Each surface is placed at most once.
    if (seen[s]) continue;
    seen[s] = true;
    surfaceOrder[surfaceOrderCount++] = s;
    // Pushed in reverse so that the lowest number is popped first. With 1 and 2 based on 0 and 3
    // based on 1, the order is 0, 1, 3, 2.
    for (int32_t k = counts[s] - 1; k >= 0; --k)
      if (depth < kStyleSurfaces * kStyleSurfaces) stack[depth++] = children[s][k];
  }
}

void TitleStyle::FromAttrs(const CGStyleAttrs& block, double viewScaleX, double viewScaleY) {
  attrs = block;
  // Height comes first in SizeCur, then width.
  const double curH = attrs.SizeCur[0], curW = attrs.SizeCur[1];
  objectKind = attrs.ObjectType;
  objectHeight = curH;
  objectWidth = curW;
  std::memset(pictureName, 0, sizeof pictureName);
  std::memcpy(pictureName, attrs.FontGraphicName, std::min(sizeof pictureName - 1, sizeof attrs.FontGraphicName));
  pictureName[sizeof pictureName - 1] = 0;
  pictureOpaque = attrs.surface[0].ExcludeAlpha;
  pictureBlackKey = attrs.surface[0].UseBlackTrim;
  pictureInvertAlpha = attrs.surface[0].InvertAlpha;
  // Boxes and pictures have no font: the whole height counts as ascent, and the scales are 1
  // because the size is already final.
  if (attrs.ObjectType != 0) {
    font = nullptr;
    ascent = height = curH;
    descent = 0;
    maxWidth = curW;
    scaleX = scaleY = 1;
  } else {
    char face[257];
    // The name may fill all 256 bytes without a closing zero, so one is added.
    std::memcpy(face, attrs.FontGraphicName, 256);
    face[256] = 0;
    const double boldness = Unaligned<double>(&attrs.Boldness);
    // The finite test comes first because converting a NaN to an integer is undefined.
    const double weight = std::isfinite(boldness) ? std::clamp(boldness, 0.0, 1000.0) : 0.0;
    TitleFont* f = FontCache()->Get(face, 0, 2000, static_cast<int32_t>(weight), attrs.ItalicAngle != 0);
    font = f;
    vertical = f ? f->vertical : 0;
    // Fonts are fetched at size 2000 and scaled down: a height of 100 gives scaleY 0.05, and a
    // font ascent of 1600 becomes 80.
    scaleX = curW / 2000;
    scaleY = curH / 2000;
    ascent = f ? f->ascent * scaleY : 0;
    height = (f ? f->size : 2000) * scaleY;
    descent = f ? f->descent * scaleY : 0;
    maxWidth = f ? f->maximumWidth * scaleX : 0;
  }
  lineHeight = ascent + descent;
  secondHeight = height;
  widthMetric = maxWidth;

  // Room around a character: grown surfaces on every side, extruded ones
  // along their direction (as the extrusion draws them), each softened edge.
  double e[4] = {0, 0, 0, 0};
  // The order in e is left, right, top, bottom, with left and top negative. Contributions add up
  // because a surface may build on the one before: sizes 3 and 2 on surfaces 1 and 2 give 5 on
  // every side.
  for (int32_t s = 1; s <= 4; ++s) {
    const CGSurfaceAttrs& a = attrs.surface[s];
    if (!a.Enabled) continue;
    const double size = std::isfinite(a.SizeParam) ? a.SizeParam : 0;
    double factor = 2;
    if (s <= 2) {
      e[0] -= size, e[2] -= size, e[1] += size, e[3] += size;
    } else {
      factor = 4;
      // Zero degrees points up and angles run clockwise, with y growing downwards. Surface 3 of
      // size 10 at 90 degrees with feather 1 adds 10 on the right and 4 all round, so e becomes
      // about -4, 14, -4, 4.
      const double r = (std::isfinite(a.DirectionDeg) ? a.DirectionDeg : 0) * kGeomDegToRad;
      const double dx = std::sin(r) * size, dy = -std::cos(r) * size;
      (dx < 0 ? e[0] : e[1]) += dx;
      (dy < 0 ? e[2] : e[3]) += dy;
    }
    const double feather = (std::isfinite(a.FeatherSize) ? a.FeatherSize : 0) * factor;
    e[0] -= feather, e[2] -= feather, e[1] += feather, e[3] += feather;
  }
  const double vy = viewScaleY > 0 ? viewScaleY : 1, vx = viewScaleX > 0 ? viewScaleX : 1;
  for (int i = 0; i < 4; ++i) extension[i] = e[i];
  extensionUnits[0] = e[0] / vy, extensionUnits[1] = e[1] / vy;
  extensionUnits[2] = e[2] / vx, extensionUnits[3] = e[3] / vx;
  // Margins are the same distances without the negative signs.
  marginLeft = -e[0], marginRight = e[1], marginTop = -e[2], marginBottom = e[3];

  BuildSurfaceOrder();
  for (int32_t s = 0; s < kStyleSurfaces; ++s) {
    const CGSurfaceAttrs& a = attrs.surface[s];
    CGSurfaceSettings& g = surfaces[s];
    // Starts from defaults so that nothing of an earlier block survives in the settings.
    g = CGSurfaceSettings{};
    g.enabled = a.Enabled;
    g.base = std::clamp(Unaligned<int32_t>(&a.BaseShapeSurface), 0, kStyleSurfaces - 1);
    g.colour = Drawable(a.TextureColor, false);
    g.transparency = Drawable(a.AlphaMask, true);
    const double sizeParam = Unaligned<double>(&a.SizeParam);
    const double size = std::isfinite(sizeParam) ? std::clamp(sizeParam, 0.0, 1000.0) : 0;
    if (s == 1 || s == 2) g.growRadius = size;
    if (s == 3) {
      g.extrusionLength = size;
      g.extrusionAngle = std::isfinite(a.DirectionDeg) ? a.DirectionDeg : 0;
    }
    if (s == 4) g.softRadius = 5.0, g.strength = 0.75;
  }
  // From here on Find ignores the target and GenerateShapes follows surfaceOrder. Shapes already
  // cached are not dropped here; ClearCaches does that.
  keyByCode = true;
}

TitleStyle::Shapes* TitleStyle::Find(uint32_t code, const CGQuad* target) {
  // shapes_ may hold several entries of one code, for different targets. The search finds the
  // first and the loop goes through the rest, comparing quads within 1e-6.
  auto it = std::lower_bound(shapes_.begin(), shapes_.end(), code,
                             [](const std::unique_ptr<Shapes>& s, uint32_t c) { return s->code < c; });
  for (; it != shapes_.end() && (*it)->code == code; ++it)
    if (keyByCode || CGGeom::QuadsEqual(&(*it)->target, target, 1e-6)) return it->get();
  return nullptr;
}

TitleStyle::Shapes* TitleStyle::Insert(uint32_t code, const CGQuad* target) {
  // Inserting after equal codes keeps the order Find relies on. Entries are held by pointer, so a
  // returned Shapes stays valid when the vector grows.
  auto it = std::upper_bound(shapes_.begin(), shapes_.end(), code,
                             [](uint32_t c, const std::unique_ptr<Shapes>& s) { return c < s->code; });
  auto made = std::make_unique<Shapes>();
  made->code = code;
  made->target = *target;
  return shapes_.insert(it, std::move(made))->get();
}

CGBitmap* TitleStyle::GetShapeImage(uint32_t code, const CGQuad* target, int32_t surface, int32_t image) {
  if (!target || surface < 0 || surface >= kStyleSurfaces) return nullptr;
  // Only looks up and generates nothing; null means GenerateShapes has not made this entry or
  // image. Generating the same entry again frees its images, so a pointer from here must not be
  // kept across that.
  Shapes* s = Find(code, target);
  return s ? s->surfaces[surface].Image(image) : nullptr;
}

void TitleStyle::GenerateShapes(uint32_t code, uint32_t glyph, const CGQuad* source, const CGQuad* target) {
  if (!source || !target) return;
  CGGlyphCache* cache = GlyphCache();
  CGBitmap* base = nullptr;
  if (objectKind == 0) {
    if (!font) return;
    // Faces of mapped or symbol kinds draw the character's own code.
    const auto* title = static_cast<TitleFont*>(font);
    // The glyph number is drawn only when keyByCode is set, the font type is not 2 and the face's
    // mode is 0; in all other cases the character code is.
    const bool byCode = attrs.FontType == 2 || (keyByCode && title->mode != 0);
    const uint32_t drawn = byCode || !keyByCode ? code : glyph;
    cache->BuildGlyphShape(font, scaleX, scaleY, drawn, keyByCode && !byCode ? 1 : static_cast<int32_t>(glyph), 0.0f,
                           source, target, 1, &base);
  } else if (objectKind == 1) {
    cache->BuildBoxShape(objectWidth, objectHeight, source, target, 1, &base);
  } else if (objectKind == 3) {
    // A picture's shape is the alpha of the warped picture as an 8-bit image.
    CGBitmap* picture = nullptr;
    cache->BuildPictureShape(pictureName, pictureOpaque, pictureBlackKey, pictureInvertAlpha, target, &picture);
    if (picture) {
      base = CGBitmap::Create(picture->width, picture->height, 8, "PIC SH");
      // Channel 3 of BGRA is alpha.
      CGBitmap::CopyChannel(picture, 3, 0, 0, picture->width, picture->height, base, 0, 0, 0);
      // The new bitmap needs the picture's origin to land in the same place.
      base->originX = picture->originX;
      base->originY = picture->originY;
      picture->Delete();
    }
  }
  // Nothing cached has been touched yet, so a failed build leaves an earlier entry intact.
  if (!base) return;
  Shapes* s = Find(code, target);
  if (!s) s = Insert(code, target);
  // An existing entry is reused: its surface images and old base are freed before the new base,
  // which the entry now owns, takes their place.
  for (CGSurfaceImageSet& set : s->surfaces) set.FreeImages();
  if (s->base) s->base->Delete();
  s->base = base;
  double top = target->y()[0], bottom = top;
  for (int i = 1; i < 4; ++i) top = std::fmin(top, target->y()[i]), bottom = std::fmax(bottom, target->y()[i]);
  // With keyByCode the height of the target counts: a box from y 100 to 600 measures 500, more
  // than 460, and gets its face only. Otherwise the lowest edge itself is compared.
  const bool faceOnly = objectKind != 0 && (keyByCode ? bottom - top : bottom) > kTallObject;
  int32_t order[kStyleSurfaces];
  int32_t count = 0;
  if (keyByCode) {
    for (int32_t i = 0; i < surfaceOrderCount; ++i) order[count++] = surfaceOrder[i];
  } else {
    // Without keyByCode surfaces go in index order, so a base is accepted only if its index is
    // lower; anything else falls back to surface 0.
    for (int32_t i = 0; i < kStyleSurfaces; ++i) order[count++] = i;
  }
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = order[k];
    const CGSurfaceSettings& set = surfaces[i];
    if (i > 0 && (!set.enabled || faceOnly)) continue;
    CGSurfaceParams params;
    params.Init();
    const int32_t from = keyByCode ? set.base : (set.base >= 0 && set.base < i ? set.base : 0);
    // Surface 0 works from the raw shape, the others from the finished image of their base, which
    // is why the order matters.
    params.base = i == 0 ? base : s->surfaces[from >= 0 && from < kStyleSurfaces ? from : 0].Image(0);
    // A base that was not generated leaves this surface without an image, and in turn those built
    // on it.
    if (!params.base) continue;
    params.strength = set.strength;
    params.growRadius = set.growRadius;
    params.extrusionLength = set.extrusionLength;
    params.extrusionAngle = set.extrusionAngle;
    params.softRadius = set.softRadius;
    s->surfaces[i].GenerateSurface(&params, i == 0 ? 0 : 1);
  }
}
