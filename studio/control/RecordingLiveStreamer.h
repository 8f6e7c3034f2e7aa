// A live streamer that streams nothing and records every call made to it,
// for tests and the harness: registered under the four streamer kinds, each
// made streamer logs "<call> <arguments>" lines into one process-wide log.
// LoadProfile keeps the profile's bytes in the settings ("ProfileData"),
// which GetProfileInfoHtml describes; IsConfigured follows the RTMP rule
// ("ZelmarURL%S" and "StreamName%S"); LiveStatus goes to the Application set.
//
// Lifecycle: RegisterRecordingLiveStreamers (repeat calls change nothing)
// -> streamers made through the class registry -> RecordedStreamerCalls /
// ClearRecordedStreamerCalls.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"

HRESULT RegisterRecordingLiveStreamers();
std::vector<std::string> RecordedStreamerCalls();
void ClearRecordedStreamerCalls();
