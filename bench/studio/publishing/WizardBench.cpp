// The publishing wizard's pages: one activation of each page (the common
// target names and the page's LoadPage from the live settings; goal under
// 50 ms) and the summary's estimates (size, byte texts and three download
// times; goal under 1 ms). No peer: the goals are absolute.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/SizeTexts.h"
#include "tests/common/TempFolder.h"

namespace {

// Drives the wizard's page classes without the wizard, on one shared property set that describes a
// made-up publication. The activation benchmark makes one page for each slot, gives it the set,
// creates its dialog under a holder window and then times repeated activations of that same page.
// The estimates benchmark needs no window: it reads the settings once and times only the
// arithmetic and the text formatting. The rig is built on first use, before either timed loop, and
// removes its folder at exit.
struct WizardRig {
  WizardRig() {
    // The folder member is initialised before this body runs. The variables are set ahead of the
    // UI start, so whatever looks up these locations from then on lands in the temp folder and not
    // in the user's own.
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    std::filesystem::create_directories(dir / "home");
    InitUiApplication();
    if (!GetResourcePackModule()) SetResourceModule(LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack"));
    CreatePropertySet(&set);
    // The explicit widths match %L and %ui in the format; bare literals of these values would be
    // plain ints.
    psetf(set, "PublishType%i WhatIndex%i TargetPath%S ShowName%S FrameCount%L BitRate%ui AudioBitRate%ui", 3, 3,
          (dir.u16string() + u"/").c_str(), u"clip", int64_t{600000000}, uint32_t{800000}, uint32_t{128000});
  }
  ~WizardRig() {
    if (set) set->Release();
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir = plvtest::MakeTempFolder("plv_wizard_bench");
  IQBPropertySet* set = nullptr;
};

WizardRig& Rig() {
  static WizardRig rig;
  return rig;
}

// Slots 3, 5 and 7 share one class and differ only in the kind passed to it. Slot 8 falls to the
// default, as would any number outside the range.
std::unique_ptr<CPubDlg> MakePage(int slot) {
  switch (slot) {
    case 0: return std::make_unique<CPubMainDlg>();
    case 1: return std::make_unique<CPubWebDlg>();
    case 2: return std::make_unique<CPubWhatDlg>();
    case 3: return std::make_unique<CPubProfilePage>(CPubProfilePage::kRealMedia);
    case 4: return std::make_unique<CPubHowDlg>();
    case 5: return std::make_unique<CPubProfilePage>(CPubProfilePage::kAvi);
    case 6: return std::make_unique<CPubDVTransmitDlg>();
    case 7: return std::make_unique<CPubProfilePage>(CPubProfilePage::kFlv);
    default: return std::make_unique<CPubLastDlg>();
  }
}

void BM_PageActivation(benchmark::State& state) {
  WizardRig& rig = Rig();
  std::unique_ptr<CPubDlg> page = MakePage(static_cast<int>(state.range(0)));
  page->SetContext(nullptr, rig.set, nullptr, nullptr, nullptr);
  // The pages are child dialogs: a popup of the pack (the progress window's template) holds them.
  HWND parent = CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(14012), nullptr,
                                   [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; }, 0);
  // The page object travels as the init parameter, so it must exist and have its context before
  // the dialog is created. A failed parent also leaves window null, and one check covers both.
  HWND window = parent ? CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(page->TemplateId()), parent,
                                            CPubDlg::DialogProc, reinterpret_cast<LPARAM>(page.get()))
                       : nullptr;
  if (!window) {
    state.SkipWithError("no page window");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(page->OnSetActive());
  state.SetLabel(std::to_string(page->TemplateId()));
  // Destroying the parent takes the child page window with it, while the page object is still
  // alive; that is freed on return.
  DestroyWindow(parent);
}
BENCHMARK(BM_PageActivation)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

void BM_SummaryEstimates(benchmark::State& state) {
  WizardRig& rig = Rig();
  CPubLastDlg page;
  page.SetContext(nullptr, rig.set, nullptr, nullptr, nullptr);
  page.ReadCommonSettings();
  std::u16string a, b, t1, t2, t3;
  for (auto _ : state) {
    const int64_t size = page.EstimateOutputBytes(nullptr, nullptr);
    FormatByteSize(size, &a, &b);
    // Bytes times 8 over a line rate in bits per second, cut to whole seconds: 1,000,000 bytes
    // give 200, 72 and 6 for the three rates.
    FormatDuration(size * 8 / 40000, &t1, true);
    FormatDuration(size * 8 / 110000, &t2, true);
    FormatDuration(size * 8 / 1200000, &t3, true);
    benchmark::DoNotOptimize(t3.size());
  }
}
BENCHMARK(BM_SummaryEstimates)->Unit(benchmark::kMicrosecond);

}  // namespace
