// Media types to ImageBuffer descriptions and back.
#include "studio/engine/DShowUtils.h"

#include <cstring>
#include <cstdlib>

#include "platform/dshow/MediaType.h"
#include "studio/imaging/ImageBuffer.h"

namespace {

// Takes a four-character literal; the fifth array element is its terminator.
constexpr uint32_t Code(const char (&s)[5]) { return DShowFourCC(s[0], s[1], s[2], s[3]); }

// Fills the first plane only; planar formats set their other strides after the call.
void Describe(ImageBuffer* out, uint32_t format, int32_t stride, uint16_t bytes) {
  out->format = format;
  out->stride[0] = stride;
  out->bytesPerPixel = bytes;
}

}  // namespace

// Describes the layout only: the plane pointers are null and no memory is attached. Each failure
// returns before out is touched. An unrecognised subtype or bit depth still gives S_OK with format
// 0, so callers must check the format.
HRESULT VideoMediaTypeToImageBuffer(const AM_MEDIA_TYPE* mt, ImageBuffer* out) {
  if (!mt || !out) return E_POINTER;
  if (mt->majortype != MEDIATYPE_Video) return E_INVALIDARG;
  const BITMAPINFOHEADER* bmi = nullptr;
  float aspect = 1.0f;
  uint16_t flags = 0;
  // The size is checked before the cast so that the whole header lies inside the format block.
  if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    const LONG w = bmi->biWidth, h = std::abs(bmi->biHeight);
    // Pixel density corrects the frame shape: 720 x 480 with equal densities gives 1.5. Without
    // densities a width of 720 is taken as 4:3, other widths use w / h, and a height of 0 keeps
    // 1.0.
    if (bmi->biXPelsPerMeter && bmi->biYPelsPerMeter && h)
      aspect = static_cast<float>(static_cast<double>(bmi->biYPelsPerMeter) / bmi->biXPelsPerMeter * w / h);
    else if (w == 720)
      aspect = 1.3333334f;
    else if (h)
      aspect = static_cast<float>(w) / static_cast<float>(h);
  } else if (mt->formattype == FORMAT_VideoInfo2 && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
    bmi = &v2->bmiHeader;
    // A zero denominator keeps the default of 1.0; 16 and 9 give 1.78.
    if (v2->dwPictAspectRatioY) aspect = static_cast<float>(v2->dwPictAspectRatioX) / static_cast<float>(v2->dwPictAspectRatioY);
    if ((v2->dwInterlaceFlags & AMINTERLACE_IsInterlaced) && !(v2->dwInterlaceFlags & AMINTERLACE_FieldPatField2Only) &&
        bmi->biWidth == 720)
      flags = 12;
  } else {
    return E_FAIL;
  }
  const int32_t w = bmi->biWidth;
  for (int i = 0; i < ImageBuffer::kPlanes; ++i) {
    out->stride[i] = 0;
    out->plane[i] = nullptr;
  }
  out->width = static_cast<uint32_t>(w < 0 ? 0 : w);
  // The sign of biHeight encodes row order, so only its magnitude is the height.
  out->height = static_cast<uint32_t>(std::abs(bmi->biHeight));
  out->bytesPerPixel = 0;
  out->flags = flags;
  out->format = 0;
  out->aspect = aspect;

  // Starts at 0, which equals none of the codes compared below.
  DWORD fourcc = 0;
  IsFourCCGuid(mt->subtype, &fourcc);
  // Both strides round up to a multiple of 4 bytes: width 5 needs 10 bytes packed and gets 12, or
  // 15 bytes as 24-bit and gets 16.
  const int32_t packed = (2 * w + 3) & ~3;
  const int32_t rgb24 = (3 * w + 3) & ~3;
  switch (bmi->biBitCount) {
    case 12:
      if (fourcc == Code("QB41") || fourcc == Code("QB51")) {
        Describe(out, fourcc, w, 1);
        // The chroma rows are a quarter of the luma width here and half of it in the next branch:
        // for width 720, 180 against 360.
        out->stride[1] = out->stride[2] = w / 4;
      } else if (fourcc == Code("QB40") || fourcc == Code("QB50") || fourcc == Code("YV12")) {
        Describe(out, fourcc, w, 1);
        out->stride[1] = out->stride[2] = w / 2;
      }
      break;
    case 16:
      if (fourcc == Code("UYVY") || fourcc == Code("YVYU") || fourcc == Code("YUY2") || fourcc == Code("PBPR")) {
        Describe(out, fourcc, packed, 2);
      } else if (fourcc == Code("YUYV")) {
        // YUYV names the same byte order as YUY2, so both are reported under one code and later
        // switches need a single case.
        Describe(out, Code("YUY2"), packed, 2);
      } else if (fourcc == Code("U907")) {
        Describe(out, Code("U709"), packed, 2);
      } else if (fourcc == Code("QB42")) {
        Describe(out, fourcc, w, 1);
        out->stride[1] = w / 2;
      } else if (fourcc == Code("QB52") || fourcc == Code("YV16")) {
        Describe(out, fourcc, w, 1);
        out->stride[1] = out->stride[2] = w / 2;
      }
      break;
    case 24:
      out->flags |= ImageBuffer::kBottomUp;
      if (mt->subtype == MEDIASUBTYPE_RGB24) {
        Describe(out, 20, rgb24, 3);
      } else if (fourcc == Code("QB44") || fourcc == Code("QB54")) {
        Describe(out, Code("QB44"), rgb24, 3);
        out->stride[1] = out->stride[2] = rgb24;
      }
      break;
    case 32:
      out->flags |= ImageBuffer::kBottomUp;
      // Four bytes per pixel are already a multiple of 4, so these rows need no padding.
      if (mt->subtype == MEDIASUBTYPE_RGB32) Describe(out, 22, 4 * w, 4);
      else if (mt->subtype == MEDIASUBTYPE_ARGB32) Describe(out, 21, 4 * w, 4);
      break;
    default:
      break;
  }
  return S_OK;
}

// Produces a media type that owns a newly allocated format block. Only formats 20, 22 and 23 get a
// subtype and bit depth; others still return S_OK, with GUID_NULL and a depth of 0.
HRESULT BuildVideoMediaType(const ImageBuffer& frame, REFERENCE_TIME framePeriod, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Overwrites the old contents without freeing them, so mt must not own a format block on entry.
  // If the allocation fails, the caller is left with an empty type.
  std::memset(mt, 0, sizeof(*mt));
  // Allocated with the COM task allocator because whoever frees a media type releases pbFormat
  // with CoTaskMemFree.
  auto* vi = static_cast<VIDEOINFO*>(CoTaskMemAlloc(sizeof(VIDEOINFO)));
  if (!vi) return E_OUTOFMEMORY;
  std::memset(vi, 0, sizeof(*vi));
  BITMAPINFOHEADER& bmi = vi->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = static_cast<LONG>(frame.width);
  bmi.biPlanes = 1;
  bmi.biCompression = BI_RGB;
  GUID subtype = GUID_NULL;
  switch (frame.format) {
    case 20: bmi.biBitCount = 24; subtype = MEDIASUBTYPE_RGB24; break;
    case 22: bmi.biBitCount = 32; subtype = MEDIASUBTYPE_RGB32; break;
    case 23:
      bmi.biBitCount = 16;
      // Plain BI_RGB at 16 bits means 5-5-5, so the masks are needed to declare 5-6-5.
      bmi.biCompression = BI_BITFIELDS;
      vi->dwBitMasks[0] = 0xF800;
      vi->dwBitMasks[1] = 0x07E0;
      vi->dwBitMasks[2] = 0x001F;
      subtype = MEDIASUBTYPE_RGB565;
      break;
    default: break;
  }
  // Top-down rows; formats without a bit depth keep height 0.
  bmi.biHeight = bmi.biBitCount ? -static_cast<LONG>(frame.height) : 0;
  // Must follow the width, height and bit depth, which determine the size.
  bmi.biSizeImage = DibSize(bmi);
  // Counted in 100 ns units: 640 x 480 at 24 bits with a period of 333333 gives a bit rate of
  // 221184221. The product is formed in 64 bits because it far exceeds 32.
  vi->AvgTimePerFrame = framePeriod;
  // A frame period of 0 gives no bit rate rather than a division by zero.
  if (framePeriod > 0)
    vi->dwBitRate = static_cast<DWORD>(static_cast<LONGLONG>(bmi.biBitCount) * frame.width * frame.height *
                                       kUnitsPerSecond / framePeriod);
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = bmi.biSizeImage;
  // Ownership of the block passes to mt here; nothing after this can fail.
  mt->pbFormat = reinterpret_cast<BYTE*>(vi);
  mt->cbFormat = sizeof(VIDEOINFO);
  return S_OK;
}
