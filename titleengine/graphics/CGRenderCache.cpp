/*
 * Renders a request in stages: trim the cache, look for a matching texture, build one if none
 * matches, then fit it to the target. A solid colour becomes a plain fill and is not cached, equal
 * source and target corners give a copy, and other figures go through a perspective warp. The
 * request makers clear the whole record first, because the lookup compares raw bytes. Picture
 * sizes sit in a second list, filled through the installed picture reader. Both lists keep the
 * latest used item in front, so trimming at the end drops the one unused longest.
 */
#include "titleengine/graphics/CGRenderCache.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "titleengine/graphics/CGGeom.h"
#include "titleengine/graphics/CGPictureIO.h"
#include "titleengine/graphics/CGWarp.h"
#include "titleengine/graphics/ChannelBevel.h"
#include "titleengine/graphics/EngineState.h"

// The entry owns its image, so removing an entry from the list frees the pixels.
CGRenderCacheEntry::~CGRenderCacheEntry() {
  if (image) image->Delete();
}

namespace {

// The part of a request that names its texture: kind, grey flag, options,
// bevel and key bytes (offsets 0 to 287), and the source quad.
bool SameTexture(const CGRenderRequest& a, const CGRenderRequest& b) {
  // The target is left out, so one texture serves many figures. Byte comparison is strict: 0.0 and
  // -0.0 count as different, which costs a second texture but cannot give a wrong match.
  return std::memcmp(&a, &b, offsetof(CGRenderRequest, source)) == 0 &&
         std::memcmp(&a.source, &b.source, sizeof(CGQuad)) == 0;
}

void Bounds(const CGQuad& q, double* minX, double* minY, double* maxX, double* maxY) {
  *minX = *maxX = q.x()[0];
  *minY = *maxY = q.y()[0];
  for (int i = 1; i < 4; ++i) {
    *minX = std::min(*minX, q.x()[i]);
    *maxX = std::max(*maxX, q.x()[i]);
    *minY = std::min(*minY, q.y()[i]);
    *maxY = std::max(*maxY, q.y()[i]);
  }
}

// ceil(largest) − floor(smallest) as a pixel count; -1 when it is no usable size.
int64_t Span(double lo, double hi) {
  // Rounds outward to whole pixels: 0.2 to 10.5 gives 11 - 0 = 11.
  const double s = std::ceil(hi) - std::floor(lo);
  // The 1e9 cap also keeps the product of two spans, as Render computes it, within 64 bits.
  if (!std::isfinite(s) || s < 0 || s > 1e9) return -1;
  return static_cast<int64_t>(s);
}

// Exact comparison of the corners alone; pivot, centre and the other doubles may differ.
bool SameCorners(const CGQuad& a, const CGQuad& b) {
  for (int i = 0; i < 4; ++i)
    if (a.x()[i] != b.x()[i] || a.y()[i] != b.y()[i]) return false;
  return true;
}

}  // namespace

void CGRenderCache::Init() {
  entries_.Init();
  pictures_.Init();
}

void CGRenderCache::Destroy() {
  Flush();
  entries_.Destroy();
  pictures_.Destroy();
}

// Drops textures only; the remembered picture sizes stay.
void CGRenderCache::Flush() { entries_.Clear(); }

void CGRenderCache::SetRectQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                double y3, CGQuad* out) {
  out->x()[0] = x0, out->x()[1] = x1, out->x()[2] = x2, out->x()[3] = x3;
  out->y()[0] = y0, out->y()[1] = y1, out->y()[2] = y2, out->y()[3] = y3;
  // Subtracting the floor keeps the fraction of a pixel: corners at x 10.25 and 30.75 become 0.25
  // and 20.75.
  const double mx = std::floor(std::min({x0, x1, x2, x3})), my = std::floor(std::min({y0, y1, y2, y3}));
  for (int i = 0; i < 4; ++i) {
    out->x()[i] -= mx;
    out->y()[i] -= my;
  }
}

void CGRenderCache::CopyNormalisedQuad(const CGQuad* quad, CGQuad* out) {
  // The copy carries the pivot, centre and other doubles across unmoved, since SetRectQuad writes
  // corners only.
  std::memcpy(out, quad, sizeof(CGQuad));
  SetRectQuad(quad->x()[0], quad->y()[0], quad->x()[1], quad->y()[1], quad->x()[2], quad->y()[2], quad->x()[3],
              quad->y()[3], out);
}

void CGRenderCache::MakeBoxRequest(const ALPHA_COLOR_BOX* box, double width, double height, int32_t grey,
                                   int32_t options, int32_t bevel, CGRenderRequest* out) {
  // Reserved fields, unused key bytes and spare quad doubles all take part in the comparison, so
  // they must be zero for equal requests to match.
  std::memset(out, 0, sizeof *out);
  out->kind = box->sourceKind == 1 ? 1 : 0;
  out->grey = grey;
  out->bevel = bevel;
  out->blackKey = options & 1 ? 1 : 0;
  // Bit 1 works in reverse, so options 0 asks for an opaque texture. Options 5 sets blackKey,
  // opaque and invertAlpha all to 1.
  out->opaque = options & 2 ? 0 : 1;
  out->invertAlpha = options & 4 ? 1 : 0;
  // Byte 0 of the box is not in the key; MakeSource sets it again from kind, and takes the size
  // from the source quad.
  std::memcpy(out->key, reinterpret_cast<const uint8_t*>(box) + 1, kRenderKeyBoxBytes);
  SetRectQuad(0, 0, width, 0, width, height, 0, height, &out->source);
  out->target = out->source;
}

void CGRenderCache::MakeRequest(const char* fileName, double width, double height, int32_t grey, int32_t opaque,
                                int32_t invertAlpha, int32_t blackKey, int32_t bevel, CGRenderRequest* out) {
  std::memset(out, 0, sizeof *out);
  out->kind = 1;
  out->grey = grey;
  out->opaque = opaque;
  out->invertAlpha = invertAlpha;
  out->blackKey = blackKey;
  out->bevel = bevel;
  // At most 255 bytes are copied, so the cleared last byte ends the name. A null name leaves the
  // key empty.
  if (fileName) std::memcpy(out->key, fileName, std::min<size_t>(std::strlen(fileName), sizeof out->key - 1));
  SetRectQuad(0, 0, width, 0, width, height, 0, height, &out->source);
  out->target = out->source;
}

// Null has two meanings, told apart by *solid: true means one colour is enough and its pixel is in
// *solidPixel, false means no texture could be made.
CGBitmap* CGRenderCache::MakeSource(const CGRenderRequest* r, bool* solid, uint32_t* solidPixel) {
  const CGQuad& s = r->source;
  const int64_t w = Span(std::min(s.x()[0], s.x()[2]), std::max(s.x()[0], s.x()[2]));
  const int64_t h = Span(std::min(s.y()[0], s.y()[2]), std::max(s.y()[0], s.y()[2]));
  ALPHA_COLOR_BOX box{};
  auto* bytes = reinterpret_cast<uint8_t*>(&box);
  bytes[0] = r->kind == 1 ? 1 : 0;
  std::memcpy(bytes + 1, r->key, kRenderKeyBoxBytes);
  if (r->kind == 1) bytes[kRenderKeyBoxBytes] = 0;  // a longer name is cut here
  // Clamped so the 16-bit cast cannot wrap. A solid box needs no source pixels, so it is answered
  // before the size is rejected.
  box.width = static_cast<int16_t>(std::clamp<int64_t>(w, 0, INT16_MAX));
  box.height = static_cast<int16_t>(std::clamp<int64_t>(h, 0, INT16_MAX));
  *solid = ColorBox_GetSolidPixel(&box, solidPixel);
  if (*solid) return nullptr;
  // The renderer takes 16-bit sizes.
  if (w <= 0 || h <= 0 || w > INT16_MAX || h > INT16_MAX) return nullptr;
  CGBitmap* b = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "RC src");
  if (!b->pixels) {
    b->Delete();
    return nullptr;
  }
  const int32_t limit = Engine_State().colourLimit;
  for (int16_t c = 2; c >= 0; --c)
    CGColorBoxRenderer::Render(b, c, c, 0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h), &box,
                               static_cast<int16_t>(r->grey), 1.0f, limit);
  // The order counts: forcing the top byte to 255 overrides the alpha left by the black key, and
  // the inversion then works on the result. Grey requests skip all of this, the bevel included.
  if (!r->grey) {
    if (r->blackKey) b->KeyColourToAlpha(0, 0, 0, 0);
    if (r->opaque) b->SetMaskedBits(0, 0, b->width, b->height, 0xFF000000u, 0xFF000000u);
    if (r->invertAlpha) b->InvertChannel(3);
    if (r->bevel)
      for (int32_t c = 2; c >= 0; --c) Bevel_ApplyToChannel(b, c, 0, 0, b->width, b->height, r->bevel);
  }
  return b;
}

CGBitmap* CGRenderCache::Render(const CGRenderRequest* request, int32_t keep) {
  if (!request) return nullptr;
  while (entries_.Count() > 0 && entries_.TotalWeight() > kRenderCacheLimit) entries_.RemoveLast();

  // Trimming comes before the lookup because source may point at an image the list owns; removing
  // entries later could free it while it is being copied or warped.
  CGBitmap* source = nullptr;
  // made is true only while the texture is this call's own to delete; handing it to the cache
  // clears it.
  bool made = false, solid = false;
  uint32_t solidPixel = 0;
  CGRenderCacheEntry* e = nullptr;
  entries_.ResetCursor();
  while (entries_.Next(&e)) {
    if (SameTexture(e->request, *request)) {
      entries_.MoveCurrentToFront();
      source = e->image;
      break;
    }
  }
  if (!source) {
    source = MakeSource(request, &solid, &solidPixel);
    if (!source && !solid) return nullptr;
    made = source != nullptr;
    if (made && keep) {
      auto* entry = new CGRenderCacheEntry;
      entry->request = *request;
      entry->image = source;
      entries_.Prepend(entry, static_cast<int32_t>(std::min<int64_t>(source->byteSize, INT32_MAX)));
      made = false;  // the cache owns it now
    }
  }

  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  Bounds(request->target, &minX, &minY, &maxX, &maxY);
  const int64_t wt = Span(minX, maxX), ht = Span(minY, maxY);
  CGBitmap* result = nullptr;
  if (solid) {
    if (wt > 0 && ht > 0 && wt * ht <= kBitmapMaxPixels) {
      result = new CGBitmap;
      // The top byte of the pixel is cleared before the fill: 0xFF102030 is filled as 0x00102030.
      result->InitFilled(static_cast<int32_t>(wt), static_cast<int32_t>(ht), 32, solidPixel & 0x00FFFFFFu, "RC solid");
    }
  } else if (SameCorners(request->target, request->source)) {
    // A copy is needed because the source stays in the cache or is deleted below.
    result = source->Clone();
  } else {
    double sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
    Bounds(request->source, &sx0, &sy0, &sx1, &sy1);
    const double ws = static_cast<double>(Span(sx0, sx1)), hs = static_cast<double>(Span(sy0, sy1));
    const CGQuad& t = request->target;
    CGWarp warp;
    result = warp.Perspective(source, ws, hs, t.x()[0], t.y()[0], t.x()[1], t.y()[1], t.x()[2], t.y()[2], t.x()[3],
                              t.y()[3], 1, 3);
  }
  // A bitmap without pixels is turned into null, so callers need to test only the pointer.
  if (result && !result->pixels) {
    result->Delete();
    result = nullptr;
  }
  if (result) {
    // Stamps the result with its key and normalised target; CGStyleTextures::GetTexture later
    // finds textures by these two.
    std::memset(result->colorBox, 0, sizeof result->colorBox);
    std::memcpy(result->colorBox, request->key, kRenderKeyBoxBytes);
    result->quad = request->target;
    CGGeom::NormaliseQuad(&result->quad);
  }
  if (made) source->Delete();
  return result;
}

void CGRenderCache::GetPictureSize(const char* fileName, int32_t* width, int32_t* height) {
  *width = 64;
  *height = 64;
  if (!fileName) return;
  CGPictureSizeRecord* r = nullptr;
  pictures_.ResetCursor();
  while (pictures_.Next(&r)) {
    if (strcasecmp(r->name, fileName) == 0) {
      pictures_.MoveCurrentToFront();
      *width = r->width;
      *height = r->height;
      return;
    }
  }
  // Zeroed first, so the name stays terminated after a copy of at most 259 bytes.
  auto* record = new CGPictureSizeRecord{};
  std::strncpy(record->name, fileName, sizeof record->name - 1);
  int32_t bits = 0;
  CGPictureIO* io = CGPictureIO::Instance();
  // A failed read is remembered like a good one: 64 × 64 is given for that name until its record
  // drops off the end of the list.
  if (!io || !io->GetInfo(fileName, &record->width, &record->height, &bits)) {
    record->width = 64;
    record->height = 64;
  }
  *width = record->width;
  *height = record->height;
  pictures_.Prepend(record);
  while (pictures_.Count() > kPictureSizeRecords) pictures_.RemoveLast();
}

void CGRenderCache::ClearMarks() {
  CGRenderCacheEntry* e = nullptr;
  entries_.ResetCursor();
  while (entries_.Next(&e)) e->mark = 0;
}

void CGRenderCache::MarkEntry(int32_t serial) {
  CGRenderCacheEntry* e = nullptr;
  entries_.ResetCursor();
  while (entries_.Next(&e))
    if (e->serial == serial) e->mark = 1;
}

// Removes one entry per call. The walk starts at the front, so it takes the most recently used
// entry without a mark, and returns at once because e is then gone.
void CGRenderCache::DeleteFirstUnmarked() {
  CGRenderCacheEntry* e = nullptr;
  entries_.ResetCursor();
  while (entries_.Next(&e)) {
    if (!e->mark) {
      entries_.RemoveCurrent();
      return;
    }
  }
}

// Both live until the process ends: their images go back to the tracked
// allocator, which must outlive them.
CGRenderCache* PageRenderCache() {
  static CGRenderCache* cache = new CGRenderCache;
  return cache;
}

CGRenderCache* PreviewRenderCache() {
  static CGRenderCache* cache = new CGRenderCache;
  return cache;
}
