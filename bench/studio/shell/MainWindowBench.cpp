// The studio's main window (no peer), both cases from one in-process run of
// the start-up, which runs once per process:
//   MainWindowStartUp/ours   the program's main (registrations, RunStudio) up to the frame shown (offscreen Qt,
//                            a 1280 x 1024 screen, the simulated card, a
//                            simulated camera and microphone), and
//                            from the process's exec (10 ms resolution).
//   MainWindowTick60fps/ours message 1124 posted to the view at 60 fps for
//                            60 s (PLOVORA_UI_TICK_SECONDS sets another
//                            length) by a thread standing in for the
//                            engine's draw thread; the UI thread's handling
//                            time per tick (loop filters and dispatch:
//                            OnFrameTick and the controller's operation),
//                            p50/p99/max, the time from this run's post to
//                            its dispatch (wait_p50/p99/max), and the ticks
//                            coalesced while the UI is idle (the engine's own
//                            draw thread posts besides).
//   MainWindowTickScrolling60fps/ours the same for 10 s with each tick doing
//                            what a rehearsal's tick does on the UI thread:
//                            after OnFrameTick the teleprompter moves to the
//                            next position (1000 / 30 pixels a second) and the
//                            clock shows the time (budget 0.2 ms a tick); the
//                            messages this queues (the teleprompter's redraw,
//                            its renderer's cost) are handled after it and
//                            timed with it as with_redraw.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/present/D3dWindowSink.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/User.h"
#include "platform/win32/Threads.h"
#include "studio/control/ControlIds.h"
#include "studio/engine/EngineFactory.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/MainFrame.h"
#include "studio/shell/MainView.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/StaticHooks.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kScreenW = 1280, kScreenH = 1024, kScreenDpi = 96;
constexpr int kTickRate = 60;
constexpr int kTickSeconds = 60;
// The wParam of this run's ticks (the engine's carry 0).
constexpr WPARAM kOwnTick = 1;

int TickSeconds() {
  const char* text = std::getenv("PLOVORA_UI_TICK_SECONDS");
  const int seconds = text ? std::atoi(text) : kTickSeconds;
  return seconds > 0 ? seconds : kTickSeconds;
}

struct Results {
  bool ok = false;
  double startUpMs = 0;    // the registrations and RunStudio to the frame shown
  double studioMs = 0;     // RunStudio alone
  double sinceExecMs = -1; // exec to the frame shown, -1 when unknown
  std::vector<double> tickMs;
  int64_t posted = 0;
  int64_t handled = 0;     // the view's frame ticks during the run
  int64_t dispatched = 0;  // 1124s the loop dispatched
  int64_t coalesced = 0;   // 1124s a running tick took away
  int64_t dispatchedOwn = 0;  // this run's 1124s (wParam 1) the loop dispatched
  std::vector<Clock::time_point> postedAt;  // by this run's tick number (lParam)
  std::vector<double> waitMs;  // post to dispatch of this run's dispatched ticks
  // The scrolling run: the view whose teleprompter and clock each own tick
  // moves, and the time per tick including the messages it queued.
  shell::CTavishView* scrollView = nullptr;
  int64_t scrolled = 0;
  std::vector<double> scrollMs;
  std::vector<double> redrawnMs;  // with the teleprompter's redraw it queued
};

plv::sysinfo::DisplayFacts ScreenFacts() {
  plv::sysinfo::DisplayFacts facts;
  facts.width = kScreenW;
  facts.height = kScreenH;
  facts.dpi = kScreenDpi;
  return facts;
}

// Milliseconds since the process started, from its start time in clock ticks
// after boot.
double SinceExecMs() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  size_t pos = close + 2;
  // Field 22 (starttime); the text after ')' starts at field 3.
  for (int field = 3; field < 22 && pos != std::string::npos; ++field) pos = stat.find(' ', pos) + 1;
  if (pos == std::string::npos || pos == 0) return -1;
  const double startTicks = std::strtod(stat.c_str() + pos, nullptr);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One message through the loop's filters as the program's loop takes it.
// False on WM_QUIT (posted again for the program's loop).
bool DispatchOne(const MSG& msg) {
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  CMessageLoop* loop = AppModule().GetMessageLoop();
  if (loop && loop->PreTranslateMessage(const_cast<MSG*>(&msg))) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

// The loop until `until`: as the program's loop, it waits for the next
// message instead of polling; a 10 ms thread timer bounds each wait.
void Pump(Clock::time_point until, Results* r) {
  const UINT_PTR wake = SetTimer(nullptr, 0, 10, nullptr);
  for (;;) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      const bool tick = msg.message == kMsgFrameTick;
      const auto start = Clock::now();
      if (tick && r && msg.wParam == kOwnTick && static_cast<size_t>(msg.lParam) < r->postedAt.size())
        r->waitMs.push_back(
            std::chrono::duration<double, std::milli>(start - r->postedAt[static_cast<size_t>(msg.lParam)]).count());
      if (!DispatchOne(msg)) {
        KillTimer(nullptr, wake);
        return;
      }
      if (tick && r && r->scrollView && msg.wParam == kOwnTick) {
        // As the director's tick: the position and the clock from the show time.
        const double seconds = static_cast<double>(++r->scrolled) / kTickRate;
        r->scrollView->SetTeleprompterPosition(static_cast<float>(seconds * 1000.0 / 30.0));
        r->scrollView->SetClockTime(seconds);
        r->scrollMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        MSG queued{};
        while (PeekMessageW(&queued, nullptr, 0, 0, PM_REMOVE))
          if (!DispatchOne(queued)) {
            KillTimer(nullptr, wake);
            return;
          }
        r->redrawnMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        continue;
      }
      if (tick && r) {
        r->tickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++r->dispatched;
        if (msg.wParam == kOwnTick) ++r->dispatchedOwn;
      }
    }
    if (Clock::now() >= until) break;
    WaitMessage();
  }
  KillTimer(nullptr, wake);
}

void MeasureTicks(shell::CMainFrame& frame, Results* r, int seconds) {
  shell::CTavishView* view = frame.View();
  if (!view || !view->m_hWnd) return;
  // The first layout and paints run before the timed period.
  Pump(Clock::now() + std::chrono::milliseconds(300), nullptr);
  const HWND target = view->m_hWnd;
  const int64_t ticksBefore = view->FrameTicks(), coalescedBefore = view->CoalescedTicks();
  const int64_t count = int64_t{kTickRate} * seconds;
  std::atomic<bool> done{false};
  std::atomic<int64_t> posted{0};
  // Written by the tick thread before each post, read after the dispatch.
  r->postedAt.assign(static_cast<size_t>(count), Clock::time_point());
  std::thread engine([&] {
    SetCurrentThreadName("bench engine tick");
    const auto first = Clock::now();
    for (int64_t i = 0; i < count; ++i) {
      std::this_thread::sleep_until(first + std::chrono::microseconds(i * 1000000 / kTickRate));
      r->postedAt[static_cast<size_t>(i)] = Clock::now();
      PostMessageW(target, kMsgFrameTick, kOwnTick, static_cast<LPARAM>(i));
      ++posted;
    }
    done = true;
  });
  r->tickMs.reserve(static_cast<size_t>(count));
  const auto limit = Clock::now() + std::chrono::seconds(seconds + 5);
  while (!done && Clock::now() < limit) Pump(Clock::now() + std::chrono::milliseconds(20), r);
  engine.join();
  r->posted = posted;
  Pump(Clock::now() + std::chrono::milliseconds(100), r);
  r->handled = view->FrameTicks() - ticksBefore;
  r->coalesced = view->CoalescedTicks() - coalescedBefore;
}

const Results& Run() {
  static const Results results = [] {
    Results r;
    const fs::path home = fs::temp_directory_path() / ("plv-mainwindow-bench-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(home, ec);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // The instance lock of this run alone.
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("PLOVORA_CARD", "sim", 0);
    // A simulated camera and microphone for the device manager, unless named.
    {
      std::ofstream devices(home / "devices.txt");
      devices << "camera \"Bench Camera\" rate=30\nmic \"Bench Mic\" tone=1000\n";
    }
    setenv("PLV_VIRTUAL_DEVICES", (home / "devices.txt").c_str(), 0);
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The pack next to the program, as the build lays it out (bench/ beside bin/).
    const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const fs::path bin = self.parent_path() / "bin";
    setenv("PLOVORA_PACK_FILE", (bin / "Plovora30en_US.pack").c_str(), 0);
    setenv("PLOVORA_PACK_PATH", bin.c_str(), 0);
    // The program's files (effects, image defaults, packs) are looked up next
    // to the program: links to the built ones for the run.
    std::vector<fs::path> links;
    for (const fs::directory_entry& entry : fs::directory_iterator(bin, ec)) {
      const fs::path link = self / entry.path().filename();
      if (fs::exists(fs::symlink_status(link, ec))) continue;
      fs::create_symlink(entry.path(), link, ec);
      if (!ec) links.push_back(link);
    }
    SetScreenMetricsForTesting(kScreenW, kScreenH, kScreenDpi);
    plv::sysinfo::SetDisplayFactsProvider(&ScreenFacts);
    plvui::ScriptedDialogService dialogs;
    shell::StudioOptions options;
    // The program's own start, from its main.
    const auto start = Clock::now();
    InstallWindowPresentSink();
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    const auto studioStart = Clock::now();
    options.onShown = [&](shell::CMainFrame& frame) {
      const auto shown = Clock::now();
      r.startUpMs = std::chrono::duration<double, std::milli>(shown - start).count();
      r.studioMs = std::chrono::duration<double, std::milli>(shown - studioStart).count();
      r.sinceExecMs = SinceExecMs();
      r.ok = true;
      MeasureTicks(frame, &r, TickSeconds());
      Results scrolling;
      scrolling.scrollView = frame.View();
      MeasureTicks(frame, &scrolling, 10);
      r.scrollMs = std::move(scrolling.scrollMs);
      r.redrawnMs = std::move(scrolling.redrawnMs);
      // Closed as from the window manager; a save question the scripted
      // dialogs cancel keeps the window, which then goes without it.
      frame.PostMessage(WM_CLOSE);
      Pump(Clock::now() + std::chrono::milliseconds(100), nullptr);
      if (frame.m_hWnd && IsWindow(frame.m_hWnd)) DestroyWindow(frame.m_hWnd);
    };
    // The start-up tip is cancelled as a user would.
    plvui::SetModalDialogHook([](HWND, int) -> std::optional<int> { return IDCANCEL; });
    const int code = shell::RunStudio(options);
    plvui::SetModalDialogHook(nullptr);
    ReleaseEngineSharedInstances();
    if (code != 0) r.ok = false;
    for (const fs::path& link : links) fs::remove(link, ec);
    fs::remove_all(home, ec);
    return r;
  }();
  return results;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

void BM_MainWindowStartUp(benchmark::State& state) {
  const Results& r = Run();
  if (!r.ok) {
    state.SkipWithError("the studio did not start");
    return;
  }
  for (auto _ : state) state.SetIterationTime(r.startUpMs / 1000.0);
  state.counters["shown_ms"] = r.startUpMs;
  state.counters["run_studio_ms"] = r.studioMs;
  state.counters["since_exec_ms"] = r.sinceExecMs;
}
BENCHMARK(BM_MainWindowStartUp)->Name("MainWindowStartUp/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MainWindowTick(benchmark::State& state) {
  const Results& r = Run();
  if (!r.ok || r.tickMs.empty()) {
    state.SkipWithError("no frame ticks were handled");
    return;
  }
  const double p50 = Percentile(r.tickMs, 0.50), p99 = Percentile(r.tickMs, 0.99);
  for (auto _ : state) state.SetIterationTime(p99 / 1000.0);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = Percentile(r.tickMs, 1.0);
  state.counters["wait_p50_ms"] = Percentile(r.waitMs, 0.50);
  state.counters["wait_p99_ms"] = Percentile(r.waitMs, 0.99);
  state.counters["wait_max_ms"] = Percentile(r.waitMs, 1.0);
  state.counters["posted"] = static_cast<double>(r.posted);
  state.counters["dispatched"] = static_cast<double>(r.dispatched);
  state.counters["handled"] = static_cast<double>(r.handled);
  // Every 1124 is either dispatched or taken away by a tick that ran; the
  // engine's own draw thread posts the ones beyond this run's.
  state.counters["coalesced"] = static_cast<double>(r.coalesced);
  // This run's ticks that ran together with another one (the engine's or its own).
  state.counters["coalesced_own"] = static_cast<double>(r.posted - r.dispatchedOwn);
  state.counters["engine_ticks"] = static_cast<double>(std::max<int64_t>(0, r.dispatched + r.coalesced - r.posted));
}
BENCHMARK(BM_MainWindowTick)->Name("MainWindowTick60fps/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MainWindowTickScrolling(benchmark::State& state) {
  const Results& r = Run();
  if (!r.ok || r.scrollMs.empty()) {
    state.SkipWithError("no scrolling ticks were handled");
    return;
  }
  const double p50 = Percentile(r.scrollMs, 0.50), p99 = Percentile(r.scrollMs, 0.99);
  for (auto _ : state) state.SetIterationTime(p50 / 1000.0);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = Percentile(r.scrollMs, 1.0);
  state.counters["ticks"] = static_cast<double>(r.scrollMs.size());
  state.counters["budget_ms"] = 0.2;
  // The teleprompter's own drawing of the new position (its renderer's cost).
  state.counters["with_redraw_p50_ms"] = Percentile(r.redrawnMs, 0.50);
  state.counters["with_redraw_p99_ms"] = Percentile(r.redrawnMs, 0.99);
}
BENCHMARK(BM_MainWindowTickScrolling)
    ->Name("MainWindowTickScrolling60fps/ours")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
