// What the live streamers with a profile file share: the profile folder
// (user data folder + "/Profiles/Live Streaming", made when missing), the
// kind's profile data saved to and loaded from a file byte for byte, the
// two status texts, and the status-log lines of live streaming.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/ResultCodes.h"

struct IQBPropertySet;

namespace liveprofile {

struct Kind {
  const char16_t* fileName;  // "/Yox Profile.xml" ...
  const char* dataName;      // "Yox_PROFILE_DATA" ...
  bool windowsMedia;         // the empty Windows Media profile as default data
};
inline constexpr Kind kRtmp{u"/Yox Profile.xml", "Yox_PROFILE_DATA", false};
inline constexpr Kind kWindowsMedia{u"/WM Profile.prx", "WM_PROFILE_DATA", true};
inline constexpr Kind kRealMedia{u"/RM Profile.rpjf", "RM_PROFILE_DATA", false};

std::u16string ProfilePath(const Kind& kind);
// Null path: ProfilePath. 0, or E_FAIL when the file cannot be written.
HRESULT SaveProfile(IQBPropertySet* settings, const Kind& kind, const char16_t* path);
// S_FALSE when the file equals the stored data; E_FAIL when unreadable.
HRESULT LoadProfile(IQBPropertySet* settings, const Kind& kind, const char16_t* path, bool deleteAfterwards);

// The message ids of the two status texts.
struct StatusIds {
  unsigned profile;
  unsigned connection;
};
// `isStreaming` ... are the streamer's answers (0 yes); state is its LiveStatus.
StatusIds StatusTextIds(HRESULT profileResult, HRESULT isStreaming, HRESULT isConnected, HRESULT isConfigured,
                        int32_t state);

// A status-log line "<prefix>:: <text>" (the splash object's log).
void AddStatus(const std::u16string& text, const std::u16string& prefix);
// Tools and tests see every line (null: none).
void SetStatusObserver(std::function<void(const std::u16string& prefix, const std::u16string& text)> observer);

}  // namespace liveprofile
