// Driving windows on the virtual clock in tests: dispatch what is queued,
// and move the clock on a millisecond at a time so timers fire when due.
#pragma once

#include "platform/ui/User.h"
#include "platform/win32/Clock.h"

namespace uisteps {

inline void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

inline void Wait(VirtualClock& clock, int ms) {
  for (int i = 0; i < ms; ++i) {
    clock.AdvanceMs(1);
    Pump();
  }
}

}  // namespace uisteps
