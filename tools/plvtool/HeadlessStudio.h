// The headless studio of the plvtool studio commands: a recording view for
// the main view, scripted dialogs that answer every message box (each one
// is printed), placeholders for the launcher and thumbnail cache, and the
// controller started on them; with a virtual clock that a driver moves on
// while the program waits on it.
//
// Lifecycle: a Studio on the stack -> Start -> the command's work -> the
// destructor releases the controller (joining its draw thread).
#pragma once

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/show/ShowNames.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/ProgramFolder.h"
#include "tools/plvtool/TitleEngineSession.h"

namespace plvtool {

inline std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

inline bool ParseI64(const std::string& text, int64_t* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

inline bool ParseF64(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

// Moves a virtual clock on while the program waits on it: a few
// milliseconds at a time whenever some thread has a timed wait pending and
// the hold (when given) does not hold it still.
class ClockDriver {
 public:
  explicit ClockDriver(VirtualClock* clock) : clock_(clock) {}
  ~ClockDriver() { Stop(); }
  // Before Start.
  void SetHold(std::function<bool()> hold) { hold_ = std::move(hold); }
  void Start() {
    if (!clock_ || thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (GetPendingTimedWaitCount() > 0 && !(hold_ && hold_())) clock_->AdvanceMs(5);
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  VirtualClock* clock_;
  std::function<bool()> hold_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The caption's string id among the captions the controller uses.
inline int CaptionId(const std::u16string& caption) {
  for (UINT id : {11016u, 11017u, 11042u})
    if (ControlString(id) == caption) return static_cast<int>(id);
  return -1;
}

inline void PrintMessages(const plvui::ScriptedDialogService& dialogs) {
  for (const plvui::ScriptedDialogService::Question& q : dialogs.Asked()) {
    if (q.kind != plvui::ScriptedDialogService::Kind::MessageBox) continue;
    std::string text = Utf16ToUtf8(q.text);
    std::string escaped;
    for (char c : text) {
      if (c == '\n') {
        escaped += "\\n";
      } else if (c == '"' || c == '\\') {
        escaped += '\\';
        escaped += c;
      } else {
        escaped += c;
      }
    }
    std::printf("message caption=%d flags=0x%X owner=%s text=\"%s\"\n", CaptionId(q.caption), q.type,
                q.owner ? "yes" : "none", escaped.c_str());
  }
}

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
  // The main view's video-hosting callbacks handed to the controller (none by default).
  void* vlogCallback = nullptr;
  // Closed after the controller and its show are gone.
  std::unique_ptr<TitleEngineSession> titles;

  ~Studio() {
    if (driver) driver->Start();
    if (controller) {
      IQBTavCtrl* c = controller;
      controller = nullptr;
      c->Release();
    }
    if (driver) driver->Stop();
    SetControlStatusObserver(nullptr);
    if (language) FreeLibrary(language);
  }

  void PumpMessages() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (controller) controller->ProcessEngineRequests();
  }

  HRESULT Start(bool virtualClock, uint32_t delayMs, IQBPropertySet* settings) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!GetResourcePackModule()) {
      language = LoadLibraryW(u"Plovora30en_US.dll");
      if (language) SetResourceModule(language);
    }
    plv::audio::SelectAudioCard("sim");
    RegisterShowPropertyNames();
    RegisterControllerFactory();
    RegisterHostPlaceholders();
    titles = std::make_unique<TitleEngineSession>();
    dialogs = std::make_unique<plvui::ScriptedDialogService>();
    if (virtualClock) {
      clock = std::make_unique<VirtualClock>(0);
      scopedClock = std::make_unique<ScopedClock>(clock.get());
      driver = std::make_unique<ClockDriver>(clock.get());
      driver->Start();
    }
    SetControlStatusObserver([](const std::u16string& prefix, const std::u16string& text) {
      std::printf("status %s: %s\n", Utf16ToUtf8(prefix).c_str(), Utf16ToUtf8(text).c_str());
      std::fflush(stdout);
    });
    InitUiApplication();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"PlvtoolStudioView";
    RegisterClassW(&wc);
    frame = CreateWindowExW(0, u"PlvtoolStudioView", u"Plovora", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                            nullptr);
    viewWindow = CreateWindowExW(0, u"PlvtoolStudioView", u"View", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                                 nullptr, nullptr);
    view.SetWindows(frame, viewWindow);
    IQBTavCtrl* made = nullptr;
    HRESULT hr = QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made));
    if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_FAIL;
    controller = static_cast<CQBTavCtrl*>(made);
    const std::u16string bin = ProgramFolder();
    controller->SetFolders({bin, bin + u"/My Projects", bin});
    controller->SetEngineReadyDelayMs(delayMs);
    result = controller->Initialize(&view, settings, viewWindow, frame, GetResourcePackModule(), nullptr, vlogCallback);
    PumpMessages();
    return result;
  }
};

inline IQBPropertySet* NewSettings() {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  return set;
}

// Writes an INT32 into a group of the settings, making the group.
inline void SetGroupInt(IQBPropertySet* root, const char* group, const char* key, int32_t value) {
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (FAILED(root->GetProp(&type, 0, AtomFromName(group), &child, &length)) || type != QBATOM_PROPERTYSET ||
      !child) {
    CreateRegisteredPropertySet(&child);
    root->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName(group), &child, sizeof(child));
  }
  child->SetProp(QBATOM_INT32, 0, AtomFromName(key), &value, sizeof(value));
  child->Release();
}

}  // namespace plvtool
