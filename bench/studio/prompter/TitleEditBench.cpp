// One keystroke of the title page editor on one core: the field's text
// replaced through the title-engine adapter, the page's preview rendered at
// the preview area's size (320 x 240) and made a GDI+ picture, drawn into a
// window and that window painted again, on a 640 x 480 page of three fields
// (goal: half a 29.97 fps frame, 16.7 ms). No peer renders these pages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/prompter/TitleEngineLock.h"
#include "studio/prompter/ZebTitleEngine.h"
#include "tests/common/RunProgram.h"

namespace {

namespace fs = std::filesystem;

struct Home {
  Home() {
    char pattern[] = "/tmp/plv_bench_titleedit-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "";
    if (path.empty()) return;
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string path;
};

void BM_Keystroke(benchmark::State& state) {
  Home home;
  if (home.path.empty() || !InitUiApplication()) return state.SkipWithError("no home or window layer");
  const std::string page = home.path + "/three.pg";
  const std::string tool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
  if (plvtest::RunProgram({tool, "title", "doc", "new", page, "640", "480", "--layer", "Name", "--text", "Anna Smith",
                           "--margins", "100,200,50,600", "--layer", "Role", "--text", "Presenter", "--margins",
                           "250,350,50,600", "--layer", "Place", "--text", "Studio One", "--margins",
                           "400,500,50,600"},
                          home.path + "/new.txt") != 0)
    return state.SkipWithError("plvtool title doc new failed");
  if (FAILED(InstallTitleEngineAdapter()) || FAILED(OpenTitleEngine())) return state.SkipWithError("no engine");
  IZebTitleEngine* engine = LockZebTitleEngine();
  if (!engine || engine->PageTemplateOpen(page.c_str()) != 0) {
    if (engine) UnlockTitleEngine();
    CloseTitleEngine();
    return state.SkipWithError("the page does not open");
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"PlvBenchPreview";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"PlvBenchPreview", u"", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                                nullptr, nullptr);
  std::unique_ptr<Gdiplus::Bitmap> shown;
  // What a keystroke does from the edit box's change to the painted preview.
  auto keystroke = [&](const std::u16string& text) {
    engine->FieldReplaceText(1, text.c_str());
    void* handle = nullptr;
    engine->PageGetPreviewHBitmap(320, 240, &handle);
    if (!handle) return false;
    std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromHBITMAP(static_cast<HBITMAP>(handle)));
    DeleteObject(static_cast<HBITMAP>(handle));
    if (!picture) return false;
    shown = std::move(picture);
    HDC dc = GetDC(window);
    Gdiplus::DrawBitmapToDC(dc, shown.get(), 0, 0);
    ReleaseDC(window, dc);
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    return true;
  };
  // Typing grows the text by one character at a time, then starts again.
  const std::u16string full = u"Senior Presenter of the Evening News";
  size_t n = 1;
  if (!keystroke(full.substr(0, n))) state.SkipWithError("no preview");
  for (auto _ : state) {
    n = n % full.size() + 1;
    benchmark::DoNotOptimize(keystroke(full.substr(0, n)));
  }
  state.counters["budget_ms"] = 1000.0 / 29.97 / 2;
  DestroyWindow(window);
  UnlockTitleEngine();
  CloseTitleEngine();
}
BENCHMARK(BM_Keystroke)->Name("TitleEditor_640x480_3fields/keystroke_to_preview/ours")->Unit(benchmark::kMillisecond);

}  // namespace
