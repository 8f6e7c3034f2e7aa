/*
 * Answers the V4L2 ioctl sequence in memory from a table of scripted cameras. Open ties a
 * descriptor to a camera, Ioctl finds that descriptor and lets Answer handle the request, and Map
 * hands out the buffers that VIDIOC_REQBUFS allocated. Frames flow once buffers are requested,
 * queued and streaming is on; each dequeue copies the next scripted frame into a queued buffer.
 * Buffers, queue flags and frame position belong to one descriptor, while the last format and
 * interval set are shared by all. The public methods take the lock, and Answer relies on Ioctl
 * holding it.
 */
#include "platform/capture/ScriptedV4l2Io.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace capture {
namespace {

// Every buffer has this size, 4194304 bytes, whatever the format; QUERYBUF offsets and Map's
// length check both depend on it.
constexpr size_t kBufferBytes = 4 << 20;

// Copies at most size - 1 bytes over a zeroed field, so the text stays terminated when cut; size
// must be at least 1.
void PutText(uint8_t* target, size_t size, const std::string& text) {
  std::memset(target, 0, size);
  std::memcpy(target, text.data(), std::min(text.size(), size - 1));
}

// The distinct pixel formats in first-seen order.
std::vector<uint32_t> PixelFormats(const ScriptedCamera& c) {
  std::vector<uint32_t> out;
  for (const V4l2Format& f : c.formats)
    if (std::find(out.begin(), out.end(), f.pixelFormat) == out.end()) out.push_back(f.pixelFormat);
  return out;
}

// Mimics a failing system call: errno carries the reason and the result is -1.
int Fail(int code) {
  errno = code;
  return -1;
}

}  // namespace

// Add cameras before opening any: an open device keeps a pointer into cameras_, and growing the
// vector can move its elements.
void ScriptedV4l2Io::Add(ScriptedCamera camera) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  cameras_.push_back(std::move(camera));
}

int ScriptedV4l2Io::Open(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (const ScriptedCamera& c : cameras_) {
    if (c.node != path) continue;
    // Numbers count up and are not reused after Close, so a stale descriptor gets EBADF.
    int fd = nextFd_++;
    open_[fd] = OpenDevice{&c, {}, {}, 0, false};
    return fd;
  }
  return Fail(ENOENT);
}

void ScriptedV4l2Io::Close(int fd) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  open_.erase(fd);
}

int ScriptedV4l2Io::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = open_.find(fd);
  if (it == open_.end()) return Fail(EBADF);
  return Answer(it->second, request, arg);
}

int ScriptedV4l2Io::Answer(OpenDevice& d, unsigned long request, void* arg) {
  const ScriptedCamera& c = *d.camera;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::memset(cap, 0, sizeof(*cap));
      PutText(cap->driver, sizeof(cap->driver), "scripted");
      PutText(cap->card, sizeof(cap->card), c.card);
      PutText(cap->bus_info, sizeof(cap->bus_info), c.busInfo);
      cap->capabilities = c.capabilities;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* e = static_cast<v4l2_fmtdesc*>(arg);
      std::vector<uint32_t> formats = PixelFormats(c);
      if (e->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || e->index >= formats.size()) return Fail(EINVAL);
      e->pixelformat = formats[e->index];
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* e = static_cast<v4l2_frmsizeenum*>(arg);
      uint32_t n = 0;
      for (const V4l2Format& f : c.formats) {
        if (f.pixelFormat != e->pixel_format) continue;
        // n counts only entries of the requested pixel format. With formats A, B, A, index 1 for A
        // skips the first A and answers with the third entry.
        if (n++ != e->index) continue;
        e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        e->discrete.width = f.width;
        e->discrete.height = f.height;
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* e = static_cast<v4l2_frmivalenum*>(arg);
      for (const V4l2Format& f : c.formats) {
        if (f.pixelFormat != e->pixel_format || f.width != e->width || f.height != e->height) continue;
        if (e->index >= f.intervals.size()) return Fail(EINVAL);
        e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        e->discrete.numerator = f.intervals[e->index].numerator;
        e->discrete.denominator = f.intervals[e->index].denominator;
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      for (const V4l2Format& offered : c.formats) {
        if (offered.pixelFormat != f->fmt.pix.pixelformat || offered.width != f->fmt.pix.width ||
            offered.height != f->fmt.pix.height)
          continue;
        // Recorded only on an exact match; the fallback below changes just the caller's struct, so
        // callers must read it back.
        setFormat_ = offered.pixelFormat;
        setWidth_ = offered.width;
        setHeight_ = offered.height;
        return 0;
      }
      // As drivers do: the nearest it has, here its first format.
      if (c.formats.empty()) return Fail(EINVAL);
      f->fmt.pix.pixelformat = c.formats[0].pixelFormat;
      f->fmt.pix.width = c.formats[0].width;
      f->fmt.pix.height = c.formats[0].height;
      return 0;
    }
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      setInterval_ = {p->parm.capture.timeperframe.numerator, p->parm.capture.timeperframe.denominator};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
      r->count = std::min<uint32_t>(r->count, 8);
      // Replaces all earlier buffers, so pointers from a previous Map no longer hold.
      d.buffers.assign(r->count, std::vector<uint8_t>(kBufferBytes));
      d.queued.assign(r->count, false);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= d.buffers.size()) return Fail(EINVAL);
      b->length = static_cast<uint32_t>(kBufferBytes);
      b->m.offset = b->index * static_cast<uint32_t>(kBufferBytes);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= d.buffers.size()) return Fail(EINVAL);
      d.queued[b->index] = true;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (!d.streaming || c.frames.empty()) return Fail(EAGAIN);
      for (size_t i = 0; i < d.buffers.size(); ++i) {
        if (!d.queued[i]) continue;
        // next grows without wrapping and the modulo does the looping: with 3 frames, the fourth
        // dequeue delivers frame 0 with sequence 3. The empty check above keeps the divisor from
        // being zero.
        const std::vector<uint8_t>& frame = c.frames[d.next++ % c.frames.size()];
        size_t n = std::min(frame.size(), kBufferBytes);
        std::memcpy(d.buffers[i].data(), frame.data(), n);
        d.queued[i] = false;
        b->index = static_cast<uint32_t>(i);
        b->bytesused = static_cast<uint32_t>(n);
        b->sequence = static_cast<uint32_t>(d.next - 1);
        return 0;
      }
      return Fail(EAGAIN);
    }
    case VIDIOC_STREAMON: d.streaming = true; return 0;
    case VIDIOC_STREAMOFF: d.streaming = false; return 0;
    default: return Fail(ENOTTY);
  }
}

// Returns at once, ignoring the timeout, and does not look at the queue: a dequeue can still give
// EAGAIN when no buffer is queued.
bool ScriptedV4l2Io::WaitFrame(int fd, int) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = open_.find(fd);
  return it != open_.end() && it->second.streaming && !it->second.camera->frames.empty();
}

void* ScriptedV4l2Io::Map(int fd, size_t length, int64_t offset) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = open_.find(fd);
  if (it == open_.end() || length != kBufferBytes || offset < 0) return nullptr;
  // Reverses the QUERYBUF offset: 8388608 / 4194304 gives buffer 2.
  size_t index = static_cast<size_t>(offset) / kBufferBytes;
  if (index >= it->second.buffers.size()) return nullptr;
  return it->second.buffers[index].data();
}

// Nothing to release: the memory belongs to the open device until Close or the next
// VIDIOC_REQBUFS.
void ScriptedV4l2Io::Unmap(void*, size_t) {}

}  // namespace capture
