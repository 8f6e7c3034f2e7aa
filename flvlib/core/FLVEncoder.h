// FLVEncoder: the library's writer object. It receives the media of one
// source through the data sources the source adds (video first, then
// audio), holds the encoder's settings, and writes the FLV file into a
// destination (header, onMetaData, tags). Not exported; used by the thread
// that runs the encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "flvlib/core/api/FLVCore.h"
#include "platform/media/MovieExport.h"

struct SwsContext;
namespace plv::flv {
class ByteSink;
struct StreamState;
}  // namespace plv::flv
namespace plv::media {
struct SorensonInstance;
}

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

class ScreenVideoBlocks;
class Vp6Pipeline;

// The video data source and the video pipeline's state.
struct VideoTrack {
  VideoTrack() = default;
  ~VideoTrack();
  VideoTrack(const VideoTrack&) = delete;
  VideoTrack& operator=(const VideoTrack&) = delete;
  // Frees the picture, the output buffer and the decoding set-up.
  void ReleaseFrameResources();

  DataSource source;
  plv::media::MovieExportGetDataParams request{};
  int32_t outWidth = 0, outHeight = 0;
  double fps = 0.0;
  EncodingSettings settings;  // encoding fields; the run fixes frameRate and keyFrameInterval
  int32_t time = 0;
  int32_t audioDelayMs = 0;
  uint32_t framesConsidered = 0, framesEncoded = 0;
  std::vector<uint8_t> outBuffer;
  int32_t descSeed = 0;
  // The decoding set-up: source picture form, crop and the scaler.
  SwsContext* scaler = nullptr;
  uint32_t srcDepth = 0;
  int32_t cropLeft = 0, cropTop = 0, cropWidth = 0, cropHeight = 0;
  // The picture: top-down B,G,R,A rows of `stride` bytes (also the preview).
  HBITMAP frameBitmap = nullptr;
  uint8_t* pixels = nullptr;
  int32_t stride = 0;
};

// The encoder instances of one run, made on first use.
struct VideoEncoders {
  VideoEncoders();
  ~VideoEncoders();
  VideoEncoders(const VideoEncoders&) = delete;
  VideoEncoders& operator=(const VideoEncoders&) = delete;
  void CloseSorenson();
  plv::media::SorensonInstance* sorenson = nullptr;
  std::unique_ptr<Vp6Pipeline> vp6;
  std::unique_ptr<ScreenVideoBlocks> screen;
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
  // One encoding of `source` into `destination` (the encode loop): 0 or the
  // code that ended it; -128 when the progress callback cancelled.
  uint32_t Run(Encoder* encoder, Source* source, Destination* destination);
  // 0, -39 at the end of the video, -50 when the data is not video, or a
  // data-procedure code.
  int32_t GetVideoFrame();
  // Decodes, drops or encodes the fetched frame and writes its tag.
  int32_t EncodeVideoFrame(plv::flv::ByteSink& sink, plv::flv::StreamState& state, VideoEncoders& encoders,
                           bool force, uint32_t forcedTime);
  void SetTarvoFrameRate(uint32_t rate) { tarvoFrameRate_ = rate; }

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
  uint32_t tarvoFrameRate_ = 0;
  int32_t nextCue_ = -1;  // the encode loop's next cue point
};

}  // namespace FLVCore
