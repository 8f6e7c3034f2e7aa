// plvtool prompter import: a presentation imported into an opened show the
// way a drop on the tile column imports it: the teleprompter window over the
// headless studio's controller.
//   prompter import SHOW.tsh DECK --at X,Y [--cancel-after N] [--save OUT.tsh] [--progress-shot FILE.png]
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ui/UserMessaging.h"
#include "platform/ui/UserWindows.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Undo.h"
#include "studio/prompter/PresentationImport.h"
#include "studio/prompter/TeleprompterWindow.h"
#include "studio/show/Action.h"
#include "studio/show/Show.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/PrompterStage.h"
#include "tools/plvtool/QuietStdout.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

using namespace Quelbrook;

constexpr const char* kUsage =
    "SHOW.tsh DECK --at X,Y [--cancel-after N] [--save OUT.tsh] [--progress-shot FILE.png]";

// Falls back to the path as given when it cannot be made absolute, leaving the later open or save
// to report the problem.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// The bare word none marks an empty text, so it can't be confused with a text that reads "none",
// which is printed in quotes.
std::string Quoted(const std::u16string& text) {
  return text.empty() ? "none" : "\"" + prompter::Escape(text) + "\"";
}

// Prints what the import reports as it goes, and also acts on it by taking the progress picture
// and cancelling. The importer holds a plain pointer to this object, so it has to outlive its
// registration.
class ImportLines : public PresentationImportObserver {
 public:
  // Negative means never cancel; 0 is a valid index to cancel at.
  int64_t cancelAfter = -1;
  std::string shot;
  bool shotTaken = false;
  int32_t slides = 0;

  void OnSlide(int32_t index, const std::u16string& effect, int32_t code, int32_t speed, float y) override {
    std::printf("slide %d effect %s code %d speed %d y %g\n", index, Utf16ToUtf8(effect).c_str(), code, speed,
                static_cast<double>(y));
    // Keeps the last index reported, not a count; the closing "imported" line prints it, or 0 if
    // no slide came.
    slides = index;
  }
  void OnAction(int32_t index, CQBAction* action, const std::u16string& keywords, const std::u16string& sound,
                const std::u16string& picture) override {
    if (!action) {
      std::printf("slide %d no action\n", index);
      return;
    }
    std::printf("action %d keywords \"%s\" sound %s picture %s\n", index, prompter::Escape(keywords).c_str(),
                Quoted(sound).c_str(), Quoted(picture).c_str());
  }
  // The picture is taken before the cancel is posted, so both can happen at the same index. A
  // failed shot leaves shotTaken false and is tried again at the next progress call. The cancel is
  // posted rather than sent, so the dialog handles it after this callback has returned.
  void OnProgress(HWND dialog, int32_t index) override {
    if (!shot.empty() && !shotTaken && dialog) shotTaken = SaveWindowShot(dialog, shot);
    if (cancelAfter >= 0 && index == cancelAfter && dialog) PostMessageW(dialog, WM_COMMAND, 1, 0);
  }
  void OnNote(const std::u16string& text) override { std::printf("note %s\n", Utf16ToUtf8(text).c_str()); }
};

// Opens the show in a headless studio, puts a teleprompter window over its controller and imports
// the deck at the given point. Exit code 0 means the import call succeeded, even if it was
// cancelled; the last line tells the two apart.
int PrompterImport(const Args& args) {
  const std::string usage = std::string("prompter import: usage: prompter import ") + kUsage;
  std::vector<std::string> paths;
  std::string save;
  double atX = 0, atY = 0;
  bool haveAt = false;
  ImportLines lines;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--at" && i + 1 < args.size()) {
      const std::string v = args[++i];
      const size_t comma = v.find(',');
      // Splits at the first comma and needs a number on both sides: 120,45.5 gives x 120 and y
      // 45.5. The haveAt flag is needed because 0,0 is a legal point and also the default.
      if (comma == std::string::npos || !ParseF64(v.substr(0, comma), &atX) || !ParseF64(v.substr(comma + 1), &atY))
        return Fail("prompter import: bad --at " + v);
      haveAt = true;
    } else if (a == "--cancel-after" && i + 1 < args.size()) {
      if (!ParseI64(args[++i], &lines.cancelAfter) || lines.cancelAfter < 0)
        return Fail("prompter import: bad --cancel-after");
    } else if (a == "--save" && i + 1 < args.size()) {
      save = args[++i];
    } else if (a == "--progress-shot" && i + 1 < args.size()) {
      lines.shot = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      // Reached by unknown options and by known ones whose value is missing, so neither is taken
      // for a path.
      return Fail(usage);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2 || !haveAt) return Fail(usage);
  IQBPropertySet* settings = NewSettings();
  SetGroupInt(settings, "Timeline", "Ripple", 0);
  Studio studio;
  HRESULT hr = studio.Start(false, 0, settings);
  if (hr == 0) hr = studio.controller->OpenShow(W(Absolute(paths[0])));
  // A successful open that leaves no show is a failure too. Messages the studio raised meanwhile
  // are printed first, since the code alone may say little.
  if (hr != 0 || !studio.controller->Show()) {
    PrintMessages(*studio.dialogs);
    return Fail("prompter import: " + paths[0] + ": " + Hex(hr));
  }
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  HWND host = prompter::MakeHostWindow(660, 480);
  CQBTPDirWnd window;
  window.SetController(studio.controller);
  if (!window.CreateTeleprompter(host, 660, 480, WS_CHILD | WS_VISIBLE | WS_VSCROLL))
    return Fail("prompter import: no teleprompter window");
  window.SetContentFolder(studio.controller->ContentFolder());
  // The observer is a local of this function, so it is withdrawn straight after the import, with
  // no return in between that could leave a dangling pointer behind.
  SetPresentationImportObserver(&lines);
  {
    hr = window.ImportPresentation(W(Absolute(paths[1])), static_cast<float>(atX), static_cast<float>(atY));
  }
  SetPresentationImportObserver(nullptr);
  std::fflush(stdout);
  // Nothing is written after a failed import. A failed save is printed, but the exit code follows
  // the import alone.
  if (!save.empty() && hr == 0) {
    const std::u16string out = W(Absolute(save));
    const HRESULT saved = studio.controller->Show()->Save(&out);
    if (saved != 0) std::printf("save error %s\n", Hex(saved).c_str());
  }
  // The teleprompter is a child of the host window and is taken down first, while its parent still
  // exists.
  window.DestroyWindow();
  DestroyWindow(host);
  if (hr != 0) {
    std::printf("import error %s\n", Hex(hr).c_str());
    return 1;
  }
  std::printf("imported %d cancelled %d\n", lines.slides, WasPresentationImportCancelled() ? 1 : 0);
  return 0;
}

PLV_COMMAND("prompter import", kUsage, PrompterImport);

}  // namespace
}  // namespace plvtool
