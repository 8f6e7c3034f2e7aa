// One teleprompter frame at 1280 x 720 (background, highlight bar, ruler
// labels and ticks, 20 lines of 22-pt script text, the trigger strip, title
// lines and 8 tiles) through the Direct3D stand-in on 4 threads, against
// Qt's raster engine drawing the same into a QImage in 4 bands on 4 threads.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UserWindows.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/prompter/ActionTile.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/Timecode.h"
#include "studio/show/Action.h"
#include "studio/show/ShowHost.h"

namespace {

// Both sides draw this size with the same number of threads.
constexpr int kWidth = 1280, kHeight = 720, kThreads = 4;
constexpr int kTiles = 8;
// Tile anchors: 8 cards down the column, 85 px apart.
float TileAnchor(int i) { return 60.0f + 85.0f * static_cast<float>(i); }

// One paragraph of 40 x 61 = 2,440 characters without a newline, so all line breaks come from
// wrapping.
std::u16string Script() {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"Good evening and welcome, the news at nine with the weather. ";
  return text;
}

void BM_FrameOurs(benchmark::State& state) {
  if (!InitUiApplication()) return state.SkipWithError("no window layer");
  // The skin pictures come from the language pack built beside plvtool.
  std::error_code error;
  // Goes from the running program up two directories and into bin: /b/bench/x leads to /b/bin.
  // With the error argument a failed lookup does not throw.
  const std::filesystem::path packs = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "bin";
  // The last argument, 0, keeps a value that is already set in the environment.
  setenv("PLOVORA_PACK_PATH", packs.c_str(), 0);
  RegisterAllStatics();
  RegisterImagingStatics();  // the picture decoders
  D3dSetRasterThreads(kThreads);
  HWND window = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  {
    // The inner block makes the prompter go, with the device it created on the window, before
    // DestroyWindow is called.
    Quelbrook::CD3DTeleprompter p;
    p.SetClientWidth(kWidth);
    p.SetLayout(20, 59, kWidth - 260, kHeight);
    const std::u16string text = Script();
    Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
    p.SetFullScreen(true);
    if (p.CreateDevice(window) != 0) return state.SkipWithError("no device");
    // Without this test a run lacking the pictures would time a frame with less to draw.
    if (!p.IsSkinLoaded(Quelbrook::kSkinTrayOff)) return state.SkipWithError("no skin pictures");
    // Declared before the actions, which are given its address, so it is destroyed after them.
    HeadlessShowHost host;
    std::vector<std::unique_ptr<CQBAction>> actions;
    for (int i = 0; i < kTiles; ++i) {
      actions.push_back(std::make_unique<CQBAction>(&host));
      actions.back()->SetActOffset(TileAnchor(i));
      // The prompter gets a plain pointer while the vector keeps ownership. The vector is
      // destroyed before the prompter, which is why RemoveAllActions has to run at the end of the
      // block.
      p.AddAction(actions.back().get(), false);
    }
    std::vector<uint32_t> pixels;
    p.SetScrollPosition(40, false);
    p.DrawScene();
    p.ReadBackBuffer(&pixels, nullptr, nullptr);  // glyph pages filled outside the loop
    float scroll = 40;
    for (auto _ : state) {
      // Each pass moves on by a fraction of a pixel, so no two frames are the same; 60 passes
      // scroll about 33.3 pixels.
      p.SetScrollPosition(scroll += 0.5556f, false);
      p.DrawScene();
      // Reading the picture back belongs to the measurement: the frame counts as done when its
      // pixels are in memory, as the peer's are.
      p.ReadBackBuffer(&pixels, nullptr, nullptr);
      benchmark::DoNotOptimize(pixels.data());
    }
    p.RemoveAllActions(false);
  }
  DestroyWindow(window);
}
// Real time is used because the drawing is spread over threads, whose work the main thread's CPU
// time would miss.
BENCHMARK(BM_FrameOurs)->Name("frame_1280x720/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramePeer(benchmark::State& state) {
  if (!InitUiApplication()) return state.SkipWithError("no window layer");
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QFont script(QStringLiteral("Liberation Sans"));
  script.setPixelSize(29);
  script.setHintingPreference(QFont::PreferNoHinting);
  QFont label(QStringLiteral("Liberation Sans"));
  label.setPixelSize(12);
  const std::u16string text = Script();
  // The same lines the teleprompter wraps to.
  Quelbrook::CD3DTeleprompter p;
  const std::u16string copy = text;
  Quelbrook::SetTeleprompterText(p, &copy, 22, u"Arial", 0);
  std::vector<QString> lines;
  // An entry and its successor give a line's start and end, so the loop stops one short of the
  // last entry. It takes at most 21 lines.
  for (size_t k = 0; k + 1 < p.LineIndex().size() && lines.size() < 21; ++k)
    lines.push_back(QString::fromUtf16(text.data() + p.LineIndex()[k], p.LineIndex()[k + 1] - p.LineIndex()[k]));
  float scroll = 40;
  // Draws the rows from "from" up to but not including "to". Each call has its own QImage over the
  // shared memory and its own QPainter, and the rows do not overlap, so no lock is needed. The
  // scroll position comes in by value.
  auto band = [&](int from, int to, float s) {
    // Each band paints its own rows of the one picture.
    QImage rows(image.scanLine(from), kWidth, to - from, image.bytesPerLine(), QImage::Format_RGB32);
    QPainter q(&rows);
    // Lets every band draw in coordinates of the full frame: in the band from 180, y = 200 lands
    // on its row 20. What falls outside the band is clipped.
    q.translate(0, -from);
    q.fillRect(0, from, kWidth, to - from, Qt::white);
    q.setPen(Qt::black);
    q.setFont(label);
    // The skin's flat pictures: highlight bar, trigger strip, ruler ticks, title lines, tiles.
    q.fillRect(0, 20, kWidth, 77, QColor(200, 220, 255, 64));
    q.fillRect(kWidth - 250, 0, 16, kHeight, QColor(168, 168, 168));
    const float px = 1000.0f / 30.0f;
    for (int level = 1; level <= 3; ++level) {
      // The three levels are about 33.3, 166.7 and 2000 pixels apart. Starting at minus the
      // remainder puts the first tick at or just above the top edge: at s = 40 the first level
      // starts at -5 and goes on at 28.3.
      const float interval = (level == 1 ? 1.0f : level == 2 ? 5.0f : 60.0f) * px;
      for (float ty = -std::fmod(s - 35, interval); ty < kHeight; ty += interval)
        q.fillRect(QRectF(kWidth - 234, ty + 5, level * 4, 32), QColor(96, 96, 96));
    }
    q.fillRect(QRectF((kWidth - 260 - 240) / 2 + 20, -s, 240, 3), QColor(238, 238, 238));
    q.fillRect(QRectF(kWidth - 260 + (281 - 200) / 2 + 20 - 5, -s, 200, 3), QColor(238, 238, 238));
    for (int i = 0; i < kTiles; ++i) {
      const float top = TileAnchor(i) - s;
      // Leaves out tiles that are wholly above or below the frame; they are 70 pixels high. At s =
      // 40 the first one has its top at 20.
      if (top <= -70 || top >= kHeight) continue;
      q.setBrush(QColor(216, 216, 216));
      q.setPen(QColor(144, 144, 144));
      q.drawRoundedRect(QRectF(kWidth - 215, top, 195, 70), 8, 8);
    }
    q.setPen(Qt::black);
    const float step = 5 * 1000.0f / 30.0f;
    // At s = 40, y starts at -5 and t is (-5 + 40 - 35) * 30 / 1000 = 0. Each further label is
    // 166.7 pixels lower and 5 higher in t, so the two stay in step.
    float y = -std::fmod(s - 35, step), t = (y + s - 35) * 30 / 1000;
    for (; y < kHeight; y += step, t += 5) {
      const std::u16string tc = Quelbrook::FormatTimecode(t, 0);
      // The last three characters of the timecode are left off the label.
      q.drawText(QPointF(kWidth - 218, y + 13 + 10), QString::fromUtf16(tc.data(), tc.size() - 3));
    }
    q.setFont(script);
    // Lines are 33 pixels apart and drawn by their baseline, 24 below the top: at s = 40 the first
    // two are at 43 and 76.
    float ly = 59 - s;
    for (const QString& l : lines) {
      q.drawText(QPointF(20, ly + 24), l);
      ly += 33;
    }
  };
  for (auto _ : state) {
    scroll += 0.5556f;
    // The bands start at rows 0, 180, 360 and 540, each ending where the next begins. Threads are
    // created and joined in every pass, so that cost is timed, and the next pass cannot start
    // while rows are still being painted.
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i)
      workers.emplace_back(band, kHeight * i / kThreads, kHeight * (i + 1) / kThreads, scroll);
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_FramePeer)->Name("frame_1280x720/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
