// The settings dialogs from DialogBoxParamW to their first paint on the
// offscreen window layer: each is made from its template, initialised from
// a settings set, painted once and cancelled. No peer: the target is 100 ms
// a dialog (DialogOpen/ours/NAME).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/dialogs/AdvancedVideoDialog.h"
#include "studio/authoring/dialogs/DvCaptureDialog.h"
#include "studio/authoring/dialogs/LiveOutputDialog.h"
#include "studio/authoring/dialogs/PerformanceDialog.h"
#include "studio/authoring/dialogs/PreferencesDialog.h"
#include "studio/authoring/dialogs/ProjectTypeDialog.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

// Measures how long a settings dialog takes to be created, painted once and closed, with one
// benchmark registered per dialog. Registration runs before main and stores just a name and a
// callable; the windowing layer, the language resources and the common property set are prepared
// when the first benchmark runs, outside its timing loop. Modal dialogs end by themselves through
// a hook that paints and cancels them, while the modeless one is painted by its own callable.
// Without the language resources the benchmarks skip.
struct Setup {
  HWND host = nullptr;
  IQBPropertySet* set = nullptr;
  bool packed = false;
  Setup() {
    // Qt picks its platform plugin when the application object is made, so this has to come before
    // InitUiApplication.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    InitUiApplication();
    // The test guards against constructing a string from null; an unset variable and an empty one
    // both lead to the default path.
    std::string pack = std::getenv("PLOVORA_PACK_FILE") ? std::getenv("PLOVORA_PACK_FILE") : "";
    if (pack.empty()) {
      char self[4096] = {};
      // readlink adds no terminator, so the returned length decides what is used, and a failure
      // gives an empty path. A program at /b/bench/x looks for its pack in /b/bench/../bin.
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
      pack = path.substr(0, path.rfind('/')) + "/../bin/Plovora30en_US.pack";
    }
    if (HMODULE module = LoadResourcePackFile(pack.c_str())) {
      AppModule().SetResourceInstance(module);
      packed = true;
    }
    host = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    CreateRegisteredPropertySet(&set);
    // Each shown dialog is painted once and cancelled.
    plvui::SetModalDialogHook([](HWND dialog, int) -> std::optional<int> {
      // RDW_UPDATENOW paints before the call returns; a paint left in the queue could be lost when
      // the dialog is cancelled.
      RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      return IDCANCEL;
    });
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;  // lives for the run: the window layer outlives the benchmarks
  return *setup;
}

void Open(benchmark::State& state, const std::function<INT_PTR(const Setup&)>& run) {
  const Setup& s = TheSetup();
  if (!s.packed) {
    state.SkipWithError("no language pack");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(s));
    // Pumping is inside the timed loop, so its cost counts towards the dialog's time.
    PumpMessagesFor(0);
  }
  // Reported beside the measured time for comparison; nothing here fails when it is exceeded.
  state.counters["target_ms"] = 100;
}

void Register() {
  using Run = std::function<INT_PTR(const Setup&)>;
  const std::pair<const char*, Run> dialogs[] = {
      {"performance",
       [](const Setup& s) {
         // The dialog object is made anew in each run, so its construction is measured as well.
         authoring::CTavConfigPropsDlg d;
         d.SetPropertySet(s.set);
         return d.DoModal(s.host);
       }},
      {"preferences",
       [](const Setup& s) {
         authoring::CTavAppProp d;
         d.SetPropertySets(s.set, s.set);
         return d.DoModal(s.host);
       }},
      {"liveout", [](const Setup& s) { return authoring::CLiveOutSetupDlg(nullptr).DoModal(s.host); }},
      {"advvideo", [](const Setup& s) { return authoring::CAdvancedVideoSetupDlg(s.set, s.host).DoModal(s.host); }},
      {"projtype", [](const Setup& s) { return authoring::CProjTypeDlg(s.set).DoModal(s.host); }},
      {"dvcapture",
       [](const Setup& s) -> INT_PTR {
         // Modeless: made from its template and painted once (no device).
         authoring::CDVCaptureDlg d(s.host, 0, s.host);
         HWND window = d.Create(s.host);
         ShowWindow(window, SW_SHOW);
         // DoModal is not used here, so the painting is asked for directly.
         RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
         return window != nullptr;
       }},
  };
  // The lambda copies the callable, because this array is gone by the time the benchmarks run.
  for (const auto& [name, run] : dialogs)
    benchmark::RegisterBenchmark((std::string("DialogOpen/ours/") + name).c_str(),
                                 [run = run](benchmark::State& state) { Open(state, run); })
        ->Unit(benchmark::kMillisecond);
}

// The comma expression turns a void call into an initialiser, which runs Register during static
// initialisation. No window is made that early, since TheSetup is first called from Open.
const bool g_registered = (Register(), true);

}  // namespace
