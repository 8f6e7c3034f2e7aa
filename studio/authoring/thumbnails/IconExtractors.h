// The extractors of the chain, in its order: GDI+ pictures, image module
// manager pictures, DirectShow video, title pages, effect files, MPEG-2
// transport streams and QuickTime movies.
#pragma once

#include <atomic>

#include "studio/authoring/thumbnails/IconExtract.h"
#include "studio/imaging/ImageBuffer.h"

class IconExtractGdiPlus final : public IIconExtract {
 public:
  IconExtractGdiPlus() : IIconExtract(u".jpg; .jpeg; .png; .bmp; .gif; .qbft;") {}
  HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) override;
};

class IconExtractImageManager final : public IIconExtract {
 public:
  explicit IconExtractImageManager(IQBImageIOManager* imageIO);
  ~IconExtractImageManager() override;
  HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) override;

 private:
  IQBImageIOManager* imageIO_;
};

class IconExtractDirectShow final : public IIconExtract {
 public:
  IconExtractDirectShow() : IIconExtract(u".mpg; .mpeg; .m1v; .mpe; .avi; .asf; .wm; .wmv; .ivf; .dps; .dva;") {}
  HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) override;
  bool SupportsSeek() const override { return true; }
};

class IconExtractVorselCG final : public IIconExtract {
 public:
  explicit IconExtractVorselCG(const std::atomic<bool>* stop) : IIconExtract(u".pg;"), stop_(stop) {}
  HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) override;

 private:
  const std::atomic<bool>* stop_;
};

class IconExtractEffectFile final : public IIconExtract {
 public:
  IconExtractEffectFile() : IIconExtract(u".tfx;") {}
  HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) override;
};

class IconExtractM2T final : public IIconExtract {
 public:
  IconExtractM2T() : IIconExtract(u".m2t;") {}
  HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) override;
};

class IconExtractQuickTime final : public IIconExtract {
 public:
  IconExtractQuickTime() : IIconExtract(u".mov; .qt; .qtl;") {}
  HRESULT Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double seconds) override;
};

// A picture buffer (formats 20, "BGR8", 21-25) as a bitmap; null otherwise.
Gdiplus::Bitmap* BitmapFromImageBuffer(const ImageBuffer& picture);

// A video frame of `path` at `seconds` (-1: 4 s into a movie longer than 5 s,
// 1.5 s into one longer than 3 s, else half its length) through the media
// detector, `width` wide at the stream's display aspect, scaled to `size`.
// `fixedSeconds` >= 0 replaces the default position choice for -1.
HRESULT ExtractMediaDetectorFrame(const std::u16string& path, ThumbSize size, double seconds, double fixedSeconds,
                                  Gdiplus::Bitmap** out);
