// CQBLiveStreamingWM: the Windows Media live streamer. A live Windows Media
// writer encodes the engine's pushed samples with the profile of the
// settings ("WM_PROFILE_DATA") and hands the stream to its network sinks:
// the pull sink, our own MMS-over-HTTP server on "PortNumber" that players
// pull from, and the push sink to a server's publishing point, which has
// no server to reach here, so its connect fails (state 3).
//
// Lifecycle: made by its factory (state 5) -> Initialize -> SetSink ->
// ApplyProfile -> Prepare (4, or 3) -> Start (2) -> Stop (4) -> Disconnect
// (0) -> last Release. Pushes come on the engine's draw thread; the writer's
// status callback writes the state.
#pragma once

#include <string>

#include "platform/win32/ResultCodes.h"

struct IQBLiveStreaming;
struct IQBPropertySet;

// {FB70F666-12F0-493E-952A-02AC5AF15E1C}, registered for the Windows Media kind.
HRESULT RegisterLiveStreamingWM();
// A new Windows Media streamer with one reference.
IQBLiveStreaming* NewLiveStreamingWM();

namespace wmlive {

// The push sink's URL "%s%s/%s" and template URL "%s%s%s": the prefix is
// empty when the server name carries "http://" (in any case).
void PushUrls(const std::u16string& prefix, const std::u16string& server, const std::u16string& point,
              const std::u16string& templateName, std::u16string* url, std::u16string* templateUrl);
// The script command: Command NUL Content, and "&&" Frame when Frame is not
// empty; each part cut to 518 bytes (259 characters) on a character boundary.
std::u16string ScriptCommand(const std::u16string& command, const std::u16string& content,
                             const std::u16string& frame);

}  // namespace wmlive
