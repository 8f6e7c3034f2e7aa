// FLVEncoder: the library's writer object. It receives the media of one
// source through the data sources the source adds (video first, then
// audio), holds the encoder's settings, and writes the FLV file into a
// destination (header, onMetaData, tags). Not exported; used by the thread
// that runs the encoding.
#pragma once

#include <cstdint>
#include <memory>

#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

inline constexpr uint32_t kVideoTrackType = 0x76696465;  // 'vide'
inline constexpr uint32_t kSoundTrackType = 0x736F756E;  // 'soun'

// One data source of the writer.
struct DataSource {
  uint32_t trackType = 0;
  uint32_t trackId = 0;
  uint32_t timeScale = 0;
  PropertyProc propertyProc = nullptr;
  DataProc dataProc = nullptr;
  void* refCon = nullptr;
};

// The video data source and the video pipeline's state.
struct VideoTrack {
  DataSource source;
};

class FLVEncoder {
 public:
  FLVEncoder();
  ~FLVEncoder();
  FLVEncoder(const FLVEncoder&) = delete;
  FLVEncoder& operator=(const FLVEncoder&) = delete;

  // 16-bit movie-layer result: -50 for a missing argument, -108 out of memory;
  // a second source of a kind, or another kind, is ignored (0).
  int16_t AddDataSource(uint32_t trackType, uint32_t timeScale, uint32_t* trackId, PropertyProc propertyProc,
                        DataProc dataProc, void* refCon);
  uint32_t SetProgress(Progress* progress, uint32_t modeFlags);

  EncodingSettings& settings() { return settings_; }
  const VideoTrack* video() const { return video_.get(); }
  uint32_t audioSourceCount() const { return audioSourceCount_; }
  const DataSource& audio() const { return audio_; }

 private:
  std::unique_ptr<VideoTrack> video_;
  uint32_t audioSourceCount_ = 0;
  DataSource audio_;
  Progress* progress_ = nullptr;
  uint32_t modeFlags_ = 0;
  EncodingSettings settings_;
  [[maybe_unused]] int32_t nextCue_ = -1;  // the encode loop's next cue point
};

}  // namespace FLVCore
