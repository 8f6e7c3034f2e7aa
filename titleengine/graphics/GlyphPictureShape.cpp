// Picture shapes: the picture as the render cache warps it onto the figure.
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"

int CGGlyphCache::BuildPictureShape(const char* fileName, int32_t opaque, int32_t blackKey, int32_t invertAlpha,
                                    const CGQuad* target, CGBitmap** out) {
  if (!out) return 0;
  *out = nullptr;
  // out is already null here, so a refused or failed call leaves no stale pointer behind.
  if (!fileName || !target) return 0;
  CGRenderCache* cache = PageRenderCache();
  int32_t w = 0, h = 0;
  cache->GetPictureSize(fileName, &w, &h);
  CGRenderRequest request;
  CGRenderCache::MakeRequest(fileName, w, h, 0, 0, 0, 0, 0, &request);
  CGRenderCache::CopyNormalisedQuad(target, &request.target);
  CGBitmap* image = cache->Render(&request, 1);
  if (!image) return 0;
  // The order matters: filling the alpha with 255 after the colour key would wipe out what the key
  // wrote, and the inversion comes last so that it acts on the combined result of both.
  if (opaque) image->FillChannelRect(3, 0, 0, image->width, image->height, 255);
  if (blackKey) image->KeyColourToAlpha(0, 0, 0, 0);
  if (invertAlpha) image->InvertChannel(3);
  *out = image;
  return 1;
}
