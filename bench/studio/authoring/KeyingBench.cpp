// The colour-correction and chroma-key editors on the offscreen window
// layer: one slider step each (the block written through an undo item, the
// set's change notice, the controls refreshed from the block), a whole step
// of its own (first event and SB_ENDSCROLL); and the keyer setup wizard's
// level slider (the block written into the content's set at once, its
// change notice). No peer: the target is 1 ms a step on the UI thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/authoring/propedit/KeyerEditors.h"
#include "studio/authoring/wizards/KeyerPropSheet.h"
#include "studio/core/Undo.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

struct Studio {
  HWND host = nullptr;
  IQBPropertySet* content = nullptr;
  Studio() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    InitUiApplication();
    std::string pack = std::getenv("PLOVORA_PACK_FILE") ? std::getenv("PLOVORA_PACK_FILE") : "";
    if (pack.empty()) {
      char self[4096] = {};
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
      pack = path.substr(0, path.rfind('/')) + "/../bin/Plovora30en_US.pack";
    }
    if (HMODULE module = LoadResourcePackFile(pack.c_str())) AppModule().SetResourceInstance(module);
    host = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 420, 420, nullptr, nullptr, nullptr, nullptr);
    CreateRegisteredPropertySet(&content);
  }
};

Studio& TheStudio() {
  static Studio* studio = new Studio;  // lives for the run: the window layer outlives the benchmarks
  return *studio;
}

// One undoable slider step of `dialog`'s slider `id`; the undo list is emptied now and then.
template <class Editor>
void SliderSteps(benchmark::State& state, Editor& editor, HWND dialog, int id, int range) {
  HWND slider = GetDlgItem(dialog, id);
  int position = 1;
  size_t n = 0;
  for (auto _ : state) {
    position = position % range + 1;
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(slider));
    SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, position), reinterpret_cast<LPARAM>(slider));
    if (++n % 4096 == 0) {
      state.PauseTiming();
      TAVISHUTILS::UndoRedoMgr::Get()->Reset();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(editor.Block());
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  state.counters["target_ms"] = 1;
}

void BM_ColorCorrectionSliderStep(benchmark::State& state) {
  Studio& s = TheStudio();
  authoring::CEditorPropColorCorr editor;
  if (!editor.CreateEditor(s.host)) {
    state.SkipWithError("no language pack");
    return;
  }
  editor.SetObject(s.content);
  SliderSteps(state, editor, editor.Window(), 12223, 1024);
}
BENCHMARK(BM_ColorCorrectionSliderStep)->Unit(benchmark::kMillisecond);

void BM_ChromaKey2SliderStep(benchmark::State& state) {
  Studio& s = TheStudio();
  authoring::CEditorPropChromaKey2 editor;
  if (!editor.CreateEditor(s.host)) {
    state.SkipWithError("no language pack");
    return;
  }
  editor.SetObject(s.content);
  SliderSteps(state, editor, editor.Window(), 13943, 256);
}
BENCHMARK(BM_ChromaKey2SliderStep)->Unit(benchmark::kMillisecond);

void BM_KeyerWizardLevelStep(benchmark::State& state) {
  Studio& s = TheStudio();
  authoring::CKeyerPropSheet wizard;
  authoring::CKeyerDlg* level = wizard.Init(s.content, nullptr, s.host) == 0 ? wizard.Page(authoring::kKeyPageLevel) : nullptr;
  // The level page's window as the sheet makes it, here over the host.
  HWND page = level ? CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(authoring::kKeyPageLevel),
                                         s.host, &authoring::CKeyerDlg::DialogProc, reinterpret_cast<LPARAM>(level))
                    : nullptr;
  if (!page) {
    state.SkipWithError("no language pack");
    return;
  }
  HWND slider = GetDlgItem(page, 13778);
  int position = 1;
  for (auto _ : state) {
    position = position % 256 + 1;
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(page, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, position), reinterpret_cast<LPARAM>(slider));
  }
  benchmark::DoNotOptimize(wizard.Block().Get());
  DestroyWindow(page);
  state.counters["target_ms"] = 1;
}
BENCHMARK(BM_KeyerWizardLevelStep)->Unit(benchmark::kMillisecond);

}  // namespace
