// The show wizard's window: a style page of 20 styles built with their
// description pictures rendered (target 150 ms), and a choice's focus
// change with the repaint of both choices (target 16 ms) in the running
// window. No peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/com/HGlobalStream.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/wizards/ShowWizardDlg.h"
#include "studio/authoring/wizards/ShowWizardView.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

namespace fs = std::filesystem;

// Measures the show wizard against a definition of twenty styles that the fixture writes to a
// temporary folder. The style page benchmark builds and destroys a view and a dialog in each
// iteration without running the dialog. The focus benchmark runs the dialog modally, and its timed
// loop sits in the modal hook, FocusChanges, which reaches the benchmark state through g_state.
// The state and the hook must therefore both be set before DoModal.
struct Fixture {
  std::string bin;
  wizard::ShowWizardSetup setup;
  // Stays false when the pack did not load; the focus benchmark then skips before it opens the
  // dialog.
  bool packed = false;
  Fixture() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    InitUiApplication();
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe(self, n > 0 ? static_cast<size_t>(n) : 0);
    const std::string pack = exe.substr(0, exe.rfind('/')) + "/../bin/Plovora30en_US.pack";
    if (HMODULE module = LoadResourcePackFile(pack.c_str())) {
      AppModule().SetResourceInstance(module);
      packed = true;
    }
    char folder[] = "/tmp/plv-wizard-bench-XXXXXX";
    // mkdtemp writes the unique name over the X characters, so `folder` has to be a writable
    // array. On failure the files go straight under /tmp.
    bin = mkdtemp(folder) ? std::string(folder) : std::string("/tmp");
    fs::create_directories(bin + "/Wizard/Shows");
    std::string styles;
    for (int i = 0; i < 20; ++i) {
      const std::string name = "Style" + std::to_string(i);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the definition that names it is used. Style 0 is written as Style0.tsh and named there as
      // \Wizard\Shows\Style0.tsh.
      std::ofstream(bin + "/Wizard/Shows/" + name + ".tsh") << "show";
      styles += "<S><StyleName>" + name + "</StyleName><ShowName>\\Wizard\\Shows\\" + name +
                ".tsh</ShowName><ButtonText>" + name + "</ButtonText><Description>[t]" + name +
                "[/t][b]A look with its own slates, lower thirds and closing slates, described in two lines of "
                "text.[/b][f]Four steps[/f]</Description></S>";
    }
    std::ofstream(bin + "/Wizard/ShowWizard.xml")
        << "<W><Show_Page><Title>T</Title><Style_Show><ButtonText>Style</ButtonText></Style_Show><Topic_Show/>"
           "<Quandrel_Show/><Blank_Show/><BRZ_Show/></Show_Page><Style_Shows><Page_1><Prompt>Choose</Prompt><Styles>"
        << styles << "</Styles></Page_1></Style_Shows></W>";
    setup.binFolder = bin;
    setup.definitionPath = bin + "/Wizard/ShowWizard.xml";
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture;  // the window layer outlives the benchmarks
  return *fixture;
}

void BM_StylePageOfTwentyStyles(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    // The dialog gets a pointer to the view, so the view is declared first and destroyed last.
    // Both lie inside the loop, so construction and teardown are part of the time.
    wizard::ShowWizardView view(nullptr, f.bin + "/Wizard");
    wizard::CShowWizardDlg dialog(f.setup, &view);
    dialog.GoToPage(wizard::MakeKey(0, false, wizard::kStylesPage));
    benchmark::DoNotOptimize(view.PageItems(view.CurrentPage()).size());
  }
  state.counters["target_ms"] = 150;
}
BENCHMARK(BM_StylePageOfTwentyStyles)->Unit(benchmark::kMillisecond);

// The hook's signature has no room for the benchmark state, so it travels here; null outside the
// modal run.
benchmark::State* g_state = nullptr;

// Inside the running window: the focus goes back and forth between two
// radio choices of the first page, each change repainted at once.
std::optional<int> FocusChanges(HWND dialog, int) {
  wizard::ShowWizardView* view = wizard::ShowWizardView::FromWindow(dialog);
  if (!view || !g_state) return IDCANCEL;
  std::vector<HWND> radios;
  for (wizard::ShowWizardItem* item : view->PageItems(view->CurrentPage()))
    if (item->kind == wizard::ShowWizardItem::kRadio) radios.push_back(view->ItemWindow(item));
  if (radios.size() < 2) {
    g_state->SkipWithError("the page has fewer than two choices");
    return IDCANCEL;
  }
  // Starts at the second choice and flips 1, 0, 1, so each later iteration moves the focus to the
  // other one.
  size_t next = 1;
  for (auto _ : *g_state) {
    SetFocus(radios[next]);
    // RDW_UPDATENOW paints before the call returns, so the repaint is timed without pumping
    // messages. Both are redrawn because one loses the focus as the other gains it.
    for (HWND radio : {radios[0], radios[1]}) RedrawWindow(radio, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    next ^= 1;
  }
  return IDCANCEL;
}

void BM_ChoiceFocusChangeRepainted(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.packed) {
    state.SkipWithError("no language pack");
    return;
  }
  // A backdrop to paint from.
  fs::create_directories(f.bin + "/Wizard/Images");
  // The benchmark library may call this function several times to settle the iteration count; the
  // picture is written only once.
  if (!fs::exists(f.bin + "/Wizard/Images/Backdrop.png")) {
    Gdiplus::Bitmap backdrop(wizard::kClientWidth, wizard::kClientHeight);
    Gdiplus::Graphics(&backdrop).Clear(Gdiplus::Color(255, 200, 216, 240));
    unsigned count = 0;
    const Gdiplus::ImageCodecInfo* encoders = nullptr;
    Gdiplus::GetImageEncoders(&count, &encoders);
    for (unsigned i = 0; i < count; ++i) {
      if (std::u16string(encoders[i].MimeType) != u"image/png") continue;
      IStream* stream = nullptr;
      if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) && stream) {
        backdrop.Save(stream, &encoders[i].Clsid);
        STATSTG stat{};
        // The 1 is STATFLAG_NONAME: no name is allocated, so there is none to free. Only the size
        // is needed.
        stream->Stat(&stat, 1);
        LARGE_INTEGER zero{};
        // Saving moved the stream position past the picture, so reading has to start again from
        // the front.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
        ULONG read = 0;
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
        stream->Release();
        std::ofstream(f.bin + "/Wizard/Images/Backdrop.png", std::ios::binary) << bytes.substr(0, read);
      }
    }
  }
  wizard::ShowWizardView view(nullptr, f.bin + "/Wizard");
  wizard::CShowWizardDlg dialog(f.setup, &view);
  g_state = &state;
  // The earlier hook is kept and put back after the run, so later dialogs do not enter
  // FocusChanges.
  const plvui::ModalDialogHook previous = plvui::SetModalDialogHook(&FocusChanges);
  dialog.DoModal();
  plvui::SetModalDialogHook(previous);
  // The state belongs to this call, so the global must not keep pointing to it.
  g_state = nullptr;
  state.counters["target_ms"] = 16;
}
BENCHMARK(BM_ChoiceFocusChangeRepainted)->Unit(benchmark::kMillisecond);

}  // namespace
