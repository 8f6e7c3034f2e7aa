/*
 * Adapts a probed V4L2 camera to the CameraFrameSource interface. CameraFormatsOf translates the
 * probed formats one for one, Start uses that shared index to get back from a requested camera
 * format to the driver's own, and Next delivers frames from the stream. YUV and JPEG data go
 * straight into the caller's buffer, while RGB passes through raw_ to be flipped and reordered.
 */
#include "platform/capture/V4l2FrameSource.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

namespace capture {
namespace {

// Converts an interval to 100 ns units, rounding down: 1/30 s gives 333333 and 1001/30000 s gives
// 333666. The 64-bit product cannot overflow for 32-bit numerators, and a zero denominator counts
// as 1.
int64_t Units(const V4l2Interval& i) {
  return static_cast<int64_t>(uint64_t{i.numerator} * 10000000ull / std::max<uint32_t>(i.denominator, 1));
}

class V4l2FrameSource final : public CameraFrameSource {
 public:
  explicit V4l2FrameSource(const V4l2CameraInfo& camera) : camera_(camera), formats_(CameraFormatsOf(camera)) {}

  const std::vector<CameraFormat>& Formats() const override { return formats_; }
  bool SelfPaced() const override { return true; }

  bool Start(const CameraFormat& format, int64_t frameTime) override {
    for (size_t i = 0; i < formats_.size(); ++i) {
      const CameraFormat& f = formats_[i];
      // Several driver formats can share one subtype (MJPEG with JPEG, RGB24 with BGR24), so the
      // first in the driver's order wins for a given size.
      if (f.subtype != format.subtype || f.width != format.width || f.height != format.height) continue;
      const V4l2Format& v = camera_.formats[i];
      // The driver's interval nearest the asked frame time.
      V4l2Interval best = v.intervals.empty() ? V4l2Interval{} : v.intervals[0];
      // The strict comparison keeps the earlier interval on a tie. Asked for 400000 with 333333
      // and 666666 on offer, it stays with 333333, which is 66667 away.
      for (const V4l2Interval& iv : v.intervals)
        if (std::llabs(Units(iv) - frameTime) < std::llabs(Units(best) - frameTime)) best = iv;
      pixelFormat_ = v.pixelFormat;
      format_ = f;
      if (!stream_.Start(CurrentV4l2Io(), camera_.node, v.pixelFormat, v.width, v.height, best)) return false;
      // Room for three bytes per pixel plus a margin of 65536: 987136 bytes for 640x480.
      raw_.resize(static_cast<size_t>(v.width) * v.height * 3 + 65536);
      return true;
    }
    return false;
  }

  int Next(uint8_t* data, uint32_t capacity, uint32_t* used, int waitMs) override {
    *used = 0;
    const bool rgb = pixelFormat_ == V4L2_PIX_FMT_RGB24 || pixelFormat_ == V4L2_PIX_FMT_BGR24;
    size_t got = 0;
    int r = stream_.ReadFrame(rgb ? raw_.data() : data, rgb ? raw_.size() : capacity, &got, waitMs);
    if (r <= 0) return r;
    if (!rgb) {
      *used = static_cast<uint32_t>(got);
      return 1;
    }
    const int w = format_.width, h = format_.height;
    // Output rows are padded to a multiple of four bytes: a width of 638 gives 1914 source bytes
    // and a stride of 1916. The padding bytes are not written.
    const size_t srcStride = static_cast<size_t>(w) * 3, dstStride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    if (got < srcStride * h || dstStride * h > capacity) return 0;  // a short frame is dropped
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = raw_.data() + srcStride * y;
      // The top source row lands in the last output row, which makes the image bottom-up.
      uint8_t* d = data + dstStride * (h - 1 - y);
      if (pixelFormat_ == V4L2_PIX_FMT_BGR24) {
        std::memcpy(d, s, srcStride);
      } else {
        for (int x = 0; x < w; ++x) {
          d[x * 3] = s[x * 3 + 2];
          d[x * 3 + 1] = s[x * 3 + 1];
          d[x * 3 + 2] = s[x * 3];
        }
      }
    }
    *used = static_cast<uint32_t>(dstStride * h);
    return 1;
  }

  void Stop() override { stream_.Stop(); }

 private:
  V4l2CameraInfo camera_;
  std::vector<CameraFormat> formats_;
  CameraFormat format_;
  uint32_t pixelFormat_ = 0;
  V4l2Stream stream_;
  std::vector<uint8_t> raw_;
};

}  // namespace

std::vector<CameraFormat> CameraFormatsOf(const V4l2CameraInfo& camera) {
  std::vector<CameraFormat> out;
  for (const V4l2Format& v : camera.formats) {
    CameraFormat f;
    switch (v.pixelFormat) {
      case V4L2_PIX_FMT_YUYV: f.subtype = MEDIASUBTYPE_YUY2; break;
      case V4L2_PIX_FMT_UYVY: f.subtype = MEDIASUBTYPE_UYVY; break;
      case V4L2_PIX_FMT_MJPEG:
      case V4L2_PIX_FMT_JPEG: f.subtype = MEDIASUBTYPE_MJPG; break;
      // Among the formats that probing keeps, just RGB24 and BGR24 get here; both are offered as
      // RGB24 because Next puts either into BGR order.
      default: f.subtype = MEDIASUBTYPE_RGB24; break;
    }
    f.width = static_cast<int32_t>(v.width);
    f.height = static_cast<int32_t>(v.height);
    int64_t lo = INT64_MAX, hi = 0;
    for (const V4l2Interval& i : v.intervals) {
      lo = std::min(lo, Units(i));
      hi = std::max(hi, Units(i));
    }
    // Without intervals, or with one that rounds to zero, both limits fall back to about 30 frames
    // a second.
    if (lo == INT64_MAX || lo <= 0) lo = hi = 333333;
    f.minFrameTime = lo;
    f.maxFrameTime = hi;
    f.frameTime = v.intervals.empty() ? lo : Units(v.intervals[0]);
    out.push_back(f);
  }
  return out;
}

std::unique_ptr<CameraFrameSource> CreateV4l2FrameSource(const V4l2CameraInfo& camera) {
  if (camera.formats.empty()) return nullptr;
  return std::make_unique<V4l2FrameSource>(camera);
}

}  // namespace capture
