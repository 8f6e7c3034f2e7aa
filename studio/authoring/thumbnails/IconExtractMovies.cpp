// Movie frames: DirectShow's media detector (also for QuickTime movies, which
// the detector's demuxer reads), the program's MPEG-2 decoder for transport
// streams, and the title engine's preview of title pages.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaType.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/IconMpeg2Grabber.h"
#include "studio/authoring/thumbnails/IconExtractors.h"
#include "studio/imaging/RowConverters.h"
#include "studio/prompter/TitleEngineLock.h"

namespace {

// The display aspect a video media type carries, or the frame size's own.
double DisplayAspect(const AM_MEDIA_TYPE& mt, LONG width, LONG height) {
  // The format block is read only after its type and size are confirmed. Aspect numbers of zero
  // fall through to the guess from the frame size.
  if (mt.formattype == FORMAT_VideoInfo2 && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    if (v->dwPictAspectRatioX > 0 && v->dwPictAspectRatioY > 0)
      return static_cast<double>(v->dwPictAspectRatioX) / v->dwPictAspectRatioY;
  }
  // 1440x1080 is listed although its own ratio is 4:3, since it is shown at 16:9. Sizes not
  // listed, such as 720x480, count as 4:3.
  if ((width == 1280 && height == 720) || (width == 1920 && height == 1080) || (width == 1440 && height == 1080))
    return 1.7777778;
  return 1.3333334;
}

// A negative biHeight marks top-down rows, so only its magnitude is used. Formats other than the
// two video info blocks leave the size unknown and return false.
bool VideoFrameSize(const AM_MEDIA_TYPE& mt, LONG* width, LONG* height) {
  const BITMAPINFOHEADER* bmi = nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  else if (mt.formattype == FORMAT_VideoInfo2 && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  if (!bmi) return false;
  *width = bmi->biWidth;
  *height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
  return *width > 0 && *height > 0;
}

}  // namespace

// Asks the detector for one frame of the first video stream, already at the thumbnail width and
// the display aspect, and leaves the final fit to ScaledResult. The stream must be selected before
// its type, length and bits are asked for.
HRESULT ExtractMediaDetectorFrame(const std::u16string& path, ThumbSize size, double seconds, double fixedSeconds,
                                  Gdiplus::Bitmap** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  if (!IsRegularFile(path) || size.width <= 0 || size.height <= 0 || size.width > 4096) return E_FAIL;
  dshow::ComPtr<IUnknown> object;
  HRESULT hr = CreateMediaDet(object.Out());
  if (FAILED(hr) || !object) return FAILED(hr) ? hr : E_FAIL;
  dshow::ComPtr<IMediaDet> det;
  if (FAILED(hr = object->QueryInterface(IID_IMediaDet, det.OutVoid())) || !det) return E_FAIL;
  if (FAILED(hr = det->put_Filename(path.c_str()))) return hr;
  LONG streams = 0;
  if (FAILED(hr = det->get_OutputStreams(&streams))) return hr;
  LONG video = -1;
  // The type query answers for the current stream, so each one is selected first; the loop ends at
  // the first video stream.
  for (LONG i = 0; i < streams && video < 0; ++i) {
    GUID type{};
    if (SUCCEEDED(det->put_CurrentStream(i)) && SUCCEEDED(det->get_StreamType(&type)) && type == MEDIATYPE_Video)
      video = i;
  }
  if (video < 0 || FAILED(det->put_CurrentStream(video))) return E_FAIL;
  AM_MEDIA_TYPE mt{};
  if (FAILED(det->get_StreamMediaType(&mt))) return E_FAIL;
  LONG frameWidth = 0, frameHeight = 0;
  const bool known = VideoFrameSize(mt, &frameWidth, &frameHeight);
  const double aspect = known ? DisplayAspect(mt, frameWidth, frameHeight) : 0.0;
  // The format block is freed before the next check can return, which is why size and aspect are
  // taken out first.
  FreeMediaType(mt);
  if (!known || !(aspect > 0.1 && aspect < 10.0)) return E_FAIL;
  double position = seconds;
  if (position < 0) {
    if (fixedSeconds >= 0) {
      position = fixedSeconds;
      double length = 0;
      // A movie shorter than the fixed position uses its first frame; if the length is unknown,
      // the fixed position stays.
      if (SUCCEEDED(det->get_StreamLength(&length)) && length > 0 && length < position) position = 0;
    } else {
      double length = 0;
      det->get_StreamLength(&length);
      // Lengths of 10, 4 and 2 seconds give 4.0, 1.5 and 1.0; a length still at zero gives the
      // first frame.
      position = length > 5.0 ? 4.0 : length > 3.0 ? 1.5 : length > 0 ? length / 2 : 0.0;
    }
  }
  const LONG width = size.width;
  // A width of 64 at 1.7777778 gives 36 rows.
  const LONG height = static_cast<LONG>(std::lround(size.width / aspect));
  if (height <= 0 || height > 4096) return E_FAIL;
  // The DIB is sized per request, whatever the thumbnail size.
  LONG bytes = 0;
  // The call without a buffer only fetches the byte count, which sizes the buffer for the second
  // call.
  if (FAILED(hr = det->GetBitmapBits(position, &bytes, nullptr, width, height)) || bytes <= 0) return E_FAIL;
  std::vector<char> dib(static_cast<size_t>(bytes));
  if (FAILED(hr = det->GetBitmapBits(position, &bytes, dib.data(), width, height))) return hr;
  // 24-bit DIB rows are padded to four bytes: 50 pixels take 150 bytes and occupy 152.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  // The DIB is bottom-up: start at its last row and step backwards.
  const uint8_t* bits = reinterpret_cast<const uint8_t*>(dib.data()) + sizeof(BITMAPINFOHEADER);
  auto* bitmap = new Gdiplus::Bitmap(width, height, -static_cast<int>(stride), Gdiplus::PixelFormat24bppRGB,
                                     bits + stride * static_cast<size_t>(height - 1));
  return IIconExtract::ScaledResult(size, bitmap, out);
}

// The -1.0 means no fixed position, so for a negative time the position is chosen from the
// stream's length. Exceptions such as a failed allocation become E_FAIL and let the chain go on.
HRESULT IconExtractDirectShow::Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out,
                                       double seconds) {
  try {
    return ExtractMediaDetectorFrame(path, size, seconds, -1.0, out);
  } catch (...) {
    return E_FAIL;
  }
}

// The requested time is ignored: -1.0 together with 2.5 selects the fixed-position branch of
// ExtractMediaDetectorFrame.
HRESULT IconExtractQuickTime::Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double) {
  try {
    // The movie's frame at 2.5 s (the first of a shorter one).
    char line[64];
    std::snprintf(line, sizeof line, "Seeking at %d (scale = %d)\n", 2500, 1000);
    OutputDebugStringA(line);
    return ExtractMediaDetectorFrame(path, size, -1.0, 2.5, out);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT IconExtractM2T::Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double) {
  if (!out) return E_FAIL;
  *out = nullptr;
  try {
    if (!IsRegularFile(path)) return E_FAIL;
    ImageBuffer picture;
    IconMPEG2Grabber grabber;
    HRESULT hr = grabber.Grab(Utf16ToUtf8(path), &picture, 0);
    // Success codes other than S_OK are refused too, because the conversion below needs a YUY2
    // picture to be there.
    if (hr != S_OK || !picture.plane[0] || picture.format != PixelFormat::YUY2) return E_FAIL;
    const uint32_t h = picture.height, w = picture.width;
    if (w < 2 || h < 1 || !(picture.aspect > 0.0f)) return E_FAIL;
    // Height times aspect undoes non-square pixels: 1080 rows at 16:9 give 1920 even when 1440
    // were decoded.
    const auto displayWidth = static_cast<uint32_t>(static_cast<double>(h) * picture.aspect);
    if (displayWidth < 1 || displayWidth > 8192) return E_FAIL;
    // Rows at the decoded width, then stretched to the display width.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3 * h);
    for (uint32_t y = 0; y < h; ++y)
      ConvertRowYUY2ToRGB24(rgb.data() + static_cast<size_t>(y) * w * 3, picture.PictureRow(y), w);
    auto* bitmap = new Gdiplus::Bitmap(static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 3),
                                       Gdiplus::PixelFormat24bppRGB, rgb.data());
    if (displayWidth != w) {
      // A null result of the stretch needs no check here, as ScaledResult accepts it and reports
      // E_FAIL.
      Gdiplus::Bitmap* wide = bitmap->GetThumbnailImage(static_cast<int>(displayWidth), static_cast<int>(h));
      delete bitmap;
      bitmap = wide;
    }
    return ScaledResult(size, bitmap, out);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT IconExtractVorselCG::Extract(const std::u16string&, ThumbSize, Gdiplus::Bitmap** out, double) {
  if (!out) return E_FAIL;
  *out = nullptr;
  // Worker threads only try the lock, so a stop never waits on the editor.
  IUnknown* adapter = stop_ && OnThumbnailWorkerThread() ? PollLockTitleEngine(*stop_) : LockTitleEngine();
  // A null adapter returns without unlocking, so the unlock below pairs only with a lock that was
  // obtained.
  if (!adapter) return E_FAIL;
  // The adapter's page rendering is not available in this program.
  UnlockTitleEngine();
  return E_FAIL;
}
