// The RealProducer stand-in's encoding run of one job: the first audience
// of the job's output profile is encoded by libavcodec and written by
// libavformat's RealMedia muxer into every file destination ("fileDestination",
// the file written beside its name and renamed over it when complete).
// Server destinations have no peer here: Start refuses them. The job's
// "enableTwoPass" runs an analysis pass first (the video encoder's
// first-pass statistics), ended by the end-of-stream samples of every
// enabled input, then the final pass. Event samples are counted and
// dropped: the RealMedia muxer carries no event stream.
//
// Lifecycle: Start -> Audio/Video/Event samples -> (end-of-stream samples
// end the pass: event 4 after the analysis pass, event 1 when the file is
// complete) | Cancel. One thread at a time; events come on the calling
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/RealJob.h"
#include "platform/win32/Types.h"

namespace rp {

enum JobEvent : int32_t { kEventStarted = 0, kEventFinished = 1, kEventPassComplete = 4 };

// The sample flag that ends its stream.
inline constexpr uint32_t kSampleEndOfStream = 4;

// A codec of the job has no encoder here.
inline constexpr HRESULT E_NO_ENCODER = static_cast<HRESULT>(0x80040FC0);
// A destination needs a server, and there is none here.
inline constexpr HRESULT E_NO_SERVER = static_cast<HRESULT>(0x80040FC1);

struct IJobEventSink {
  virtual void OnJobEvent(int32_t type) = 0;

 protected:
  ~IJobEventSink() = default;
};

struct Sample {
  std::vector<uint8_t> data;
  int64_t start = 0, end = 0;  // milliseconds
  uint32_t flags = 0;
  std::string text;  // events
};

struct AudioPin {
  bool enabled = false;
  uint32_t sampleRate = 44100;
  uint32_t sampleFormat = 1032;  // 516: 8 bits, 1032: 16 bits
  uint32_t channelFormat = 3;    // 4 mono, 3 stereo
};

struct VideoPin {
  bool enabled = false;
  uint32_t width = 320, height = 240;
  uint32_t colorFormat = 0;  // 0 RGB24, 2 RGB32, 6 RGB565 (bottom-up rows)
  double frameRate = 30;
};

class EncodingSession {
 public:
  EncodingSession();
  ~EncodingSession();
  EncodingSession(const EncodingSession&) = delete;
  EncodingSession& operator=(const EncodingSession&) = delete;

  // The sink is not owned and must outlive the run.
  HRESULT Start(const Bag& job, const Bag& output, const AudioPin& audio, const VideoPin& video, IJobEventSink* sink);
  HRESULT Audio(const Sample& sample);
  HRESULT Video(const Sample& sample);
  HRESULT Event(const Sample& sample);
  void Cancel();
  bool Running() const;
  int64_t DroppedEvents() const { return droppedEvents_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int64_t droppedEvents_ = 0;
};

}  // namespace rp
