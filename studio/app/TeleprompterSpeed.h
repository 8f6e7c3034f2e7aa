// The teleprompter's scroll speed, shared by the whole process: 1 (slowest)
// to 20 (fastest), 10 at start. The shell stores it when a show's speed
// changes; the teleprompter turns it into its scroll delay.
#pragma once

#include <cstdint>

namespace Quelbrook {

void StoreTeleprompterSpeed(uint32_t speed);
uint32_t TeleprompterSpeed();

// Milliseconds per scrolled pixel for the stored speed:
// floor((21 - speed) * 1.5 + 14), so speed 1 gives 44, 10 gives 30, 20 gives 15.
double TeleprompterSpeedToDelay();

}  // namespace Quelbrook
