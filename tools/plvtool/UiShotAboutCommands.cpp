// plvtool ui shot about OUT.png [--script FILE] [--facts FILE] [STEP...]:
// the About box over a result set gathered as `sysconfig gather` does.
//   Steps: click:ID (click:13771 copies), ok, wait:MS, shot:FILE, and the
//   probes rtf (prints rtf "TEXT", the pane's RTF after replacement), pane
//   (prints background #RRGGBB) and clipboard (prints clipboard "TEXT").
// Texts are escaped as in gather (\n \r \t \" \\). OUT.png is written when
// the steps are done (before the box ends).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/ui/UserInput.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/shell/AboutBox.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/SysConfigFacts.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

// Runs the About box modally over gathered system facts and plays a list of steps in it. The
// command loads the language pack, sets up the application environment, gathers the property set
// and builds the dialog, then installs a modal dialog hook and enters the modal loop. The hook
// finds the run through a global pointer, performs the steps with simulated mouse input, prints
// what the probes read and saves the picture. Failures to save are only noted there and become the
// exit code after the dialog has ended.
std::string Escaped(const std::u16string& text) {
  std::string out = "\"";
  // Going byte by byte is sound here: each byte of a multi-byte UTF-8 character is 0x80 or above
  // and cannot match an escaped character.
  for (char c : Utf16ToUtf8(text)) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// What the hook needs from the command. It lives on the command's stack, and about is a borrowed
// pointer to the dialog there.
struct AboutRun {
  shell::CAboutDlg* about = nullptr;
  std::vector<std::string> steps;
  std::string out;
  bool shotFailed = false;
};
// The hook's signature has no room for context, so the run is passed this way. It is set only
// around DoModal and is null otherwise.
AboutRun* gRun = nullptr;

// Returns an empty text when the clipboard is busy or holds no Unicode text, so a probe prints ""
// in both cases.
std::u16string ClipboardText() {
  std::u16string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const WCHAR*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void Click(HWND dialog, int id, const std::string& step) {
  HWND control = GetDlgItem(dialog, id);
  // A hidden button counts as missing; the step is reported and the run goes on.
  if (!control || !IsWindowVisible(control)) {
    std::printf("step %s: no such button\n", step.c_str());
    return;
  }
  RECT r{};
  GetClientRect(control, &r);
  SendUserMouse(control, WM_LBUTTONDOWN, r.right / 2, r.bottom / 2);
  SendUserMouse(control, WM_LBUTTONUP, r.right / 2, r.bottom / 2);
}

// Any other modal dialog is answered with IDCANCEL at once, so the steps run in the About box
// alone.
std::optional<int> RunAboutSteps(HWND dialog, int id) {
  if (id != shell::kAboutDialogId) return IDCANCEL;
  PumpMessagesFor(50);
  bool wrote = false;
  // Writes OUT.png at most once, whether a closing step or the end of the list asks first.
  const auto writeOut = [&] {
    if (wrote) return;
    wrote = true;
    PumpMessagesFor(30);
    if (!SaveWindowShot(dialog, gRun->out)) gRun->shotFailed = true;
  };
  for (const std::string& step : gRun->steps) {
    if (!IsWindowVisible(dialog)) break;
    const size_t colon = step.find(':');
    // Split at the first colon only: "shot:a:b.png" gives "shot" and "a:b.png". Without a colon
    // the whole step is the kind and the value is empty.
    const std::string kind = step.substr(0, colon), value = colon == std::string::npos ? "" : step.substr(colon + 1);
    uint64_t n = 0;
    // Ids 1 and 2 are IDOK and IDCANCEL. They can end the box, so the picture has to be taken
    // before the click.
    if (step == "ok" || step == "click:1" || step == "click:2") writeOut();
    if (step == "rtf") {
      std::printf("rtf %s\n", Escaped(gRun->about->Rtf()).c_str());
    } else if (step == "pane") {
      const uint32_t c = gRun->about->Background();
      // A COLORREF keeps red in its low byte: 0x00F0E0C0 prints as #C0E0F0.
      std::printf("background #%02X%02X%02X\n", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    } else if (step == "clipboard") {
      std::printf("clipboard %s\n", Escaped(ClipboardText()).c_str());
    } else if (step == "ok") {
      Click(dialog, IDOK, step);
    } else if (kind == "click" && ParseUnsigned(value, &n)) {
      Click(dialog, static_cast<int>(n), step);
    } else if (kind == "wait" && ParseUnsigned(value, &n)) {
      PumpMessagesFor(static_cast<int>(n));
    } else if (kind == "shot") {
      PumpMessagesFor(30);
      if (!SaveWindowShot(dialog, value)) gRun->shotFailed = true;
    } else {
      std::printf("step %s: unknown\n", step.c_str());
    }
    std::fflush(stdout);
    PumpMessagesFor(10);
  }
  // A box the steps left open is pictured and then cancelled, so the modal loop ends.
  if (IsWindowVisible(dialog)) {
    writeOut();
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  }
  return std::nullopt;
}

int UiShotAbout(const Args& args) {
  SysConfigOptions options;
  std::string error;
  if (!ParseSysConfigOptions(args, &options, &error)) return Fail(error);
  AboutRun run;
  for (const std::string& a : options.rest) {
    // The first argument without a leading "--" is the picture's path; the others become steps,
    // checked only when they run.
    if (run.out.empty() && a.rfind("--", 0) != 0) run.out = a;
    else run.steps.push_back(a);
  }
  if (run.out.empty()) return Fail("usage: plvtool ui shot about OUT.png [--script FILE] [--facts FILE] [STEP...]");
  if (!InitUiApplication()) return Fail("ui shot about: the window layer is missing");
  HMODULE pack = nullptr;
  if (const char* path = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(path);
  // Also tried when the file named by the variable did not load.
  if (!pack) pack = LoadLibraryW(u"Plovora30en_US.pack");
  if (!pack) return Fail("ui shot about: the language pack is missing");
  SetResourceModule(pack);
  AppModule().SetResourceInstance(pack);
  AppEnvironment::Get()->Init();
  IQBPropertySet* set = GatherWithOptions(options, &error);
  int code = 0;
  if (!set) {
    code = Fail(error);
  } else {
    // The copy's message box is answered OK.
    plvui::ScriptedDialogService answers;
    // Answers are queued before the box opens, one for each copy step, so two copy clicks have
    // two.
    for (const std::string& s : run.steps)
      if (s == "click:13771") answers.AnswerMessageBox(IDOK);
    shell::CAboutDlg about(set);
    set->Release();
    run.about = &about;
    gRun = &run;
    plvui::SetModalDialogHook(&RunAboutSteps);
    const INT_PTR id = about.DoModal(nullptr);
    // Hook and pointer are cleared before run and about go out of scope, since both refer to these
    // locals.
    plvui::SetModalDialogHook(nullptr);
    gRun = nullptr;
    std::printf("ended %d\n", static_cast<int>(id));
    if (run.shotFailed) code = Fail("ui shot about: cannot write the picture");
  }
  // Taken down in reverse order: the environment was set up on the pack's resources, so the pack
  // is freed after it.
  AppEnvironment::Destroy();
  FreeLibrary(pack);
  std::fflush(stdout);
  return code;
}

}  // namespace

PLV_COMMAND("ui shot about", "OUT.png [--script FILE] [--facts FILE] [STEP...] (click:ID ok wait:MS shot:FILE rtf pane clipboard)",
            UiShotAbout);

}  // namespace plvtool
