// A V4L2 driver answering every request with the input's bytes: probing
// the camera, then streaming a few frames from it.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/capture/V4l2Camera.h"
#include "platform/capture/V4l2FrameSource.h"

namespace {

// Each answer is taken from the input in order, so the same bytes replay the same run. The driver
// owns the mapped buffers and must outlive any stream that uses them.
class FuzzedDriver final : public capture::V4l2Io {
 public:
  FuzzedDriver(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Open(const std::string&) override { return Take() % 8 == 0 ? -1 : 3; }
  void Close(int) override {}
  int Ioctl(int, unsigned long request, void* arg) override {
    if (Take() % 4 == 0) {
      errno = EINVAL;
      return -1;
    }
    // The answer's bytes, the size the request names.
    size_t n = _IOC_SIZE(request);
    auto* bytes = static_cast<uint8_t*>(arg);
    // When the input runs out part way, the rest of the caller's structure keeps what it held, and
    // the request still succeeds.
    for (size_t i = 0; i < n && pos_ < size_; ++i) bytes[i] = data_[pos_++];
    return 0;
  }
  bool WaitFrame(int, int) override { return Take() % 2 == 0; }
  void* Map(int, size_t length, int64_t) override {
    // Refuses more than 1 MiB, so that a huge length cannot exhaust memory.
    if (length > (1u << 20)) return nullptr;
    // Growing maps_ moves the inner vectors but not their heap storage, so pointers handed out
    // earlier stay valid. Unmap frees nothing; the buffers go with the driver.
    maps_.emplace_back(length, 0);
    return maps_.back().data();
  }
  void Unmap(void*, size_t) override {}

 private:
  // Past the end the answer is 1, which makes Open and Ioctl succeed and WaitFrame report no
  // frame.
  uint8_t Take() { return pos_ < size_ ? data_[pos_++] : 1; }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<std::vector<uint8_t>> maps_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDriver driver(data, size);
  capture::V4l2CameraInfo info;
  if (capture::ProbeV4l2Camera(driver, "/dev/video0", &info)) {
    std::vector<capture::CameraFormat> formats = capture::CameraFormatsOf(info);
    (void)formats;
  }
  // A failed or empty probe would leave nothing to stream, so a small YUYV format is put in and
  // the streaming code is reached anyway.
  if (info.formats.empty()) {
    capture::V4l2Format f;
    f.pixelFormat = V4L2_PIX_FMT_YUYV;
    f.width = 16;
    f.height = 8;
    f.intervals = {{1, 30}};
    info.formats.push_back(f);
    info.node = "/dev/video0";
  }
  capture::V4l2Stream stream;
  const capture::V4l2Format& f = info.formats[0];
  if (stream.Start(driver, info.node, f.pixelFormat, f.width, f.height, capture::V4l2Interval{1, 30}, 4)) {
    std::vector<uint8_t> frame(4096);
    size_t used = 0;
    for (int i = 0; i < 8; ++i)
      if (stream.ReadFrame(frame.data(), frame.size(), &used, 0) < 0) break;
  }
  return 0;
}
