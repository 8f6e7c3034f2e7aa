/*
 * Turns SIGTERM and SIGINT into WM_CLOSE through a pipe between the handler and one watcher
 * thread. That thread being joinable marks the watch as running, so a second start is refused
 * until the stop call has joined it. Signal numbers travel as non-zero bytes, which leaves zero
 * free as the stop order.
 */
#include "platform/ui/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/win32/Threads.h"

namespace plvui {
namespace {

int gPipe[2] = {-1, -1};
std::atomic<HWND> gWindow{nullptr};
std::thread gThread;

void OnSignal(int sig) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (gPipe[1] >= 0) (void)!write(gPipe[1], &byte, 1);
  errno = saved;
}

void Watch() {
  SetCurrentThreadName("signal watcher");
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(gPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    if (HWND w = gWindow.load()) PostMessageW(w, WM_CLOSE, 0, 0);
  }
}

}  // namespace

bool CloseOnTerminationSignals(HWND window) {
  if (!IsWindow(window) || gThread.joinable()) return false;
  if (pipe2(gPipe, O_CLOEXEC) != 0) return false;
  gWindow = window;
  gThread = std::thread(Watch);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  return true;
}

void StopClosingOnTerminationSignals() {
  if (!gThread.joinable()) return;
  // The default actions come back first, so later signals no longer reach the pipe that is closed
  // below.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  gWindow = nullptr;
  const unsigned char stop = 0;
  (void)!write(gPipe[1], &stop, 1);
  gThread.join();
  close(gPipe[0]);
  close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

}  // namespace plvui
