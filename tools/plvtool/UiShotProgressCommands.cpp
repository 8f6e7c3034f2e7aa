// plvtool ui shot progress OUT.png [--status ID] [--progress P] [--prefix]
// [--extra 0|1|2] [--finish]: the progress window of a publication in a
// given state, as a PNG picture; prints the percentage line it shows.
#include <cstdio>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/ProgressDlg.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

// The window is shot as it waits: OK is not pressed.
class ShotHost final : public IPublishHost {
 public:
  void WaitForOk(CProgressDlg*) override {}
};

// Parses the arguments, starts Qt and loads the language pack, then drives one dialog through a
// settings set that both share. Each failure up to the creation of that set returns at once; later
// ones go into code, so the release steps at the end still run.
int UiShotProgress(const Args& args) {
  const char* usage = "usage: plvtool ui shot progress OUT.png [--status ID] [--progress P] [--prefix] "
                      "[--extra 0|1|2] [--finish]";
  std::string out;
  // A negative progress, -1 unless given, means that no progress is stored and no timer step is
  // forced below. --progress 0 does both.
  int64_t status = kMsgStatusAvi, progress = -1, extra = 0;
  bool prefix = false, finish = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // True when another argument follows. The options with a value test it first, so ++i stays
    // inside args.
    const bool more = i + 1 < args.size();
    if (a == "--status" && more) {
      if (!ParseI64(args[++i], &status) || status < 1 || status > 65535) return Fail(usage);
    } else if (a == "--progress" && more) {
      if (!ParseI64(args[++i], &progress) || progress < -1000 || progress > 1000) return Fail(usage);
    } else if (a == "--extra" && more) {
      if (!ParseI64(args[++i], &extra) || extra < 0 || extra > 2) return Fail(usage);
    } else if (a == "--prefix") {
      prefix = true;
    } else if (a == "--finish") {
      finish = true;
    } else if (out.empty()) {
      // The first word that no option claims is the picture's path; a second one ends with the
      // usage text.
      out = a;
    } else {
      return Fail(usage);
    }
  }
  if (out.empty()) return Fail(usage);
  // The last argument, 0, keeps a platform already chosen in the environment. Qt reads the
  // variable as it starts, so this comes before InitUiApplication.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  HMODULE language = LoadLibraryW(u"Plovora30en_US.dll");
  if (!language) return Fail("the language pack is not there: " + GetLastResourcePackMessage());
  // Set before the dialog is created, because the window's template is looked up in the language
  // pack.
  SetResourceModule(language);
  IQBPropertySet* settings = nullptr;
  if (CreatePropertySet(&settings) || !settings) return Fail("out of memory");
  psetf(settings, "PublishType%i LaunchPlayer%i", 1, 1);
  ShotHost host;
  SetPublishHost(&host);
  int code = 0;
  {
    // The inner block ends the dialog's life before its settings are released and the language
    // module is freed.
    CProgressDlg dialog(true);
    dialog.SetSettings(settings, nullptr);
    dialog.Create(nullptr);
    if (!dialog.Window()) {
      // Stored instead of returned, so that the host, the settings and the module are still given
      // back.
      code = Fail("the progress window's template is not in the language pack");
    } else {
      dialog.SetStatus(static_cast<UINT>(status), static_cast<int32_t>(extra));
      if (prefix) dialog.SetPrefix(true, PubString(kMsgFirstPassPrefix));
      dialog.Show();
      dialog.StartTimer();
      if (progress >= 0) {
        // The value reaches the dialog through the settings, so it is stored before OnTimer.
        // Calling OnTimer directly applies it without waiting for the timer started above.
        psetf(settings, "Progress%i", static_cast<int32_t>(progress));
        dialog.OnTimer();
      }
      if (finish) dialog.WaitForOk(true);
      // Lets waiting window messages run before the texts are read and the picture is taken.
      PumpMessagesFor(100);
      std::printf("status %s\n", Utf16ToUtf8(dialog.StatusText()).c_str());
      std::printf("percent %s\n", Utf16ToUtf8(dialog.PercentText()).c_str());
      std::printf("bar %d\n", dialog.Position());
      // The text lines are already printed here, so a picture that cannot be written still leaves
      // them on the output and only changes the exit code.
      if (!SaveWindowShot(dialog.Window(), out)) code = Fail("cannot write " + out);
      dialog.Destroy();
    }
  }
  // host is a local variable, so its pointer is withdrawn before the function returns.
  SetPublishHost(nullptr);
  settings->Release();
  SetResourceModule(nullptr);
  FreeLibrary(language);
  return code;
}

}  // namespace

PLV_COMMAND("ui shot progress", "OUT.png [--status ID] [--progress P] [--prefix] [--extra 0|1|2] [--finish]",
            UiShotProgress);

}  // namespace plvtool
