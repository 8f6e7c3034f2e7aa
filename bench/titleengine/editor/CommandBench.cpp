// Posted commands on one core: one character typed at the end of a 20-line
// layer of a 720 x 480 page (the whole drain: undo record, relayout of every
// layer, the dirty region rendered; goal a quarter of a 29.97 fps frame,
// 8.3 ms), and the undo of typing over a 5,000-character selection (the page
// put back; same goal). No peer relays a page per key the same way.
#include <benchmark/benchmark.h>

#include <memory>

#include "titleengine/document/CGFontCache.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

struct Page {
  // Typed through posts (undo recorded) or, with direct, inserted straight.
  Page(int lines, int perLine, bool direct) {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    editor = std::make_unique<CGEditor>(0, 720, 480, 1.5, 1.0, 1.0);
    editor->NewPage(720, 480, 1.5, 1.0);
    for (int l = 0; l < lines; ++l) {
      if (l && direct) editor->InsertParagraphBreak();
      else if (l) editor->PostCommand(4, nullptr, 0, 0, 0);
      for (int i = 0; i < perLine; ++i) {
        const int32_t c = i % 10 == 9 ? ' ' : 'a' + (l + i) % 26;
        if (direct) editor->InsertCharAtCursor(static_cast<uint16_t>(c));
        else Type(c);
      }
    }
  }
  ~Page() {
    editor.reset();
    PageRenderCache()->Flush();
    FontCache()->Clear();
    Tables_Free();
  }
  void Type(int32_t c) { editor->PostCommand(0, &c, 0, 4, 0); }
  std::unique_ptr<CGEditor> editor;
};

void BM_TypeAtEnd(benchmark::State& state) {
  Page page(20, 30, false);
  for (auto _ : state) {
    page.Type('x');
    state.PauseTiming();
    page.editor->PostCommand(53, nullptr, 0, 0, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TypeAtEnd)->Name("TitleEdit_720x480_20lines/type_at_end/ours")->Unit(benchmark::kMillisecond);

void BM_UndoSnapshot(benchmark::State& state) {
  Page page(50, 100, true);
  page.editor->Relayout();
  page.editor->PostCommand(87, nullptr, 0, 0, 0);
  page.Type('Z');
  // Past the typed character: each undo puts the 5,000 characters back.
  page.editor->PostCommand(53, nullptr, 0, 0, 0);
  for (auto _ : state) {
    page.editor->PostCommand(53, nullptr, 0, 0, 0);
    state.PauseTiming();
    page.editor->PostCommand(54, nullptr, 0, 0, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UndoSnapshot)->Name("TitleEdit_720x480_5000chars/undo_snapshot/ours")->Unit(benchmark::kMillisecond);

}  // namespace
