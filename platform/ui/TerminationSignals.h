// SIGTERM and SIGINT close a window: the signal handler only writes to a
// pipe; a thread named "signal watcher" reads it and posts WM_CLOSE to
// the window, so the program shuts down through its normal path.
//
// Lifecycle: CloseOnTerminationSignals(window) once the window exists;
// StopClosingOnTerminationSignals() before it goes (the default handlers
// come back and the thread is joined).
#pragma once

#include "platform/ui/User.h"

namespace plvui {

bool CloseOnTerminationSignals(HWND window);
void StopClosingOnTerminationSignals();

}  // namespace plvui
