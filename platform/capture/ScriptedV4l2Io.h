// A scripted V4L2 device for tests: answers the ioctls a camera is probed
// and streamed with from a list of formats (discrete sizes and intervals)
// and hands out the given frames in turn, looping. No real device is touched.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/V4l2Camera.h"

namespace capture {

struct ScriptedCamera {
  std::string node;  // "/dev/video0"
  std::string card;
  std::string busInfo = "usb-scripted";
  uint32_t capabilities = 0x04000001;  // streaming video capture
  std::vector<V4l2Format> formats;     // sizes in driver order, one entry per size
  std::vector<std::vector<uint8_t>> frames;
};

class ScriptedV4l2Io final : public V4l2Io {
 public:
  void Add(ScriptedCamera camera);

  int Open(const std::string& path) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  bool WaitFrame(int fd, int ms) override;
  void* Map(int fd, size_t length, int64_t offset) override;
  void Unmap(void* address, size_t length) override;

  // What the last stream was set to.
  uint32_t SetPixelFormat() const { return setFormat_; }
  uint32_t SetWidth() const { return setWidth_; }
  uint32_t SetHeight() const { return setHeight_; }
  V4l2Interval SetInterval() const { return setInterval_; }
  int OpenCount() const { return static_cast<int>(open_.size()); }

 private:
  struct OpenDevice {
    const ScriptedCamera* camera;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<bool> queued;
    size_t next = 0;  // next frame handed out
    bool streaming = false;
  };
  int Answer(OpenDevice& d, unsigned long request, void* arg);

  std::recursive_mutex lock_;
  std::vector<ScriptedCamera> cameras_;
  std::map<int, OpenDevice> open_;
  int nextFd_ = 1000;
  uint32_t setFormat_ = 0, setWidth_ = 0, setHeight_ = 0;
  V4l2Interval setInterval_;
};

}  // namespace capture
