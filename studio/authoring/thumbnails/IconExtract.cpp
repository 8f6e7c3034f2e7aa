/*
 * Runs a chain of extractors until one yields a thumbnail, and supplies the scaling and the
 * picture test around them. ExtractThumbnail asks the extractors that claim the filter in list
 * order, and may ask a seekable one twice. An extractor can pass its raw bitmap to ScaledResult,
 * which owns it from then on and either hands out a scaled replacement or deletes it. The order
 * set in MakeIconExtractors decides which reader tries first.
 */
#include "studio/authoring/thumbnails/IconExtract.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconExtractors.h"
#include "studio/authoring/thumbnails/ThumbnailKinds.h"

bool IIconExtract::Claims(const std::u16string& filter) const { return FilterInList(filter, extensions_); }

// stat follows symbolic links, so a link to a regular file passes; a path that cannot be examined
// does not.
bool IsRegularFile(const std::u16string& path) {
  struct stat info {};
  return ::stat(Utf16ToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// On failure *inout still holds the original, which the caller must then delete; on success the
// original is gone.
HRESULT IIconExtract::ScaleToThumb(ThumbSize size, Gdiplus::Bitmap** inout) {
  if (!inout || !*inout || size.width <= 0 || size.height <= 0) return E_FAIL;
  Gdiplus::Bitmap* source = *inout;
  const int w = source->GetWidth(), h = source->GetHeight();
  if (w <= 0 || h <= 0) return E_FAIL;
  int width = size.width, height = size.height, x = 0, y = 0;
  if (w != h) {
    const float ratio = static_cast<float>(w) / static_cast<float>(h);
    // Exactly 4:3 takes the first branch. For a 64x48 size, 480x640 becomes 36x48 at x = 14, and
    // 1920x1080 becomes 64x36 at y = 6.
    if (ratio <= 1.3333334f) {
      // Fit the height.
      width = static_cast<int>(std::lround(w / (static_cast<double>(h) / size.height)));
      if (width < 1) width = 1;
      x = static_cast<int>((size.width - width) / 2.0 + 0.5);
    } else {
      height = static_cast<int>(std::lround(h / (static_cast<double>(w) / size.width)));
      if (height < 1) height = 1;
      y = static_cast<int>((size.height - height) / 2.0 + 0.5);
    }
  }
  std::unique_ptr<Gdiplus::Bitmap> scaled(source->GetThumbnailImage(width, height));
  if (!scaled) return E_OUTOFMEMORY;
  if (width != size.width || height != size.height) {
    auto framed = std::make_unique<Gdiplus::Bitmap>(size.width, size.height, Gdiplus::PixelFormat32bppARGB);
    if (framed->GetLastStatus() != Gdiplus::Ok) return E_OUTOFMEMORY;
    Gdiplus::Graphics g(framed.get());
    // The strips the picture does not cover stay opaque white.
    g.Clear(Gdiplus::Color(255, 255, 255, 255));
    g.DrawImage(scaled.get(), x, y, width, height);
    scaled = std::move(framed);
  }
  delete source;
  *inout = scaled.release();
  return S_OK;
}

HRESULT IIconExtract::ScaledResult(ThumbSize size, Gdiplus::Bitmap* bitmap, Gdiplus::Bitmap** out) {
  if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return E_FAIL;
  }
  const HRESULT hr = ScaleToThumb(size, &bitmap);
  if (FAILED(hr)) {
    delete bitmap;
    return hr;
  }
  *out = bitmap;
  return S_OK;
}

namespace {

int32_t DifferenceScore(int d) {
  if (d >= 129) return 7;
  if (d >= 65) return 3;
  if (d >= 27) return 1;
  return 0;
}

}  // namespace

// Scores how much colour varies within rows: each inner pixel is compared with the second pixel of
// its own row after both are divided by their mean, so brightness alone counts for little. Grey 50
// and grey 200 both become 255, 255, 255. The two early returns leave the score and threshold
// outputs unwritten.
bool ThumbnailPassesTest(Gdiplus::Bitmap* bitmap, int32_t* scoreOut, int32_t* thresholdOut) {
  if (!bitmap) return true;
  Gdiplus::BitmapData data;
  if (bitmap->LockBits(nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &data) != Gdiplus::Ok)
    return true;
  const int w = static_cast<int>(data.Width), h = static_cast<int>(data.Height);
  // For 64x48 this is 921; one pixel adds at most 21.
  const int32_t threshold = w * h * 3 / 10;
  int32_t score = 0;
  const auto* base = static_cast<const uint8_t*>(data.Scan0);
  auto chroma = [](const uint8_t* p, int c[3]) {
    int mean = (p[0] + p[1] + p[2]) / 3;
    if (mean < 1) mean = 1;
    for (int i = 0; i < 3; ++i) c[i] = p[i] * 255 / mean;
  };
  // The scan stops after the row that reaches the threshold, so a passing score may be partial.
  for (int row = h - 2; row >= 1 && score < threshold; --row) {
    const uint8_t* line = base + static_cast<ptrdiff_t>(row) * data.Stride;
    int ref[3];
    chroma(line + 3, ref);
    for (int x = 1; x <= w - 2; ++x) {
      int c[3];
      chroma(line + 3 * x, c);
      for (int i = 0; i < 3; ++i) score += DifferenceScore(std::abs(c[i] - ref[i]));
    }
  }
  bitmap->UnlockBits(&data);
  if (scoreOut) *scoreOut = score;
  if (thresholdOut) *thresholdOut = threshold;
  return score >= threshold;
}

HRESULT ExtractThumbnail(const std::vector<std::unique_ptr<IIconExtract>>& extractors, const std::u16string& path,
                         const std::u16string& filter, ThumbSize size, double seconds, Gdiplus::Bitmap** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  HRESULT last = E_FAIL;
  for (const auto& extractor : extractors) {
    if (!extractor->Claims(filter)) continue;
    Gdiplus::Bitmap* bitmap = nullptr;
    if (extractor->SupportsSeek()) {
      // The first try is at the requested time, or at 0 when none was asked for. If its frame
      // fails the test, the second try passes -1 to let the extractor choose, and that result is
      // not tested.
      HRESULT hr = extractor->Extract(path, size, &bitmap, seconds == -1.0 ? 0.0 : seconds);
      if (SUCCEEDED(hr) && bitmap &&
          (FilterInList(filter, u".mpg; .mpeg;") || ThumbnailPassesTest(bitmap))) {
        *out = bitmap;
        return S_OK;
      }
      delete bitmap;
      bitmap = nullptr;
      hr = extractor->Extract(path, size, &bitmap, -1.0);
      if (SUCCEEDED(hr) && bitmap) {
        *out = bitmap;
        return S_OK;
      }
      delete bitmap;
      // Success without a bitmap is still reported as a failure.
      last = FAILED(hr) ? hr : E_FAIL;
      continue;
    }
    const HRESULT hr = extractor->Extract(path, size, &bitmap, -1.0);
    if (SUCCEEDED(hr) && bitmap) {
      *out = bitmap;
      return S_OK;
    }
    delete bitmap;
    last = FAILED(hr) ? hr : E_FAIL;
  }
  return last;
}

std::vector<std::unique_ptr<IIconExtract>> MakeIconExtractors(IQBImageIOManager* imageIO,
                                                              const std::atomic<bool>* stop) {
  std::vector<std::unique_ptr<IIconExtract>> list;
  // Types such as .jpg and .png are claimed by both this extractor and the next, which makes the
  // next one their fallback.
  list.push_back(std::make_unique<IconExtractGdiPlus>());
  list.push_back(std::make_unique<IconExtractImageManager>(imageIO));
  list.push_back(std::make_unique<IconExtractDirectShow>());
  list.push_back(std::make_unique<IconExtractVorselCG>(stop));
  list.push_back(std::make_unique<IconExtractEffectFile>());
  list.push_back(std::make_unique<IconExtractM2T>());
  list.push_back(std::make_unique<IconExtractQuickTime>());
  return list;
}
