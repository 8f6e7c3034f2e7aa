// One teleprompter frame at 1280 x 720 (background, ruler labels, 20 lines of
// 22-pt script text) through the Direct3D stand-in on 4 threads, against Qt's
// raster engine drawing the same texts into a QImage in 4 bands on 4 threads.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UserWindows.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/Timecode.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kThreads = 4;

std::u16string Script() {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"Good evening and welcome, the news at nine with the weather. ";
  return text;
}

void BM_FrameOurs(benchmark::State& state) {
  if (!InitUiApplication()) return state.SkipWithError("no window layer");
  D3dSetRasterThreads(kThreads);
  HWND window = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  {
    Quelbrook::CD3DTeleprompter p;
    p.SetClientWidth(kWidth);
    p.SetLayout(20, 59, kWidth - 260, kHeight);
    const std::u16string text = Script();
    Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
    p.SetFullScreenRect(kWidth, kHeight);
    p.SetFullScreen(true);
    if (p.CreateDevice(window) != 0) return state.SkipWithError("no device");
    std::vector<uint32_t> pixels;
    p.SetScrollPosition(40, false);
    p.DrawScene();
    p.ReadBackBuffer(&pixels, nullptr, nullptr);  // glyph pages filled outside the loop
    float scroll = 40;
    for (auto _ : state) {
      p.SetScrollPosition(scroll += 0.5556f, false);
      p.DrawScene();
      p.ReadBackBuffer(&pixels, nullptr, nullptr);
      benchmark::DoNotOptimize(pixels.data());
    }
  }
  DestroyWindow(window);
}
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
  for (size_t k = 0; k + 1 < p.LineIndex().size() && lines.size() < 21; ++k)
    lines.push_back(QString::fromUtf16(text.data() + p.LineIndex()[k], p.LineIndex()[k + 1] - p.LineIndex()[k]));
  float scroll = 40;
  auto band = [&](int from, int to, float s) {
    // Each band paints its own rows of the one picture.
    QImage rows(image.scanLine(from), kWidth, to - from, image.bytesPerLine(), QImage::Format_RGB32);
    QPainter q(&rows);
    q.translate(0, -from);
    q.fillRect(0, from, kWidth, to - from, Qt::white);
    q.setPen(Qt::black);
    q.setFont(label);
    const float step = 5 * 1000.0f / 30.0f;
    float y = -std::fmod(s - 35, step), t = (y + s - 35) * 30 / 1000;
    for (; y < kHeight; y += step, t += 5) {
      const std::u16string tc = Quelbrook::FormatTimecode(t, 0);
      q.drawText(QPointF(kWidth - 218, y + 13 + 10), QString::fromUtf16(tc.data(), tc.size() - 3));
    }
    q.setFont(script);
    float ly = 59 - s;
    for (const QString& l : lines) {
      q.drawText(QPointF(20, ly + 24), l);
      ly += 33;
    }
  };
  for (auto _ : state) {
    scroll += 0.5556f;
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i)
      workers.emplace_back(band, kHeight * i / kThreads, kHeight * (i + 1) / kThreads, scroll);
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_FramePeer)->Name("frame_1280x720/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
