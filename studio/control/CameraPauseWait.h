// Waiting for paused cameras: after a pause, each camera's media server is
// polled on the clock seam until its graph reports stopped, or paused with
// the change complete (a live source that cannot cue counts as paused).
#pragma once

#include <vector>

#include "platform/win32/Types.h"

struct IQBAVS1_MediaServer;

// True when the server's graph no longer runs and its last change is done;
// a server that cannot tell its state counts as idle.
bool MediaServerIdle(IQBAVS1_MediaServer* server);
// Waits in 1 ms steps until every server is idle, at most `limitMs` in all;
// returns the milliseconds waited (0 when all were idle at once).
DWORD WaitForServersIdle(const std::vector<IQBAVS1_MediaServer*>& servers, DWORD limitMs);
