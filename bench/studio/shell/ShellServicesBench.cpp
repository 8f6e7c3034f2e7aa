// The shell's services against their time budgets (no peer): a hand-over
// from the send to the first instance's receiver (budget 150 ms), the idle
// coach thread's share of a core (budget 0.1 %), and a coach page loaded
// into the HTML pane (budget 20 ms).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/resources/Resources.h"
#include "platform/ui/HtmlPane.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "studio/shell/Coach.h"
#include "studio/shell/HtmlPage.h"
#include "studio/shell/InstanceChannel.h"

namespace {

// A runtime folder of this run, removed with it.
struct PrivateRuntime {
  // mkdtemp rewrites the X's in place, so the template has to be a writable array. The variable is
  // set for the whole process, so this object must exist before a channel is opened.
  PrivateRuntime() {
    char path[] = "/tmp/plv-bench-run-XXXXXX";
    if (mkdtemp(path)) folder = path;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  // An empty folder means mkdtemp failed and there is nothing to remove. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  ~PrivateRuntime() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
};

void BM_HandOverReachesTheFirstInstance(benchmark::State& state) {
  // Declared before the channel, so the folder outlives it: locals are destroyed in reverse order.
  PrivateRuntime runtime;
  shell::InstanceChannel first;
  if (first.Open("benchhandover") != shell::InstanceChannel::Outcome::kFirst) {
    state.SkipWithError("the lock is taken");
    return;
  }
  std::mutex m;
  std::condition_variable arrived;
  int count = 0;
  first.Listen([&](const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    ++count;
    arrived.notify_all();
  });
  double worstMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The count is read before the send because the receiver may already have run by the time Send
    // returns. Waiting for a count above this one then still succeeds, where waiting for the
    // notification alone would miss it.
    int before = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      before = count;
    }
    shell::InstanceChannel::Send("benchhandover", "plovora \"/shows/a show.tsh\"");
    std::unique_lock<std::mutex> lock(m);
    // A hand-over that does not arrive ends the wait after 2 s and shows up as a worst_ms of about
    // 2000.
    arrived.wait_for(lock, std::chrono::seconds(2), [&] { return count > before; });
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > worstMs) worstMs = ms;
  }
  // The benchmark's own figure is a mean, so the slowest single hand-over is reported beside the
  // budget.
  state.counters["worst_ms"] = worstMs;
  state.counters["budget_ms"] = 150;
  // The receiver refers to m, arrived and count, which are destroyed before the channel, so it is
  // closed while they still exist.
  first.Close();
}
BENCHMARK(BM_HandOverReachesTheFirstInstance)->Unit(benchmark::kMicrosecond);

// RUSAGE_SELF adds up the threads of the process, and user and system time both count: 1.25 s user
// and 0.05 s system give 1.3.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Empty handlers, so that showing messages adds no work of its own to the measured CPU time.
class NullReceiver final : public QBCOACH::QBCoach_MessageReceiver {
 public:
  void ShowMessage(const WCHAR*, int32_t) override {}
  void ShowBlank() override {}
};

// The process sleeps while the coach thread idles, so the process's CPU time is the thread's.
void BM_IdleCoachThreadShareOfACore(benchmark::State& state) {
  NullReceiver receiver;
  QBCOACH::CQBCoach* coach = QBCOACH::GetCoach();
  coach->Start(&receiver, nullptr);
  double share = 0;
  for (auto _ : state) {
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // CPU seconds over wall seconds as a percentage: 2 ms of CPU in a 2 s sleep is 0.1, just the
    // budget.
    share = (ProcessCpuSeconds() - cpu) / wall * 100.0;
  }
  state.counters["core_percent"] = share;
  state.counters["budget_percent"] = 0.1;
  // The receiver lives on this stack frame, so it is detached before the function returns.
  coach->Detach(&receiver);
  QBCOACH::ReleaseGlobalCoach();
}
// One iteration sleeps for 2 s already; without the fixed count the library would choose how often
// to repeat it.
BENCHMARK(BM_IdleCoachThreadShareOfACore)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CoachPageLoadsIntoThePane(benchmark::State& state) {
  if (!InitUiApplication()) {
    state.SkipWithError("no window layer");
    return;
  }
  // The pack beside the bench folder (build/bench -> build/bin), else PLOVORA_PACK_FILE.
  std::string packPath = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                         "bin/Plovora30en_US.pack";
  if (const char* given = std::getenv("PLOVORA_PACK_FILE")) packPath = given;
  HMODULE pack = LoadResourcePackFile(packPath.c_str());
  if (!pack) {
    state.SkipWithError("the language pack is not built");
    return;
  }
  // LoadHtmlPage is given a page name but no module, so the pack is made the resource module
  // before the first load.
  SetResourceModule(pack);
  AppModule().SetResourceInstance(pack);
  RegisterHtmlPaneClass();
  HWND pane = CreateWindowExW(0, WC_HTMLPANEW, u"", WS_POPUP | WS_VISIBLE, 0, 0, 660, 90, nullptr, nullptr, nullptr,
                              nullptr);
  const WCHAR* pages[] = {u"COACHMESSAGES/TABSELFILE1HTML", u"COACHMESSAGES/ACTSELVFX3HTML"};
  int i = 0;
  for (auto _ : state) {
    // The low bit of i alternates the two pages, so each load replaces a different page instead of
    // repeating the same one.
    if (!shell::LoadHtmlPage(pane, pages[i++ & 1])) state.SkipWithError("no page");
    // Messages queued by the load are handled inside the timed loop, so their cost belongs to the
    // result.
    PumpMessagesFor(0);
  }
  state.counters["budget_ms"] = 20;
  DestroyWindow(pane);
  FreeLibrary(pack);
}
BENCHMARK(BM_CoachPageLoadsIntoThePane)->Unit(benchmark::kMillisecond);

}  // namespace
