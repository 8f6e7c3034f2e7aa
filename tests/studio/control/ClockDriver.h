// Moves the virtual clock on while the controller waits on it: a test
// thread that advances the clock 5 ms whenever a timed wait is pending.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/Clock.h"

namespace plvtest {

class ClockDriver {
 public:
  explicit ClockDriver(VirtualClock* clock)
      : thread_([this, clock] {
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (GetPendingTimedWaitCount() > 0) clock->AdvanceMs(5);
          }
        }) {}
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plvtest
