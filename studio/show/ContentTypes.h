// ContentType codes of a content's set and the groups the show model asks
// about, plus the run states of a content.
#pragma once

#include <cstdint>

namespace contenttype {

constexpr int32_t kCamera = 10;
constexpr int32_t kMicrophone = 13;
constexpr int32_t kCameraTake = 14;
constexpr int32_t kMicrophoneTake = 15;
constexpr int32_t kInputClone = 17;
constexpr int32_t kEnvironment = 18;
constexpr int32_t kWipePattern = 12;
constexpr int32_t kTextPicture = 21;
constexpr int32_t kSyncMedia = 24;
constexpr int32_t kAnimatedTitle = 38;

inline bool IsVideo(int32_t t) { return (t >= 1 && t <= 3) || t == 23; }
inline bool IsAudio(int32_t t) { return t == 8 || t == 36 || t == 37; }
// Pictures that the image kind shows (21 and 22 included).
inline bool IsImage(int32_t t) {
  return (t >= 4 && t <= 7) || t == 12 || t == 19 || t == 20 || t == 41 || t == 21 || t == 22;
}
inline bool IsOle(int32_t t) { return (t >= 26 && t <= 28) || (t >= 30 && t <= 33); }
// Still kinds: their length is "Length" itself and they have no volume.
inline bool IsStill(int32_t t) {
  return (t >= 4 && t <= 7) || t == 12 || t == 19 || t == 20 || (t >= 26 && t <= 28) || (t >= 30 && t <= 33) ||
         t == 41;
}
inline bool IsCameraInput(int32_t t) { return t == kCamera || t == kCameraTake; }
inline bool IsInput(int32_t t) { return t == 10 || t == 13 || t == 14 || t == 15; }

}  // namespace contenttype

// Run states of a content.
enum ContentRunState : int32_t {
  kContentUnloaded = 0,
  kContentPrepared = 2,
  kContentExecuting = 4,
  kContentExecutedAt = 5,
  kContentReset = 6,
  kContentRecordingStopped = 7,
};
