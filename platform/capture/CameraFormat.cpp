/*
 * Works out frame sizes and builds the media types that describe a camera's formats.
 * MakeCameraMediaType takes its image size and bit rate from CameraFrameBytes, so buffer sizes and
 * advertised types agree.
 */
#include "platform/capture/CameraFormat.h"

namespace capture {

uint32_t CameraFrameBytes(const CameraFormat& f) {
  // DV frames have a fixed size for each system: 480 lines give 120000 bytes and 576 lines give
  // 144000.
  if (f.subtype == MEDIASUBTYPE_dvsd) return f.height > 480 ? 144000 : 120000;
  uint64_t pixels = static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.height < 0 ? -f.height : f.height);
  // Each RGB row is rounded up to a multiple of four bytes: a width of 322 needs 966 and takes
  // 968.
  if (f.subtype == MEDIASUBTYPE_RGB24) return static_cast<uint32_t>(((f.width * 3 + 3) & ~3) * static_cast<uint64_t>(f.height));
  // A generous bound, not a real size: 640x480 allows 921600 + 65536 = 987136 bytes.
  if (f.subtype == MEDIASUBTYPE_MJPG) return static_cast<uint32_t>(pixels * 3 + 65536);
  return static_cast<uint32_t>(pixels * 2);
}

void MakeCameraMediaType(const CameraFormat& f, int64_t frameTime, CMediaType* mt) {
  *mt = CMediaType(MEDIATYPE_Video);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // Without memory the type keeps only its major type, with no subtype or format block.
  if (!vih) return;
  const uint32_t bytes = CameraFrameBytes(f);
  vih->AvgTimePerFrame = frameTime;
  // The frame time is raised to at least 1 to avoid dividing by zero, and the result is capped to
  // fit a DWORD.
  vih->dwBitRate = static_cast<DWORD>(std::min<uint64_t>(0xFFFFFFFFu, uint64_t{bytes} * 8 * 10000000 / std::max<int64_t>(frameTime, 1)));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = f.width;
  vih->bmiHeader.biHeight = f.height;
  vih->bmiHeader.biPlanes = 1;
  if (f.subtype == MEDIASUBTYPE_RGB24) {
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = 0;
  } else if (f.subtype == MEDIASUBTYPE_MJPG || f.subtype == MEDIASUBTYPE_dvsd) {
    vih->bmiHeader.biBitCount = 24;
    // The first field of these subtype GUIDs is the format's four-character code.
    vih->bmiHeader.biCompression = f.subtype.Data1;
  } else {
    vih->bmiHeader.biBitCount = 16;
    vih->bmiHeader.biCompression = f.subtype.Data1;
  }
  vih->bmiHeader.biSizeImage = bytes;
  mt->subtype = f.subtype;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = f.subtype != MEDIASUBTYPE_MJPG;
  mt->bTemporalCompression = FALSE;
  // Compressed MJPG frames vary in length, shown by a sample size of 0.
  mt->SetSampleSize(f.subtype == MEDIASUBTYPE_MJPG ? 0 : bytes);
}

bool CameraSubtypeOfName(const std::string& name, GUID* subtype) {
  // Names match exactly, capitals included; *subtype is left untouched when none fits.
  if (name == "YUY2" || name == "YUYV") *subtype = MEDIASUBTYPE_YUY2;
  else if (name == "UYVY") *subtype = MEDIASUBTYPE_UYVY;
  else if (name == "MJPG") *subtype = MEDIASUBTYPE_MJPG;
  else if (name == "RGB" || name == "RGB24") *subtype = MEDIASUBTYPE_RGB24;
  else return false;
  return true;
}

}  // namespace capture
