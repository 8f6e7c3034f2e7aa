// The headless studio that plvtool's studio and perform commands run: a
// recording view stands for the main view, scripted dialogs answer every
// message box (each one is printed), the launcher and thumbnail cache are
// placeholders; on a virtual clock a driver moves time on while the program
// waits on it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/DialogService.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "studio/control/Controller.h"
#include "studio/control/RecordingTavUIMgr.h"

namespace plvtool {

std::u16string W(const std::string& text);
bool ParseI64(const std::string& text, int64_t* out);
// A finite number.
bool ParseF64(const std::string& text, double* out);
std::u16string ProgramFolder();
void PrintMessages(const plvui::ScriptedDialogService& dialogs);
IQBPropertySet* NewSettings();
// Writes an INT32 into a group of the settings, making the group.
void SetGroupInt(IQBPropertySet* root, const char* group, const char* key, int32_t value);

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
  bool Running() const { return thread_.joinable(); }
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
  // Message 1124 to the view window reaches the controller's operation 58.
  bool routeFrameTicks = false;
  static LRESULT ViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static void Route(Studio* studio);

  ~Studio();
  void PumpMessages();
  HRESULT Start(bool virtualClock, uint32_t delayMs, IQBPropertySet* settings);
};

}  // namespace plvtool
