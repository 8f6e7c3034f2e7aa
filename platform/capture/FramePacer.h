// Frames paced on the clock seam: frame n is due at the start plus n frame
// durations. Frames whose time has passed are skipped (and counted), never
// delivered late. Used by one streaming thread.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/win32/Clock.h"

namespace capture {

class FramePacer {
 public:
  void Start(int64_t frameTime) {
    frameTime_ = std::max<int64_t>(1, frameTime);
    origin_ = GetClock().Now();
    number_ = 0;
  }
  // Waits for the next frame's time while `keepWaiting()` holds; false when
  // it stopped holding. Frames already a whole duration late are skipped
  // and added to *skipped.
  template <typename KeepWaiting>
  bool Wait(KeepWaiting keepWaiting, uint64_t* skipped) {
    IClock& clock = GetClock();
    int64_t now = clock.Now();
    const int64_t due = origin_ + number_ * frameTime_;
    if (now >= due + frameTime_) {
      const int64_t late = (now - due) / frameTime_;
      *skipped += static_cast<uint64_t>(late);
      number_ += late;
    }
    while ((now = clock.Now()) < origin_ + number_ * frameTime_) {
      const int64_t wait = origin_ + number_ * frameTime_ - now;
      clock.Sleep(static_cast<DWORD>(std::max<int64_t>(1, wait / kClockTicksPerMs)));
      if (!keepWaiting()) return false;
    }
    return true;
  }
  // The start time of the current frame, from the run's start.
  int64_t Stamp() const { return number_ * frameTime_; }
  int64_t Elapsed() const { return GetClock().Now() - origin_; }
  int64_t FrameTime() const { return frameTime_; }
  void Next() { ++number_; }

 private:
  int64_t frameTime_ = 333333;
  int64_t origin_ = 0;
  int64_t number_ = 0;
};

}  // namespace capture
