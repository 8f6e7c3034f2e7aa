// A 1920 × 1080 page of 200 characters (ten lines of 20, face and outline)
// redrawn from warm shape and texture caches, on one core. No peer: the
// goal is a quarter frame at 29.97 fps (8.3 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "titleengine/document/TitleLineRenderer.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

void BM_PageRedraw(benchmark::State& state) {
  Tables_Init();
  GlyphCache()->Init();
  PageRenderCache()->Init();
  TitleFont* font = TitleFont::Create(u"Arial", 60);
  {
    TitleStyle style;
    style.font = font;
    style.TakeFontMetrics();
    style.SetSolidSurface(0, 255, 220, 0);
    style.SetSolidSurface(1, 0, 0, 160, 3);
    const std::u16string texts[2] = {u"The quick brown fox ", u"jumps over lazy dogs"};
    std::vector<std::unique_ptr<TitleLineRenderer>> lines;
    for (int i = 0; i < 10; ++i) {
      lines.push_back(std::make_unique<TitleLineRenderer>());
      lines.back()->Layout(&style, texts[i % 2], 80, 100 + 95.0 * i, 0);
    }
    CGBitmap* page = CGBitmap::Create(1920, 1080, 32, "page");
    for (auto& l : lines) l->Render(page);  // warm-up: shapes, surfaces and textures made
    for (auto _ : state) {
      page->FillAll(0);
      for (auto& l : lines) l->Render(page);
      benchmark::DoNotOptimize(page->pixels);
    }
    page->Delete();
  }
  PageRenderCache()->Flush();
  GlyphCache()->Shutdown();
  delete font;
  Tables_Free();
}
BENCHMARK(BM_PageRedraw)->Name("PageRedraw_1920x1080_200chars/ours")->Unit(benchmark::kMillisecond);

}  // namespace
