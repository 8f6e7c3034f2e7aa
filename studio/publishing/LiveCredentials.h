// What a live streamer offers its settings dialog beside IQBLiveStreaming:
// the account for the current run, taken after OK whether or not the
// password is remembered in the settings. The streamer reads "UserName%S"
// of its settings again and keeps the password (at most 259 characters).
#pragma once

#include <string>

class ILiveCredentials {
 public:
  virtual void UseCredentials(const std::u16string& password) = 0;

 protected:
  ~ILiveCredentials() = default;
};
