// Moves a virtual clock on while the program waits on it, for plvtool's
// commands that run the studio on a virtual clock.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/Clock.h"

namespace plvtool {

// Moves a virtual clock on while the program waits on it: a few
// milliseconds at a time whenever some thread has a timed wait pending.
class ClockDriver {
 public:
  explicit ClockDriver(VirtualClock* clock) : clock_(clock) {}
  ~ClockDriver() { Stop(); }
  void Start() {
    if (!clock_ || thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (GetPendingTimedWaitCount() > 0) clock_->AdvanceMs(5);
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  VirtualClock* clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plvtool
