// A stream that plays its packets in order at a fixed rate against the clock
// seam, on a thread of its own ("audio card"). Each packet's bytes go to a
// sink when its duration has passed; the card's rate is nominal x
// (10^6 + ppm) / 10^6, end times computed exactly from the frames played
// since the stream last started. Lives until its owner deletes it (the
// destructor stops the thread).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/audio/AudioCard.h"
#include "platform/win32/Types.h"

namespace plv::audio {

using PacketSink = std::function<void(const void* data, uint32_t bytes)>;

class PacedStream final : public AudioStream {
 public:
  PacedStream(uint32_t rate, uint32_t blockAlign, int64_t ppm, PacketSink sink);
  ~PacedStream() override;

  bool Write(AudioPacket packet) override;
  void SetRunning(bool running) override;
  void Flush(bool report) override;

 private:
  static DWORD ThreadMain(void* self);
  void Run();

  uint32_t rate_, blockAlign_;
  int64_t ppm_;
  PacketSink sink_;
  std::mutex mutex_;
  std::deque<AudioPacket> queue_;
  bool running_ = false, quit_ = false, started_ = false, awaitingWrite_ = false;
  int64_t periodStart_ = 0, framesDone_ = 0;
  uint64_t generation_ = 0;
  HANDLE wake_ = nullptr, thread_ = nullptr;
};

}  // namespace plv::audio
