// Frames of an engine manager written as PNG files: one back buffer, or
// every produced frame up to a count (on the draw thread, from the frame
// observer).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "studio/control/AvsMgr.h"

namespace plvtool {

// The device's back buffer as a PNG.
void WriteFrame(IQBGraphicDevice* device, const std::string& path);

// Writes each frame an engine manager produces as DIR/<prefix>NNNN.png until `count` are written.
class FrameSink {
 public:
  FrameSink(CQBAvsMgr* engine, std::string prefix, int64_t count)
      : engine_(engine), prefix_(std::move(prefix)), count_(count) {
    engine_->SetFrameObserver([this](IQBGraphicDevice* device, const QBAvsTick&) {
      const int64_t n = written_.load();
      if (n >= count_) return;
      char name[32];
      std::snprintf(name, sizeof(name), "%04lld.png", static_cast<long long>(n));
      WriteFrame(device, prefix_ + name);
      written_ = n + 1;
    });
  }
  ~FrameSink() { engine_->SetFrameObserver(nullptr); }
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  bool Done() const { return written_.load() >= count_; }
  int64_t Written() const { return written_.load(); }

 private:
  CQBAvsMgr* engine_;
  std::string prefix_;
  int64_t count_;
  std::atomic<int64_t> written_{0};
};

}  // namespace plvtool
