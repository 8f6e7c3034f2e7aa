// plvtool studio ...: the studio without its shell. A recording view stands
// for the main view, scripted dialogs answer every message box (each one is
// printed), the launcher and thumbnail cache are placeholders.
//   studio start [--virtual-clock] [--engine-delay-ms N]
//   studio make-show OUT.tsh [--speed N] FILE@OFFSET...
//   studio render SHOW.tsh --out DIR --frames N [--action I] [--fps F] [--hires] [--safe-area on|off]
//                 [--virtual-clock] [--ticks]
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/app/MediaFileInfo.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/Editor.h"
#include "studio/show/EditorHost.h"
#include "tools/plvtool/QuietStdout.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/FrameSink.h"
#include "tools/plvtool/HeadlessStudio.h"

namespace plvtool {
namespace {

// A delay that does not parse or lies outside 0 to 3600000 (one hour) fails the condition and
// lands in the usage message.
int StudioStart(const Args& args) {
  bool virtualClock = false;
  int64_t delay = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--virtual-clock") {
      virtualClock = true;
    } else if (args[i] == "--engine-delay-ms" && i + 1 < args.size() && ParseI64(args[i + 1], &delay) &&
               delay >= 0 && delay <= 3600000) {
      ++i;
    } else {
      return Fail("studio start: usage: studio start [--virtual-clock] [--engine-delay-ms N]");
    }
  }
  // The result lives outside the block because the studio is torn down at its end; whatever that
  // prints comes before the result line.
  HRESULT hr = E_FAIL;
  {
    Studio studio;
    hr = studio.Start(virtualClock, static_cast<uint32_t>(delay), NewSettings());
    PrintMessages(*studio.dialogs);
  }
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  // Only 0 counts as success, so S_FALSE also gives exit code 1.
  return hr == 0 ? 0 : 1;
}

// The first argument that is not --speed is the output path and the rest are items. They are all
// parsed before the show is touched, so a malformed item leaves the file as it was.
int StudioMakeShow(const Args& args) {
  std::string out;
  int64_t speed = -1;
  std::vector<std::pair<std::string, double>> items;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--speed" && i + 1 < args.size()) {
      if (!ParseI64(args[++i], &speed) || speed < 1 || speed > 20) return Fail("studio make-show: --speed takes 1 to 20");
    } else if (out.empty()) {
      out = args[i];
    } else {
      const size_t at = args[i].rfind('@');
      double offset = 0;
      if (at == std::string::npos || at == 0 || !ParseF64(args[i].substr(at + 1), &offset))
        return Fail("studio make-show: items are FILE@OFFSET");
      items.emplace_back(args[i].substr(0, at), offset);
    }
  }
  if (out.empty()) return Fail("studio make-show: usage: studio make-show OUT.tsh [--speed N] FILE@OFFSET...");
  // The property names and content kinds are registered before the show and its actions are made.
  RegisterShowPropertyNames();
  RegisterContentKinds();
  TitleEngineSession titles;
  // The show is given a pointer to this host, and the editor's host pointers to both. The order of
  // declaration matters: locals are destroyed in reverse, so each object goes before the ones it
  // points to.
  HeadlessShowHost host(ProgramFolder());
  CQBShow show(&host);
  const std::u16string path = W(out);
  HRESULT hr = show.Load(path);
  if (hr) return Fail("studio make-show: " + Hex(hr));
  // The starting value of -1 means --speed was not given; the show then keeps the speed it has.
  if (speed > 0) show.SetScrollSpeed(static_cast<int32_t>(speed));
  // Each file becomes the action a drop of it makes (its content type from
  // the file), with a cut as the default effect: shown at once, held.
  HeadlessEditorHost editorHost(&host, &show);
  editorHost.defaultEffect = u"\\Effects\\Cut.tfx";
  CQBEditor editor(&editorHost);
  for (const auto& [file, offset] : items) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    // If no absolute path can be formed, the name is used as typed and the file check below
    // decides.
    const std::string full = ec ? file : absolute.string();
    if (!std::filesystem::is_regular_file(full, ec)) return Fail("studio make-show: no such file " + file);
    // A sound or video file must be readable as one, or it would never play.
    MediaFileInfo info;
    const std::u16string wide = W(full);
    info.fileType = FileTypeOfPath(wide);
    const MediaFileInfo::Kind kind = MediaFileInfo::KindOf(info.fileType);
    if (kind == MediaFileInfo::Kind::kVideo || kind == MediaFileInfo::Kind::kAudio) {
      const HRESULT read = info.Read(wide.c_str());
      // A file that reads without error but has neither a video nor an audio duration is refused
      // as well.
      if (FAILED(read) || (info.videoDuration <= 0 && info.audioDuration <= 0))
        return Fail("studio make-show: cannot read " + file + " as a sound or video file");
    }
    std::unique_ptr<CQBAction> action;
    {
      QuietStdout quiet;
      hr = editor.CreateActionFromFile(W(full), static_cast<float>(offset), -1, &action);
    }
    // The action must also have an effect; without one it is refused here, before it reaches the
    // show.
    if (FAILED(hr) || !action || !action->Effect())
      return Fail("studio make-show: cannot place " + file + (FAILED(hr) ? ": " + Hex(hr) : std::string()));
    // Ownership passes to the show; the local pointer is empty afterwards.
    show.Actions().Add(std::move(action));
  }
  // Run once after all items are in, since the times of an action may depend on its neighbours. It
  // has to precede the save for the file to hold the new times.
  show.RecalculateTimes(0, -1);
  show.SetModified();
  hr = show.Save(&path);
  if (hr) return Fail("studio make-show: save " + Hex(hr));
  // This is the show's own count, not the number of arguments.
  std::printf("actions %d\n", show.Actions().Count());
  return 0;
}

// Opens a show in a headless studio, puts the chosen action's main content on the grid, then runs
// the engine's real-time loop until the sink has written enough frames. With a virtual clock this
// thread steps time tick by tick; otherwise it pumps messages while real time passes.
int StudioRender(const Args& args) {
  std::string showPath, outDir;
  // The -1 makes --frames mandatory, as the usage check below wants at least 1; the action
  // defaults to the first.
  int64_t frames = -1, actionIndex = 0;
  // Zero means no --fps was given, and the engine's own rate is left alone.
  double fps = 0;
  bool hires = false, safeArea = true, virtualClock = false, ticks = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--out" && more) {
      outDir = args[++i];
    } else if (a == "--frames" && more) {
      if (!ParseI64(args[++i], &frames) || frames < 1 || frames > 100000) return Fail("studio render: bad --frames");
    } else if (a == "--action" && more) {
      if (!ParseI64(args[++i], &actionIndex) || actionIndex < 0) return Fail("studio render: bad --action");
    } else if (a == "--fps" && more) {
      if (!ParseF64(args[++i], &fps) || fps <= 0 || fps > 1000) return Fail("studio render: --fps takes a rate above 0");
    } else if (a == "--hires") {
      hires = true;
    } else if (a == "--safe-area" && more) {
      const std::string v = args[++i];
      if (v != "on" && v != "off") return Fail("studio render: --safe-area on|off");
      safeArea = v == "on";
    } else if (a == "--virtual-clock") {
      virtualClock = true;
    } else if (a == "--ticks") {
      ticks = true;
    } else if (showPath.empty()) {
      showPath = a;
    } else {
      return Fail("studio render: unexpected " + a);
    }
  }
  if (showPath.empty() || outDir.empty() || frames < 1)
    return Fail("studio render: usage: studio render SHOW.tsh --out DIR --frames N [--action I] [--fps F] [--hires] "
                "[--safe-area on|off] [--virtual-clock] [--ticks]");
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  IQBPropertySet* settings = NewSettings();
  // Both options go into the settings before Start, which receives them.
  SetGroupInt(settings, "Performance", "EnableHiResPrev", hires ? 1 : 0);
  SetGroupInt(settings, "Application", "ShowSafeArea", safeArea ? 1 : 0);
  Studio studio;
  HRESULT hr = studio.Start(virtualClock, 0, settings);
  PrintMessages(*studio.dialogs);
  if (hr) return Fail("studio render: start " + Hex(hr));
  CQBTavCtrl* ctrl = studio.controller;
  CQBAvsMgr* engine = ctrl->EngineManager();
  auto show = std::make_unique<CQBShow>(ctrl);
  hr = show->Open(W(showPath));
  if (hr) return Fail("studio render: " + showPath + ": " + Hex(hr));
  // The controller owns the show from here on and the local pointer is empty, so the show is
  // fetched back through ctrl->Show().
  ctrl->ReplaceShow(std::move(show));
  ctrl->SetReady(true);
  // The loop stands still while the content is placed; it is started again once the sink and the
  // observer are ready.
  engine->StopRendering();
  CQBShow* opened = ctrl->Show();
  if (opened->Actions().Count() > 0) {
    CQBAction* action = opened->Actions().GetAction(static_cast<int32_t>(actionIndex));
    if (!action || !action->Effect()) return Fail("studio render: no action " + std::to_string(actionIndex));
    CQBEffect* effect = action->Effect();
    CQBContent* content = effect->FindContent(effect->IncomingLayer(), effect->GetMainVidIndex());
    if (content) {
      content->Start(1, 1, 1);
      int32_t layer = -1, slot = -1;
      // The content goes to the grid only if neither the engine nor the grid already holds it,
      // which avoids placing it twice.
      if (!engine->FindObject(content, &layer, &slot) && !engine->ContentGrid()->FindObject(content, &layer, &slot))
        engine->ContentGrid()->AssignObject(1, 1, content);
    }
  } else if (actionIndex != 0) {
    // An empty show may still be rendered, but only with the default action 0; "--action 2" on it
    // is an error.
    return Fail("studio render: no action " + std::to_string(actionIndex));
  }
  if (fps > 0) engine->SetFrameRate(fps);

  // Guards the list of ticks, which the observer fills while the engine runs and this thread reads
  // at the end.
  std::mutex mutex;
  std::vector<QBAvsTick> seen;
  auto sink = std::make_unique<FrameSink>(engine, outDir + "/frame-", frames);
  // Reads through the sink pointer, so it must not be called after sink.reset().
  const auto written = [&] { return sink->Written(); };
  engine->SetTickObserver([&](const QBAvsTick& tick) {
    std::lock_guard<std::mutex> lock(mutex);
    if (written() <= frames) seen.push_back(tick);
  });
  // The loop below advances the virtual clock itself, so the driver is stopped first; otherwise
  // both would move time.
  if (studio.driver) studio.driver->Stop();
  // Measured in real time even with a virtual clock, so a stalled engine ends the run after 120
  // seconds.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  if (engine->StartRendering()) return Fail("studio render: the real-time loop did not start");
  int64_t lastTick = -1;
  while (written() < frames && std::chrono::steady_clock::now() < limit) {
    if (studio.clock) {
      // One tick period once the draw thread waits for the next tick.
      const int64_t waiting = engine->WaitingForTick();
      // A negative value means the draw thread is not waiting, and an unchanged one that its tick
      // was already served. Advancing in either case would move time more than one period per
      // tick.
      if (waiting < 0 || waiting == lastTick) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      lastTick = waiting;
      // Messages are handled before the clock moves, so their effects are in place for the tick
      // that follows.
      studio.PumpMessages();
      studio.clock->Advance(engine->TickPeriod());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      studio.PumpMessages();
    }
  }
  // The last frame's tick is complete before the loop stops.
  if (studio.clock) {
    while (engine->WaitingForTick() < 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // The order matters: the loop stops, the observer that captures these locals is removed, the
  // count is read, and only then is the sink destroyed.
  engine->StopRendering();
  engine->SetTickObserver(nullptr);
  const int64_t done = written();
  sink.reset();
  studio.PumpMessages();
  if (ticks) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const QBAvsTick& t : seen)
      std::printf("tick %lld time %lld render %d post %d\n", static_cast<long long>(t.tickCounter),
                  static_cast<long long>(t.renderTime), t.rendered ? 1 : 0, t.posted ? 1 : 0);
  }
  std::printf("frames %lld\n", static_cast<long long>(done));
  // A run cut off by the time limit still reports its count: 97 of 100 prints "frames 97" and
  // returns 1.
  return done == frames ? 0 : 1;
}

PLV_COMMAND("studio start", "[--virtual-clock] [--engine-delay-ms N]", StudioStart);
PLV_COMMAND("studio make-show", "OUT.tsh [--speed N] FILE@OFFSET...", StudioMakeShow);
PLV_COMMAND("studio render",
            "SHOW.tsh --out DIR --frames N [--action I] [--fps F] [--hires] [--safe-area on|off] [--virtual-clock] "
            "[--ticks]",
            StudioRender);

}  // namespace
}  // namespace plvtool
