/*
 * Reads what V4L2 capture nodes offer and streams frames from one of them, with each device call
 * going through a V4l2Io. Probing opens a node, nests three enumerations (pixel formats, their
 * sizes, their intervals) and closes it again, so it keeps no descriptor. Streaming holds state:
 * Start negotiates the format, maps and queues the buffers and turns the stream on, ReadFrame
 * takes one buffer through dequeue, copy and requeue, and Stop undoes whatever part of Start was
 * reached.
 */
#include "platform/capture/V4l2Camera.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "platform/capture/CaptureDevices.h"

namespace capture {
namespace {

constexpr int kMaxNodes = 64;
constexpr int kMaxEntries = 256;  // of each enumeration, against a looping driver

std::string CText(const uint8_t* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return std::string(reinterpret_cast<const char*>(text), n);
}

// Discrete intervals come one per index until the ioctl fails. A stepwise or continuous answer
// describes the whole range in one entry, so its two ends are taken and the loop ends. Entries
// with a zero numerator or denominator are dropped.
void AddIntervals(V4l2Io& io, int fd, uint32_t pixelFormat, uint32_t w, uint32_t h, V4l2Format* format) {
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_frmivalenum e{};
    e.index = i;
    e.pixel_format = pixelFormat;
    e.width = w;
    e.height = h;
    if (io.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (e.discrete.numerator && e.discrete.denominator)
        format->intervals.push_back({e.discrete.numerator, e.discrete.denominator});
      continue;
    }
    if (e.stepwise.min.numerator && e.stepwise.min.denominator)
      format->intervals.push_back({e.stepwise.min.numerator, e.stepwise.min.denominator});
    if (e.stepwise.max.numerator && e.stepwise.max.denominator)
      format->intervals.push_back({e.stepwise.max.numerator, e.stepwise.max.denominator});
    break;
  }
  // The list is thus not empty afterwards: a driver that reports no usable interval is taken to
  // run at 1/30 s.
  if (format->intervals.empty()) format->intervals.push_back({1, 30});
}

void AddSizes(V4l2Io& io, int fd, uint32_t pixelFormat, std::vector<V4l2Format>* formats) {
  auto add = [&](uint32_t w, uint32_t h) {
    // Sizes that are zero or above 16384 on either side are dropped before their intervals are
    // asked for, which also bounds later products of width and height.
    if (w == 0 || h == 0 || w > 16384 || h > 16384) return;
    V4l2Format f;
    f.pixelFormat = pixelFormat;
    f.width = w;
    f.height = h;
    AddIntervals(io, fd, pixelFormat, w, h, &f);
    formats->push_back(std::move(f));
  };
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_frmsizeenum e{};
    e.index = i;
    e.pixel_format = pixelFormat;
    if (io.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
    if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      add(e.discrete.width, e.discrete.height);
      continue;
    }
    add(e.stepwise.min_width, e.stepwise.min_height);
    // A range whose ends coincide would otherwise list the same size twice.
    if (e.stepwise.max_width != e.stepwise.min_width || e.stepwise.max_height != e.stepwise.min_height)
      add(e.stepwise.max_width, e.stepwise.max_height);
    break;
  }
}

}  // namespace

bool IsTakenPixelFormat(uint32_t f) {
  return f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_UYVY || f == V4L2_PIX_FMT_MJPEG || f == V4L2_PIX_FMT_JPEG ||
         f == V4L2_PIX_FMT_RGB24 || f == V4L2_PIX_FMT_BGR24;
}

bool ProbeV4l2Camera(V4l2Io& io, const std::string& node, V4l2CameraInfo* info) {
  *info = V4l2CameraInfo{};
  int fd = io.Open(node);
  if (fd < 0) return false;
  bool ok = false;
  v4l2_capability cap{};
  if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    // The capabilities field covers the whole physical device, device_caps just the opened node.
    // Without this choice a camera's metadata node could pass as a capture node.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING) &&
        Utf8ToUtf16(CText(cap.card, sizeof(cap.card)), &info->name) && !info->name.empty()) {
      info->node = node;
      info->busInfo = CText(cap.bus_info, sizeof(cap.bus_info));
      for (uint32_t i = 0; i < kMaxEntries; ++i) {
        v4l2_fmtdesc d{};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.Ioctl(fd, VIDIOC_ENUM_FMT, &d) != 0) break;
        if (IsTakenPixelFormat(d.pixelformat)) AddSizes(io, fd, d.pixelformat, &info->formats);
      }
      // A node without a taken format fails here, although info already holds its name and bus by
      // then.
      ok = !info->formats.empty();
    }
  }
  io.Close(fd);
  return ok;
}

std::vector<V4l2CameraInfo> EnumerateV4l2Cameras(V4l2Io& io) {
  std::vector<V4l2CameraInfo> cameras;
  for (int i = 0; i < kMaxNodes; ++i) {
    V4l2CameraInfo info;
    // A missing or unsuitable node is skipped rather than ending the search, because the numbers
    // can have gaps.
    if (ProbeV4l2Camera(io, "/dev/video" + std::to_string(i), &info)) cameras.push_back(std::move(info));
  }
  return cameras;
}

bool V4l2Stream::Start(V4l2Io& io, const std::string& node, uint32_t pixelFormat, uint32_t width, uint32_t height,
                       V4l2Interval interval, int buffers) {
  // Ends an earlier run through the io it was started with, so this must come before io_ is
  // replaced. The new io is kept as a pointer and has to outlive the stream, whose destructor may
  // still call it.
  Stop();
  io_ = &io;
  fd_ = io.Open(node);
  if (fd_ < 0) return false;
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.pixelformat = pixelFormat;
  fmt.fmt.pix.width = width;
  fmt.fmt.pix.height = height;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  // The ioctl can succeed with values the driver adjusted, say 640x480 for an asked 650x490, so
  // its answer is compared with the request.
  if (io.Ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != pixelFormat ||
      fmt.fmt.pix.width != width || fmt.fmt.pix.height != height) {
    Stop();
    return false;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = interval.numerator;
  parm.parm.capture.timeperframe.denominator = interval.denominator;
  io.Ioctl(fd_, VIDIOC_S_PARM, &parm);  // a driver without rates keeps its own
  v4l2_requestbuffers req{};
  req.count = static_cast<uint32_t>(buffers);
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // The driver may grant another number of buffers than asked and writes it to req.count, which
  // the loop below goes by.
  if (io.Ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0 || req.count > 32) {
    Stop();
    return false;
  }
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (io.Ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0 || b.length == 0) {
      Stop();
      return false;
    }
    void* a = io.Map(fd_, b.length, b.m.offset);
    if (!a) {
      Stop();
      return false;
    }
    // Recorded before queuing, so that Stop also unmaps this buffer when QBUF fails. Pushing in
    // index order is what lets ReadFrame use the driver's buffer index on maps_.
    maps_.push_back({a, b.length});
    if (io.Ioctl(fd_, VIDIOC_QBUF, &b) != 0) {
      Stop();
      return false;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (io.Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
    Stop();
    return false;
  }
  streaming_ = true;
  return true;
}

int V4l2Stream::ReadFrame(uint8_t* data, size_t capacity, size_t* used, int ms) {
  *used = 0;
  if (fd_ < 0 || !streaming_) return -1;
  if (!io_->WaitFrame(fd_, ms)) return 0;
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (io_->Ioctl(fd_, VIDIOC_DQBUF, &b) != 0) return errno == EAGAIN ? 0 : -1;
  // The driver's index and length are checked against what was mapped.
  if (b.index >= maps_.size()) return -1;
  size_t n = std::min<size_t>({b.bytesused, maps_[b.index].length, capacity});
  std::memcpy(data, maps_[b.index].address, n);
  *used = n;
  // The buffer goes back only after the copy, since the driver may overwrite it once it is queued.
  // A failure here gives -1 even though *used is already set.
  return io_->Ioctl(fd_, VIDIOC_QBUF, &b) == 0 ? 1 : -1;
}

// Does nothing when no node is open, so the error paths of Start, the destructor and repeated
// calls can all use it.
void V4l2Stream::Stop() {
  if (fd_ < 0) return;
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    io_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  for (Mapping& m : maps_) io_->Unmap(m.address, m.length);
  maps_.clear();
  // A zero count asks the driver to free its buffers, which it may refuse while they are still
  // mapped; hence the unmapping comes first.
  v4l2_requestbuffers req{};
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  io_->Ioctl(fd_, VIDIOC_REQBUFS, &req);
  io_->Close(fd_);
  fd_ = -1;
}

}  // namespace capture
