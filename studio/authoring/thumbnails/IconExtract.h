// Thumbnail extractors: each makes a bitmap of the requested size from one
// family of files, claimed by its list of ".ext;" entries. The cache runs
// them as a chain (ExtractThumbnail). Also the scaling every extractor ends
// with and the picture test that rejects blank movie frames.
//
// Lifecycle: made by the cache in chain order, destroyed with it; an
// extractor keeps only its buffers between calls. Extract may run on several
// threads of one cache at once, so extractors hold no per-call state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/GdiPlus.h"
#include "platform/win32/Types.h"

struct IQBImageIOManager;

struct ThumbSize {
  int32_t width = 64, height = 48;
};

class IIconExtract {
 public:
  explicit IIconExtract(const char16_t* extensions) : extensions_(extensions) {}
  virtual ~IIconExtract() = default;
  // A new bitmap owned by the caller; seconds -1: the extractor's own choice.
  virtual HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) = 0;
  virtual bool SupportsSeek() const { return false; }
  // Replaces the picture by one of exactly size.width x size.height.
  static HRESULT ScaleToThumb(ThumbSize size, Gdiplus::Bitmap** inout);
  // Takes `bitmap` (may be null), scales it and hands it to *out; on failure it is deleted.
  static HRESULT ScaledResult(ThumbSize size, Gdiplus::Bitmap* bitmap, Gdiplus::Bitmap** out);
  bool Claims(const std::u16string& filter) const;
  const char16_t* Extensions() const { return extensions_; }

 private:
  const char16_t* extensions_;
};

// Pictures larger than this are decoded at reduced scale or refused.
inline constexpr uint64_t kThumbMaxSourcePixels = uint64_t{1} << 26;

// True for a regular file (a FIFO or device of a picture's name would block
// the reader forever).
bool IsRegularFile(const std::u16string& path);

// True on a cache worker thread (which only polls the title-engine lock).
bool OnThumbnailWorkerThread();

// The picture test: false for black, white or single-coloured frames. A
// bitmap that cannot be locked passes.
bool ThumbnailPassesTest(Gdiplus::Bitmap* bitmap, int32_t* score = nullptr, int32_t* threshold = nullptr);

// The extractors in chain order. `stop` (may be null) lets a worker give up
// waiting for the title engine.
std::vector<std::unique_ptr<IIconExtract>> MakeIconExtractors(IQBImageIOManager* imageIO,
                                                              const std::atomic<bool>* stop);

// The chain: the first claiming extractor that succeeds; E_FAIL when none
// claims the filter, else the last failure.
HRESULT ExtractThumbnail(const std::vector<std::unique_ptr<IIconExtract>>& extractors, const std::u16string& path,
                         const std::u16string& filter, ThumbSize size, double seconds, Gdiplus::Bitmap** out);
