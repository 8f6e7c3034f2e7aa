// The seam under every V4L2 call: opening a device node, its ioctls, waiting
// for a frame and mapping its buffers. The system form sits on libv4l2;
// tests install a scripted device instead. One io is current per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // A descriptor, or -1 (errno set).
  virtual int Open(const std::string& path) = 0;
  virtual void Close(int fd) = 0;
  // 0, or -1 with errno set.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // True when a buffer can be dequeued within `ms` milliseconds.
  virtual bool WaitFrame(int fd, int ms) = 0;
  // Maps a driver buffer (null on failure).
  virtual void* Map(int fd, size_t length, int64_t offset) = 0;
  virtual void Unmap(void* address, size_t length) = 0;
};

// libv4l2 over the kernel's device nodes.
V4l2Io& SystemV4l2Io();
// The io in use (the system one unless a test installed another).
V4l2Io& CurrentV4l2Io();
// Installs `io` (null: the system one) and returns the previous one.
V4l2Io* SetV4l2IoForTesting(V4l2Io* io);

}  // namespace capture
