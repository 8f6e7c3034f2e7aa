// The signal that a media server's delivered time ("resourceTime") moved:
// media servers raise it after each write, the resource synchroniser waits
// on it, so a publication's frame waits for the next sample, not on a timer.
// Process-wide; a generation count makes a change between a check and the
// wait that follows it never lost.
#pragma once

#include <cstdint>

namespace resourcetime {

// Called by a media server after it wrote a new video or audio time.
void Changed();
// The count of changes so far.
uint64_t Generation();
// Waits until the count differs from `seen` or `ms` milliseconds pass;
// false on the time-out.
bool WaitChange(uint64_t seen, uint32_t ms);

}  // namespace resourcetime
