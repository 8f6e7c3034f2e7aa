// The virtual clock a simulated card drives, when one is set.
#pragma once

#include "platform/win32/Clock.h"

namespace plv::audio {
VirtualClock* VirtualPacingClock();
}
