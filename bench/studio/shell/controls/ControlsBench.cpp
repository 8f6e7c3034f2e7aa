// Real-time budgets of the shell's controls (no peer): one second of 48 kHz
// stereo through the level meter, a timer step with both painters, and a
// clock update.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "studio/shell/controls/AudioLevelMeter.h"
#include "studio/shell/controls/ShowClock.h"

namespace {

// The initialiser of a local static runs once per process, so each benchmark that needs the pack
// can call this without loading it again.
void LoadPack() {
  static bool done = [] {
    if (const char* path = std::getenv("PLOVORA_PACK_FILE")) SetResourceModule(LoadResourcePackFile(path));
    else SetResourceModule(LoadLibraryW(u"Plovora30en_US.pack"));
    return true;
  }();
  (void)done;
}

void BM_MeterAddSamples(benchmark::State& state) {
  std::vector<int16_t> second(48000 * 2);
  // Both channels get the same sine: 0.13 radians a sample at 48 kHz is about 993 Hz, and the peak
  // of 20000 stays inside int16_t.
  for (size_t i = 0; i < 48000; ++i) second[2 * i] = second[2 * i + 1] = int16_t(20000 * std::sin(i * 0.13));
  AudioLevelMeter meter;
  meter.SetFormat(16, 48000);
  int64_t stamp = 0;
  for (auto _ : state) {
    // The length is in bytes: 96000 samples of 2 bytes make 192000.
    meter.AddSamples(stamp, second.data(), uint32_t(second.size() * 2), 1.0f);
    // Stamps count 100 ns units, so 10000000 is the one second just added.
    stamp += 10000000;
    if ((stamp / 10000000) % 64 == 0) meter.Reset();  // keeps the queue small
  }
}
BENCHMARK(BM_MeterAddSamples)->Name("meter_add_1s_48k/ours");

void BM_MeterTimerAndPaint(benchmark::State& state) {
  LoadPack();
  // Time moves only by AdvanceMs below, so a step does not depend on how fast the loop runs.
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  AudioLevelMeter meter;
  AudioLevelBar bar;
  AudioClipLights lights;
  meter.Attach(nullptr, &bar, &lights);
  meter.SetFormat(16, 48000);
  std::vector<int16_t> block(1024 * 2, 12000);
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down; 24 x 100 pixels hold both rectangles painted
  // below.
  info.bmiHeader = {sizeof info.bmiHeader, 24, -100, 1, 32, 0, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, dib);
  int64_t stamp = 0;
  for (auto _ : state) {
    // Feeding the meter is left out of the timing; only the timer step and the two painters are
    // measured.
    state.PauseTiming();
    meter.AddSamples(stamp, block.data(), uint32_t(block.size() * 2), 1.0f);
    // 1024 frames at 48 kHz last 21.3333 ms, which is 213333 units of 100 ns; the clock moves in
    // whole milliseconds.
    stamp += 213333;
    clock.AdvanceMs(21);
    state.ResumeTiming();
    meter.OnTimer();
    bar.Paint(dc, RECT{0, 0, 20, 100});
    lights.Paint(dc, RECT{0, 0, 20, 10});
  }
  // The bitmap is still selected into the DC, and GDI does not delete a selected bitmap, so the DC
  // goes first.
  DeleteDC(dc);
  DeleteObject(dib);
}
BENCHMARK(BM_MeterTimerAndPaint)->Name("meter_timer_paint/ours");

void BM_ClockUpdate(benchmark::State& state) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!InitUiApplication()) {
    state.SkipWithError("no Qt");
    return;
  }
  LoadPack();
  HWND parent = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
  HWND window =
      CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 100, parent, nullptr, nullptr, nullptr);
  auto clock = std::make_unique<CQBClock>(window);
  double t = 0;
  for (auto _ : state) {
    // One frame at 29.97 a second, about 33.4 ms, so each call brings a new time.
    t += 1.0 / 29.97;
    clock->SetTime(t);
  }
  // The clock object uses the child window, so it goes before DestroyWindow, which takes the child
  // down with its parent.
  clock.reset();
  DestroyWindow(parent);
}
BENCHMARK(BM_ClockUpdate)->Name("clock_update/ours");

}  // namespace
