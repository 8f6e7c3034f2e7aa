// V4L2 cameras: what a video-capture node offers (its name and, per pixel
// format the studio takes, the frame sizes and intervals) and a stream of
// frames through memory-mapped buffers. Everything goes through the current
// V4l2Io; a stream is used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/V4l2Io.h"

namespace capture {

// A frame interval: numerator / denominator seconds.
struct V4l2Interval {
  uint32_t numerator = 1;
  uint32_t denominator = 30;
};

struct V4l2Format {
  uint32_t pixelFormat = 0;  // V4L2 fourcc: YUYV, UYVY, MJPG, RGB3 or BGR3
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<V4l2Interval> intervals;  // fastest first as the driver lists them
};

struct V4l2CameraInfo {
  std::string node;      // "/dev/video0"
  std::u16string name;   // the card name, checked as UTF-8
  std::string busInfo;
  std::vector<V4l2Format> formats;  // in the driver's order
};

// The pixel formats kept: YUYV, UYVY, MJPG (and JPEG), RGB24, BGR24.
bool IsTakenPixelFormat(uint32_t pixelFormat);

// Reads a node; false when it is not a streaming video-capture device, its
// name is not UTF-8 or it offers none of the taken formats. Stepwise sizes
// give their smallest and largest size; stepwise intervals their ends.
bool ProbeV4l2Camera(V4l2Io& io, const std::string& node, V4l2CameraInfo* info);
// /dev/video0 .. /dev/video63, the cameras among them.
std::vector<V4l2CameraInfo> EnumerateV4l2Cameras(V4l2Io& io);

class V4l2Stream {
 public:
  V4l2Stream() = default;
  ~V4l2Stream() { Stop(); }
  V4l2Stream(const V4l2Stream&) = delete;
  V4l2Stream& operator=(const V4l2Stream&) = delete;

  // Opens the node, sets the format and interval, maps `buffers` buffers
  // and starts streaming. False when the driver refuses any step or gives
  // another format or size.
  bool Start(V4l2Io& io, const std::string& node, uint32_t pixelFormat, uint32_t width, uint32_t height,
             V4l2Interval interval, int buffers = 4);
  // Waits up to `ms` for a frame and copies at most `capacity` bytes of it.
  // 1: a frame (*used bytes), 0: none yet, -1: the device failed.
  int ReadFrame(uint8_t* data, size_t capacity, size_t* used, int ms);
  void Stop();
  bool Running() const { return fd_ >= 0; }

 private:
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  V4l2Io* io_ = nullptr;
  int fd_ = -1;
  bool streaming_ = false;
  std::vector<Mapping> maps_;
};

}  // namespace capture
