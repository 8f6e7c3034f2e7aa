/*
 * Implements V4l2Io on libv4l2 and holds the process-wide pointer that lets a test put its own io
 * in place of the system one.
 */
#include "platform/capture/V4l2Io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <atomic>

#include <libv4l2.h>

namespace capture {
namespace {

class SystemIo final : public V4l2Io {
 public:
  // Non-blocking, so a dequeue with no filled buffer fails with EAGAIN instead of waiting.
  int Open(const std::string& path) override { return v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void Close(int fd) override { v4l2_close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    // A signal can interrupt the call before it has done its work, so it is repeated.
    do {
      r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
  }
  bool WaitFrame(int fd, int ms) override {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
  }
  void* Map(int fd, size_t length, int64_t offset) override {
    void* a = v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return a == MAP_FAILED ? nullptr : a;
  }
  void Unmap(void* address, size_t length) override { v4l2_munmap(address, length); }
};

std::atomic<V4l2Io*> g_testIo{nullptr};

}  // namespace

V4l2Io& SystemV4l2Io() {
  static SystemIo io;
  return io;
}

V4l2Io& CurrentV4l2Io() {
  V4l2Io* io = g_testIo.load();
  return io ? *io : SystemV4l2Io();
}

// Does not take ownership; streams already started keep the io they began with.
V4l2Io* SetV4l2IoForTesting(V4l2Io* io) { return g_testIo.exchange(io); }

}  // namespace capture
