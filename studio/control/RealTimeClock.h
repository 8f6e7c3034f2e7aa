// QBRealTimeClock: the reference clock that paces the real-time render
// loop. Its private time is the performance counter in 100-ns units; the
// base turns it into a monotonic time and fires advises from its own
// thread, waiting through the clock seam.
//
// Lifecycle: constructed with one reference for its creator; the last
// Release deletes it and joins its advise thread.
#pragma once

#include "platform/dshow/BaseReferenceClock.h"

class QBRealTimeClock final : public CBaseReferenceClock {
 public:
  QBRealTimeClock();

  REFERENCE_TIME GetPrivateTime() override;
  int64_t Frequency() const { return frequency_; }
  // (int64)(counter x 10^7 / frequency), in double precision, truncated.
  static REFERENCE_TIME CounterToTime(int64_t counter, int64_t frequency);

 private:
  int64_t frequency_ = 10000000;
};
