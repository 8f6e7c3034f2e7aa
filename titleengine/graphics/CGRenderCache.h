// CGRenderCache: turns a colour box or a picture file into a rectangular
// texture and warps it onto a figure, keeping the textures it made (most
// recently used first, at most 20 MiB of pixels before the next render) so
// that characters of one style share them. Requests are plain 672-byte
// records compared byte for byte: clear one, fill it with a maker, put the
// figure into its target quad, Render. Every bitmap Render returns belongs
// to the caller. Two instances: the page renderer's (PageRenderCache) and the
// picture preview's (PreviewRenderCache). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGList.h"
#include "titleengine/graphics/CGQuad.h"
#include "titleengine/graphics/ColorBox.h"

struct CGRenderRequest {
  int32_t kind;  // 1 picture file, 0 colour box
  int32_t grey;
  int32_t opaque;
  int32_t invertAlpha;
  int32_t blackKey;
  int32_t reserved;
  int32_t bevel;
  uint8_t key[256];  // picture name, or bytes 1 to 174 of the colour box
  int32_t reserved2;
  CGQuad source;
  CGQuad target;
};
static_assert(sizeof(CGRenderRequest) == 672);
static_assert(offsetof(CGRenderRequest, key) == 28 && offsetof(CGRenderRequest, source) == 288 &&
              offsetof(CGRenderRequest, target) == 480);

struct CGRenderCacheEntry {
  CGRenderRequest request;
  CGBitmap* image = nullptr;
  int32_t serial = 0;
  int32_t mark = 0;
  ~CGRenderCacheEntry();
};

struct CGPictureSizeRecord {
  char name[260];
  int32_t width, height;
  int32_t serial;
};

constexpr int32_t kRenderCacheLimit = 20 * 1048576;
constexpr int32_t kPictureSizeRecords = 1024;
constexpr int kRenderKeyBoxBytes = 174;

class CGRenderCache {
 public:
  void Init();
  void Destroy();
  void Flush();

  // Option bits: 0 black key, 1 clear = opaque, 2 invert alpha.
  static void MakeBoxRequest(const ALPHA_COLOR_BOX* box, double width, double height, int32_t grey, int32_t options,
                             int32_t bevel, CGRenderRequest* out);
  static void MakeRequest(const char* fileName, double width, double height, int32_t grey, int32_t opaque,
                          int32_t invertAlpha, int32_t blackKey, int32_t bevel, CGRenderRequest* out);
  // The corners, moved so the floor of the smallest x and y is 0.
  static void SetRectQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                          CGQuad* out);
  static void CopyNormalisedQuad(const CGQuad* quad, CGQuad* out);

  // A new 32-bit bitmap, or null; keep 0 leaves the cache as it is.
  CGBitmap* Render(const CGRenderRequest* request, int32_t keep);
  // Remembered per name (case-insensitively); 64 × 64 for an unreadable picture.
  void GetPictureSize(const char* fileName, int32_t* width, int32_t* height);

  int32_t EntryCount() const { return entries_.Count(); }
  int32_t TotalWeight() const { return entries_.TotalWeight(); }
  void ClearMarks();
  void MarkEntry(int32_t serial);
  void DeleteFirstUnmarked();

 private:
  CGBitmap* MakeSource(const CGRenderRequest* request, bool* solid, uint32_t* solidPixel);

  CGList<CGRenderCacheEntry> entries_;
  CGList<CGPictureSizeRecord> pictures_;
};

CGRenderCache* PageRenderCache();
CGRenderCache* PreviewRenderCache();
