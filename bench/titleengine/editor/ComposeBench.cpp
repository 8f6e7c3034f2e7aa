// A 1920 x 1080 title page of 200 characters of Latin text in 4 paragraphs in
// the default style (face, outline, shadow), on one core: Relayout and
// RenderPage cold (fonts open; shape, surface and texture caches empty;
// goal: one frame at 29.97 fps, 33.4 ms) and warm (goal: a quarter frame,
// 8.3 ms; Relayout alone under 1 ms). Peer: pango and cairo laying out and
// drawing the same text outlined and shadowed on an image surface; the
// ratio (peer time / ours) is the counter "peer_over_ours" of the last
// benchmark, with no goal.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "titleengine/document/CGFontCache.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

// Times an editor page in three ways and a pango and cairo drawing of the same text, then compares
// the means. BM_Cold, BM_Warm and BM_Peer each leave their mean seconds in a variable below, and
// BM_Ratio divides them, so it has to be registered after them. Page sets up tables and caches
// shared by the whole process and takes them down again, so two of them should not overlap.
const char16_t* kParagraphs[4] = {
    u"The quick brown fox jumps over the lazy dog again.",
    u"Pack my box with five dozen liquor jugs right now.",
    u"How vexingly quick daft zebras jump over the wall.",
    u"Sphinx of black quartz, judge my vow and be still.",
};

// Zero stands for "not run", for instance when a filter skips a benchmark. The library may call a
// body several times with growing iteration counts; each call overwrites its value, so the last
// one counts.
double coldOurs = 0, warmOurs = 0, peer = 0;

struct Page {
  Page() {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    editor = std::make_unique<CGEditor>(0, 1920, 1080, 16.0 / 9, 1.0, 1.0);
    for (int p = 0; p < 4; ++p) {
      if (p) editor->InsertParagraphBreak();
      for (const char16_t* c = kParagraphs[p]; *c; ++c) editor->InsertCharAtCursor(static_cast<uint16_t>(*c));
    }
    editor->Relayout();
  }
  ~Page() {
    // The editor goes first, while the caches and tables it was built on still exist.
    editor.reset();
    PageRenderCache()->Flush();
    FontCache()->Clear();
    Tables_Free();
  }
  // The font cache is left alone, so a cold pass pays for shaping and drawing but not for opening
  // font files.
  void EmptyCaches() {
    for (int32_t i = 0; i < editor->Styles()->Count(); ++i) editor->Styles()->At(i)->ClearCaches();
    PageRenderCache()->Flush();
  }
  std::unique_ptr<CGEditor> editor;
};

double Mean(const benchmark::State& state, double seconds) {
  return state.iterations() ? seconds / static_cast<double>(state.iterations()) : 0;
}

void BM_Cold(benchmark::State& state) {
  Page page;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    page.EmptyCaches();
    state.ResumeTiming();
    // A second clock runs beside the library's because BM_Ratio needs the mean as a plain number.
    // It starts after the caches are emptied, so that work is in neither figure.
    const auto t0 = std::chrono::steady_clock::now();
    page.editor->Relayout();
    page.editor->RenderPage(true);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(page.editor->View(0)->bitmap->pixels);
  }
  coldOurs = Mean(state, total);
}
BENCHMARK(BM_Cold)->Name("TitlePage_1920x1080_200chars/cold/ours")->Unit(benchmark::kMillisecond);

void BM_Warm(benchmark::State& state) {
  Page page;
  // The constructor lays the page out but does not draw it; this first render fills the caches
  // before timing starts.
  page.editor->RenderPage(true);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    page.editor->Relayout();
    page.editor->RenderPage(true);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(page.editor->View(0)->bitmap->pixels);
  }
  warmOurs = Mean(state, total);
}
BENCHMARK(BM_Warm)->Name("TitlePage_1920x1080_200chars/warm/ours")->Unit(benchmark::kMillisecond);

void BM_Relayout(benchmark::State& state) {
  Page page;
  for (auto _ : state) page.editor->Relayout();
}
BENCHMARK(BM_Relayout)->Name("TitlePage_1920x1080_200chars/relayout/ours")->Unit(benchmark::kMillisecond);

// The same four paragraphs at the page's pixel size: shadow (offset fill), outline (stroke) and face.
void BM_Peer(benchmark::State& state) {
  double em = 0;
  {
    // The page exists just to have the font cache ready for the lookup. The size is copied out
    // before the block ends, since the destructor clears that cache.
    Page page;
    TitleFont* font = FontCache()->Get("Arial", 0, 2000, 400, 0);
    // Without a font the fallback gives 2210 * 66.031 / 2000 * 1.08, about 78.8 pixels.
    em = (font ? font->emHeight : 2210) * 66.031 / 2000 * 1.08;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    cairo_t* cr = cairo_create(surface);
    // The surface is reused, so the last drawing is erased first. The operator must go back to
    // OVER, or the text would erase instead of paint.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans");
    // An absolute size is in device units times PANGO_SCALE, so em stays in pixels and no screen
    // resolution enters.
    pango_font_description_set_absolute_size(desc, em * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    // Lines wrap at 1536 pixels; starting at 192, that leaves 1920 - 192 - 1536 = 192 on the right
    // as well.
    pango_layout_set_width(layout, static_cast<int>(1536 * PANGO_SCALE));
    std::string text;
    for (int p = 0; p < 4; ++p) {
      // The narrowing is lossless because the paragraphs are plain ASCII, which is also valid
      // UTF-8 as pango expects.
      for (const char16_t* c = kParagraphs[p]; *c; ++c) text += static_cast<char>(*c);
      if (p < 3) text += '\n';
    }
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, 192 + 4.24, 108 + 4.24);
    pango_cairo_layout_path(cr, layout);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 4);
    // Preserving keeps the path for the fill, which then consumes it; that is why the layout path
    // is built again for the face.
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_move_to(cr, 192, 108);
    pango_cairo_layout_path(cr, layout);
    // The 4-pixel stroke is centred on the contour. The white fill after it covers the inner 2
    // pixels and leaves 2 of black outside, so the stroke must come first.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    pango_font_description_free(desc);
    g_object_unref(layout);
    cairo_destroy(cr);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  cairo_surface_destroy(surface);
  peer = Mean(state, total);
}
BENCHMARK(BM_Peer)->Name("TitlePage_1920x1080_200chars/pango_cairo")->Unit(benchmark::kMillisecond);

void BM_Ratio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(peer);
  // Above 1 means our side is faster: 0.03 s against 0.01 s gives 3. A side that did not run
  // yields 0 instead of a division by zero.
  state.counters["peer_over_ours_cold"] = coldOurs > 0 ? peer / coldOurs : 0;
  state.counters["peer_over_ours_warm"] = warmOurs > 0 ? peer / warmOurs : 0;
}
BENCHMARK(BM_Ratio)->Name("TitlePage_1920x1080_200chars/ratio")->Iterations(1);

}  // namespace
