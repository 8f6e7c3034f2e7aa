// What the studio commands of plvtool share: a headless studio (windows, a
// recording view, scripted dialogs, host placeholders and the controller),
// a virtual clock moved on while the program waits on it, argument parsing
// and frame output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/DialogService.h"
#include "platform/win32/Clock.h"
#include "studio/control/Controller.h"
#include "studio/control/RecordingTavUIMgr.h"

struct IQBGraphicDevice;

namespace plvtool {

std::u16string W(const std::string& text);
bool ParseI64(const std::string& text, int64_t* out);
// Finite numbers only.
bool ParseF64(const std::string& text, double* out);
// The folder of the running program.
std::u16string ProgramFolder();
// One "message caption=<id> flags=0x<hex> owner=<yes|none> text=\"...\"" line per message box asked.
void PrintMessages(const plvui::ScriptedDialogService& dialogs);
// A new empty settings set (one reference).
IQBPropertySet* NewSettings();
// Writes an INT32 into a group of the settings, making the group.
void SetGroupInt(IQBPropertySet* root, const char* group, const char* key, int32_t value);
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

// Moves a virtual clock on while the program waits on it: a few
// milliseconds at a time whenever some thread has a timed wait pending.
class ClockDriver {
 public:
  explicit ClockDriver(VirtualClock* clock) : clock_(clock) {}
  ~ClockDriver() { Stop(); }
  void Start() {
    if (!clock_ || thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (GetPendingTimedWaitCount() > 0) clock_->AdvanceMs(5);
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  VirtualClock* clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One headless studio: windows, view, dialogs, placeholders and the controller.
struct Studio {
  RecordingTavUIMgr view;
  std::unique_ptr<plvui::ScriptedDialogService> dialogs;
  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<ScopedClock> scopedClock;
  std::unique_ptr<ClockDriver> driver;
  HWND frame = nullptr;
  HWND viewWindow = nullptr;
  CQBTavCtrl* controller = nullptr;
  HRESULT result = E_FAIL;
  HMODULE language = nullptr;

  ~Studio();
  // Dispatches the messages posted to this thread; the engine's requests are carried out.
  void PumpMessages();
  // Starts the controller with `settings` (their reference is handed over).
  HRESULT Start(bool virtualClock, uint32_t delayMs, IQBPropertySet* settings);
};

}  // namespace plvtool
