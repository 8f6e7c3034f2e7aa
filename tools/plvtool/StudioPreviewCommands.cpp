// plvtool studio monitors / studio preview: the inputs' monitor windows and
// the preview of a show's actions on a headless studio.
//   studio monitors --frames N --out DIR
//   studio preview SHOW.tsh (--action|--still|--perform) I | --scrub I:F --out DIR --frames N
// Monitors write DIR/monitor-<input>-NNNN.png, the preview DIR/frame-NNNN.png.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/capture/CaptureDevices.h"
#include "platform/win32/WideChar.h"
#include "studio/control/AvsMonitorWnd.h"
#include "studio/control/Controller.h"
#include "studio/properties/Property.h"
#include "studio/show/Action.h"
#include "studio/show/CameraContent.h"
#include "studio/show/Show.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/FrameSink.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/VirtualDeviceList.h"

namespace plvtool {
namespace {

void SetText(IQBPropertySet* set, const char* key, const std::u16string& value) {
  // The length is given in bytes and leaves out the closing zero: "ab" is stored with length 4.
  set->SetProp(QBATOM_WCSTRING, 0, AtomFromName(key), value.c_str(),
               static_cast<uint32_t>(value.size() * sizeof(char16_t)));
}

void SetInt(IQBPropertySet* set, const char* key, int32_t value) {
  set->SetProp(QBATOM_INT32, 0, AtomFromName(key), &value, sizeof(value));
}

// The enumerated cameras, one an input, as the inputs' devices.
int32_t AssignCameras(CQBTavCtrl* ctrl) {
  // CameraName and Camera carry no input number, so CurrentVideoInputId is written first to say
  // which input they belong to. Returns how many inputs got a camera, 0 if there is no device
  // group.
  IQBPropertySet* devices = ctrl->Group(CQBTavCtrl::kDevices);
  if (!devices) return 0;
  int32_t input = 0;
  for (const capture::CaptureDeviceInfo& d :
       capture::EnumerateCaptureDevices(capture::CLSID_VideoInputDeviceCategory, nullptr)) {
    if (input >= CQBInputCtrl::kInputs) break;
    // An unusable camera takes up no input: usable, unusable, usable fills inputs 0 and 1.
    if (!d.usable) continue;
    SetInt(devices, "CurrentVideoInputId", input);
    SetText(devices, "CameraName", d.friendlyName);
    SetText(devices, "Camera", d.displayName);
    ++input;
  }
  // Leaves the first input as the current one, whatever the loop selected last.
  SetInt(devices, "CurrentVideoInputId", 0);
  return input;
}

// Pumps the studio's messages until `done` holds or a minute passed.
bool WaitFor(Studio& studio, const std::function<bool()>& done) {
  // The limit runs on the steady clock, which a virtual clock does not move. The condition is
  // tested before the limit, so work finished at the last moment still counts.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    // The engine's requests are carried out only by this pump, so a plain sleep could wait for
    // frames that never come.
    studio.PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool ParseFrames(const std::string& text, int64_t* frames) {
  // The range is tested after the parse, so *frames may hold a refused value when this returns
  // false; the callers give up then.
  return ParseI64(text, frames) && *frames >= 1 && *frames <= 100000;
}

int StudioMonitors(const Args& args) {
  std::string outDir;
  // Stays -1 when --frames is not given, which the check after the loop turns into the usage
  // message.
  int64_t frames = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--out" && more) {
      outDir = args[++i];
    } else if (args[i] == "--frames" && more && ParseFrames(args[i + 1], &frames)) {
      ++i;
    } else {
      return Fail("studio monitors: usage: studio monitors --frames N --out DIR");
    }
  }
  if (outDir.empty() || frames < 1) return Fail("studio monitors: usage: studio monitors --frames N --out DIR");
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  // The virtual devices have to be there before AssignCameras enumerates the cameras.
  EnableVirtualDevices();
  Studio studio;
  HRESULT hr = studio.Start(false, 0, NewSettings());
  PrintMessages(*studio.dialogs);
  // Any result other than 0 ends the command, success codes such as S_FALSE included. The boxes
  // are printed first, as they may tell the cause.
  if (hr) return Fail("studio monitors: start " + Hex(hr));
  CQBTavCtrl* ctrl = studio.controller;
  AssignCameras(ctrl);
  ctrl->SetReady(true);
  ctrl->CreateInputMonitors(studio.viewWindow, studio.viewWindow, studio.viewWindow);
  // Bit i tells whether input i has a camera: a mask of 5 prints camera 1, 0, 1 for monitors 0, 1,
  // 2.
  int32_t mask = 0;
  ctrl->AttachInputMonitors(&mask);
  // Declared after the studio, so on an early return the sinks take their observers off the
  // monitors before the studio and its controller go away.
  std::unique_ptr<FrameSink> sinks[CQBInputCtrl::kInputs];
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    CQBAvsMonitorWnd* monitor = ctrl->Monitor(i);
    if (!monitor || !monitor->EngineRunning()) return Fail("studio monitors: monitor " + std::to_string(i));
    // The sink is attached before rendering starts, so the monitor's first rendered frame is
    // already written as 0000.
    sinks[i] = std::make_unique<FrameSink>(monitor, outDir + "/monitor-" + std::to_string(i) + "-", frames);
    // A monitor without a camera shows its empty picture.
    monitor->StartRendering();
  }
  // The three sinks are named one by one, so this condition has to follow if kInputs changes.
  const bool done = WaitFor(studio, [&] { return sinks[0]->Done() && sinks[1]->Done() && sinks[2]->Done(); });
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    // Rendering stops before the count is printed, and the sink goes before the monitors are
    // detached, because its destructor still calls the monitor. This also runs after a timeout, so
    // the output shows how far each monitor came.
    ctrl->Monitor(i)->StopRendering();
    std::printf("monitor %d camera %d frames %lld\n", i, (mask >> i) & 1, static_cast<long long>(sinks[i]->Written()));
    sinks[i].reset();
  }
  ctrl->DetachInputMonitors();
  return done ? 0 : 1;
}

int StudioPreview(const Args& args) {
  std::string showPath, outDir, mode;
  int64_t frames = -1, index = -1;
  double fraction = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    // Only one mode is taken: with the mode already set, a second one falls through to the last
    // branch and is reported as unexpected.
    if ((a == "--action" || a == "--still" || a == "--perform") && more && mode.empty()) {
      mode = a;
      if (!ParseI64(args[++i], &index) || index < 0) return Fail("studio preview: bad action index");
    } else if (a == "--scrub" && more && mode.empty()) {
      mode = a;
      const std::string v = args[++i];
      // "2:0.5" gives action 2 and fraction 0.5. Both halves must parse completely; the fraction's
      // range is not checked here.
      const size_t colon = v.find(':');
      if (colon == std::string::npos || !ParseI64(v.substr(0, colon), &index) || index < 0 ||
          !ParseF64(v.substr(colon + 1), &fraction))
        return Fail("studio preview: --scrub takes I:F");
    } else if (a == "--out" && more) {
      outDir = args[++i];
    } else if (a == "--frames" && more) {
      if (!ParseFrames(args[++i], &frames)) return Fail("studio preview: bad --frames");
    } else if (showPath.empty() && a.rfind("--", 0) != 0) {
      showPath = a;
    } else {
      return Fail("studio preview: unexpected " + a);
    }
  }
  if (showPath.empty() || mode.empty() || outDir.empty() || frames < 1)
    return Fail("studio preview: usage: studio preview SHOW.tsh (--action|--still|--perform) I | --scrub I:F --out DIR "
                "--frames N");
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  // The frames show the preview alone, without the safe-area frame.
  IQBPropertySet* settings = NewSettings();
  // Set before Start, since the controller gets its settings when it is initialized.
  SetGroupInt(settings, "Application", "ShowSafeArea", 0);
  Studio studio;
  HRESULT hr = studio.Start(false, 0, settings);
  if (hr) {
    PrintMessages(*studio.dialogs);
    return Fail("studio preview: start " + Hex(hr));
  }
  CQBTavCtrl* ctrl = studio.controller;
  auto show = std::make_unique<CQBShow>(ctrl);
  // The show is opened before it is handed over, so a file that fails to open never replaces the
  // controller's show.
  hr = show->Open(W(showPath));
  if (hr) return Fail("studio preview: " + showPath + ": " + Hex(hr));
  ctrl->ReplaceShow(std::move(show));
  ctrl->SetReady(true);
  // The action is looked up in the controller's show after the handover; the local pointer is
  // empty by then.
  CQBAction* action = ctrl->Show()->Actions().GetAction(static_cast<int32_t>(index));
  if (!action) return Fail("studio preview: no action " + std::to_string(index));
  if (mode == "--action") {
    hr = ctrl->PreviewAction(action);
  } else if (mode == "--still") {
    hr = ctrl->PreviewActionStill(action);
  } else if (mode == "--perform") {
    hr = ctrl->PerformActionNow(action);
  } else {
    hr = ctrl->ScrubAction(action, static_cast<float>(fraction));
    std::printf("scrub fraction %.6g position %.6g\n", ctrl->LastScrubFraction(), ctrl->PreviewScriptPosition());
  }
  // The preview's result is only printed. The exit code depends on whether enough frames arrived,
  // so a refused action can still end with 0.
  std::printf("result 0x%08X pending %d selection %d kind %d\n", static_cast<uint32_t>(hr), ctrl->IsContentPending(),
              ctrl->SelectedIndex(), ctrl->SelectionKind());
  CQBAvsMgr* engine = ctrl->EngineManager();
  engine->StartRendering();
  bool done = false;
  {
    // Rendering already runs here, so frames drawn before the sink is attached are not counted.
    // The block ends the sink's life, and with it the observer, before the last pump.
    FrameSink sink(engine, outDir + "/frame-", frames);
    done = WaitFor(studio, [&] { return sink.Done(); });
    engine->StopRendering();
    std::printf("frames %lld\n", static_cast<long long>(sink.Written()));
  }
  // One more pump lets requests still waiting raise their boxes before these are printed.
  studio.PumpMessages();
  PrintMessages(*studio.dialogs);
  return done ? 0 : 1;
}

PLV_COMMAND("studio monitors", "--frames N --out DIR", StudioMonitors);
PLV_COMMAND("studio preview", "SHOW.tsh (--action|--still|--perform) I | --scrub I:F --out DIR --frames N",
            StudioPreview);

}  // namespace
}  // namespace plvtool
