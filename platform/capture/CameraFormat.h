// The formats a camera offers and the frames it produces: one format is a
// subtype, a frame size and the range of frame durations; a frame source
// fills frames of the format it was started with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/MediaType.h"

namespace capture {

struct CameraFormat {
  GUID subtype{};            // YUY2, UYVY, MJPG, RGB24 or dvsd
  int32_t width = 0;
  int32_t height = 0;
  int64_t frameTime = 333333;     // default duration, 100 ns
  int64_t minFrameTime = 333333;  // fastest
  int64_t maxFrameTime = 333333;  // slowest
};

// Bytes of one frame (the largest a compressed frame may take for MJPG).
uint32_t CameraFrameBytes(const CameraFormat& format);
// The VIDEOINFOHEADER media type of a format at `frameTime`.
void MakeCameraMediaType(const CameraFormat& format, int64_t frameTime, CMediaType* mt);
// The subtype of a four-character name: "YUY2" (or "YUYV"), "UYVY", "MJPG",
// "RGB" (or "RGB24"); false for others.
bool CameraSubtypeOfName(const std::string& name, GUID* subtype);

// What feeds a camera filter. Start, Next and Stop come from the filter's
// producing streaming thread only.
class CameraFrameSource {
 public:
  virtual ~CameraFrameSource() = default;
  // In offer order; the first is the default.
  virtual const std::vector<CameraFormat>& Formats() const = 0;
  virtual bool Start(const CameraFormat& format, int64_t frameTime) = 0;
  // The next frame into `data` (at most `capacity` bytes). 1: a frame of
  // *used bytes; 0: none within `waitMs` (try again); -1: the device failed.
  virtual int Next(uint8_t* data, uint32_t capacity, uint32_t* used, int waitMs) = 0;
  virtual void Stop() = 0;
  // True when the source keeps its own pace (a real device); false when the
  // filter paces the frames on the clock seam.
  virtual bool SelfPaced() const = 0;
};

}  // namespace capture
