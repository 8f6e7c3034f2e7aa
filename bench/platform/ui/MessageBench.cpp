// Message delivery costs: a burst of frame ticks coalesced into one delivery,
// a post to another thread's loop and its answer, and a cross-thread send.
// The windows live on worker threads, so no Qt application is needed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/ui/Messages.h"
#include "platform/win32/Sync.h"

namespace {

constexpr UINT kPing = WM_USER + 50;
constexpr UINT kPong = WM_USER + 51;

std::atomic<int> gTicks{0};
std::atomic<HWND> gReplyTo{nullptr};

LRESULT BenchProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_QB_FRAME_TICK:
      RemoveQueuedMessages(hwnd, WM_QB_FRAME_TICK);
      ++gTicks;
      return 0;
    case kPing: PostMessageW(gReplyTo, kPong, wParam, 0); return 0;
    case kPong: return 0;
    case WM_USER + 52: return static_cast<LRESULT>(wParam + 1);
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void RegisterBenchClass() {
  static bool done = [] {
    WNDCLASSEXW wc{sizeof wc, 0, BenchProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"BenchWindow", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  (void)done;
}

HWND MakeWindow() {
  RegisterBenchClass();
  return CreateWindowExW(0, u"BenchWindow", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

// A window on a thread of its own, running its loop until destroyed.
struct Worker {
  Worker() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = std::thread([this, ready] {
      hwnd = MakeWindow();
      SetEvent(ready);
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      DestroyWindow(hwnd);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~Worker() {
    PostThreadMessageW(GetWindowThreadProcessId(hwnd, nullptr), WM_QUIT, 0, 0);
    thread.join();
  }
  std::thread thread;
  std::atomic<HWND> hwnd{nullptr};
};

// 1,000 ticks posted in a burst, then one pass of the loop: one delivery.
void BM_FrameTickBurst(benchmark::State& state) {
  std::thread([&] {
    HWND hwnd = MakeWindow();
    for (auto _ : state) {
      for (int i = 0; i < 1000; ++i) PostMessageW(hwnd, WM_QB_FRAME_TICK, 0, 0);
      MSG m;
      while (PeekMessageW(&m, hwnd, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    DestroyWindow(hwnd);
  }).join();
  state.counters["deliveries/burst"] = static_cast<double>(gTicks.exchange(0)) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameTickBurst);

// A post to another thread's waiting loop and the answer posted back.
void BM_CrossThreadPostRoundTrip(benchmark::State& state) {
  Worker worker;
  std::thread([&] {
    HWND self = MakeWindow();
    gReplyTo = self;
    MSG m;
    for (auto _ : state) {
      PostMessageW(worker.hwnd, kPing, 0, 0);
      while (GetMessageW(&m, self, kPong, kPong) > 0 && m.message != kPong) {
      }
    }
    DestroyWindow(self);
  }).join();
}
BENCHMARK(BM_CrossThreadPostRoundTrip)->UseRealTime();

void BM_CrossThreadSend(benchmark::State& state) {
  Worker worker;
  std::thread([&] {
    for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(worker.hwnd, WM_USER + 52, 1, 0));
  }).join();
}
BENCHMARK(BM_CrossThreadSend)->UseRealTime();

}  // namespace
