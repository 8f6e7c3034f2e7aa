// Finish of the show wizard to the new show presented (no peer): the
// producer's new show after a finished style wizard, from a template of 50
// actions over the shipped style media (slates, lower thirds, closing slates
// as animated titles, background movies, music, pictures, each action typed
// 1 to 6): the template copied under a new name, opened with the wizard's
// media and lines applied to its contents, and presented to the view (a
// recording view: no tiles are drawn). Target 500 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/studio/control/BenchController.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/Producer.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Editor.h"
#include "studio/show/EditorHost.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"

namespace {

namespace fs = std::filesystem;

constexpr int kActions = 50;

struct TemplateItem {
  const char* file;  // below the Content folder, or the Bin folder with "Bin/"
  int32_t actType;
};
constexpr TemplateItem kItems[] = {
    {"Graphics/Opening Slates/Studio/Studio_Open_tv.pgx", 1}, {"Audio/Music/Studio_Theme.wav", 1},
    {"Bin/Wizard/Images/Studio.png", 2},                       {"Graphics/Backgrounds/Studio/Studio_Loop_ntsc.mpg", 5},
    {"Graphics/Lower Thirds/Studio/Studio_Name_tv.pgx", 3},   {"Audio/Music/Studio_Theme.wav", 6},
    {"Graphics/Closing Slates/Studio/Studio_End_tv.pgx", 4},
};

// A started controller over a program folder of the build's shipped files
// (its Bin folder holding the template) and the wizard's answers.
struct WizardStudio {
  WizardStudio() {
    const fs::path built = BenchBinFolder().parent_path();
    if (!fs::exists(built / "Content/Graphics") || !fs::exists(built / "bin/Wizard/Images/Studio.png")) {
      std::fprintf(stderr, "the shipped wizard files are not built\n");
      return;
    }
    char name[] = "/tmp/plv-wizard-show-bench-XXXXXX";
    if (!mkdtemp(name)) return;
    root = name;
    const fs::path bin = root / "Bin";
    fs::create_directories(bin / "Wizard/Shows");
    fs::create_directories(root / "Projects");
    fs::create_directory_symlink(built / "Content", root / "Content");
    // The program's own files beside the template; the wizard's pictures.
    for (const auto& entry : fs::directory_iterator(built / "bin"))
      if (entry.path().filename() != "Wizard") fs::create_symlink(entry.path(), bin / entry.path().filename());
    fs::create_directory_symlink(built / "bin/Wizard/Images", bin / "Wizard/Images");
    controller = StartBenchController(&null);
    if (!controller) return;
    controller->SetFolders({bin.u16string(), (root / "Projects").u16string(), (root / "Content").u16string()});
    IQBPropertySet* settings = nullptr;
    CreateRegisteredPropertySet(&settings);
    if (controller->Initialize(&view, settings, nullptr, nullptr, GetResourcePackModule(), nullptr, nullptr) != 0) {
      std::fprintf(stderr, "the controller did not start\n");
      return;
    }
    if (!WriteTemplate(bin / "Wizard/Shows/Bench50.tsh")) {
      std::fprintf(stderr, "the template could not be written\n");
      return;
    }
    IQBPropertySet* wizard = controller->Group(CQBTavCtrl::kShowWizard);
    psetf(wizard, "OpenSlate%S LowerThird%S CloseSlate%S BkgdVideo%S IntroAudio%S",
          u"/Graphics/Opening Slates/Studio/Studio_Open.pgx", u"/Graphics/Lower Thirds/Studio/Studio_Name.pgx",
          u"/Graphics/Closing Slates/Studio/Studio_End.pgx", u"/Graphics/Backgrounds/Studio/Studio_Loop.mpg",
          u"/Audio/Music/Studio_Theme.wav");
    const char16_t* labels[] = {u"Opening Line 1", u"Opening Line 2", u"Your Name",
                                u"Your Title",     u"Closing Line 1", u"Closing Line 2"};
    for (int i = 0; i < 6; ++i) psetf(wizard, "CGLabel[*]%S CGText[*]%S", i, labels[i], i, u"A line of the show");
    view.SetWizardAnswers(u"\\Wizard\\Shows\\Bench50.tsh", 2);
    dialogs.AnswerMessageBox(IDNO);
    ok = true;
  }
  ~WizardStudio() {
    if (controller) controller->Release();
    SetDirectorTraceStream(nullptr);
    if (null) std::fclose(null);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // The template: the items in turn, one a second.
  bool WriteTemplate(const fs::path& path) {
    HeadlessShowHost host(controller->ApplicationFolder());
    host.SetContentFolder(controller->ContentFolder());
    CQBShow show(&host);
    const std::u16string wide = Utf8ToUtf16(path.string());
    if (FAILED(show.Load(wide))) return false;
    HeadlessEditorHost editorHost(&host, &show);
    editorHost.defaultEffect = u"\\Effects\\Cut.tfx";
    CQBEditor editor(&editorHost);
    for (int i = 0; i < kActions; ++i) {
      const TemplateItem& item = kItems[i % std::size(kItems)];
      const std::string file = item.file;
      const fs::path full = file.rfind("Bin/", 0) == 0 ? root / file : root / "Content" / file;
      std::unique_ptr<CQBAction> action;
      if (FAILED(editor.CreateActionFromFile(Utf8ToUtf16(full.string()), static_cast<float>(i), -1, &action)) ||
          !action) {
        std::fprintf(stderr, "cannot place %s\n", full.c_str());
        return false;
      }
      if (IQBPropertySet* set = action->GetPropertySet()) {
        psetf(set, "ActType%i", item.actType);
        set->Release();
      }
      show.Actions().Add(std::move(action));
    }
    show.RecalculateTimes(0, -1);
    show.SetModified();
    return SUCCEEDED(show.Save(&wide));
  }

  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* controller = nullptr;
  FILE* null = nullptr;
  fs::path root;
  bool ok = false;
};

WizardStudio& Studio() {
  static WizardStudio* studio = new WizardStudio;
  return *studio;
}

void FinishToShowPresented(benchmark::State& state) {
  WizardStudio& s = Studio();
  if (!s.ok) {
    state.SkipWithError("the shipped wizard files are not built or the controller did not start");
    return;
  }
  int64_t actions = 0;
  for (auto _ : state) {
    s.dialogs.AnswerMessageBox(IDNO);  // the previous new show is not saved
    if (FAILED(s.controller->Producer()->NewProject(true))) {
      state.SkipWithError("the new show was not made");
      return;
    }
    CQBShow* show = s.controller->Show();
    actions = show ? show->Actions().Count() : 0;
  }
  state.counters["actions"] = static_cast<double>(actions);
}
BENCHMARK(FinishToShowPresented)->Name("WizardFinishToShowPresented50Actions/ours")->Unit(benchmark::kMillisecond);

}  // namespace
