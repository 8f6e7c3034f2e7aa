// plvtool ui shot coach|htmlbox|tip|help OUT.png [OPTIONS] [STEP...]: the
// shell's service windows on their own, driven by steps.
//   Steps of every window: click:ID (a button click), wait:MS, shot:FILE,
//   set:KEY=VALUE and setting:KEY (the Application settings, KEY with its
//   type suffix such as CURRENTTIPNDX%i), close.
//   coach    the coach pane (15074) with its page, on the virtual clock;
//            extra steps queue:N and advance:MS. Prints "page NAME" at the end.
//   htmlbox  --resource NAME and --button TEXT (up to three); prints
//            "answer ID code C" once the box has ended.
//   tip      --tips FILE.xml (else the Bin folder's); prints tip N "TEXT"
//            after opening and after each step; the settings are saved.
//   help     opens the help page: prints "exec xdg-open PATH" (no picture).
// OUT.png is written when the steps are done (before the window ends).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/HtmlHelp.h"
#include "platform/ui/HtmlPane.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/ShellApi.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/ui/UserInput.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/shell/Coach.h"
#include "studio/shell/CoachPane.h"
#include "studio/shell/HtmlMessageBox.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/TipOfTheDay.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

// Shows one of the shell's service windows without the studio's main frame, plays steps against it
// and takes its picture. UiShotWindow sorts the arguments into a WindowRun, opens the environment
// and calls the function for the window. The coach pane is driven directly; the HTML box and the
// tip are modal, so their steps run in a dialog hook that finds the run through gRun. Help takes
// no picture and prints the command that would be started. Steps common to the windows go through
// WindowRun::Common, and the run's destructor saves the settings and takes the environment down.
std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (char c : Utf16ToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

// The language pack and the environment's folders and settings, as the program has them.
struct WindowRun {
  HMODULE pack = nullptr;
  std::vector<std::string> steps;
  std::string out;
  bool shotFailed = false;

  // On false the caller gives up, and the destructor copes with whichever part was reached.
  bool Open() {
    if (!InitUiApplication()) return false;
    if (const char* path = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(path);
    // The default pack is used when the variable is unset and also when the file it names cannot
    // be loaded.
    if (!pack) pack = LoadLibraryW(u"Plovora30en_US.pack");
    if (!pack) return false;
    SetResourceModule(pack);
    AppModule().SetResourceInstance(pack);
    AppEnvironment* env = AppEnvironment::Get();
    env->Init();
    env->settings = new CQBAppProps();
    env->settings->Load(env->GetAppSettingsPath());
    return true;
  }
  // Runs on the failure paths of UiShotWindow too, hence the checks for settings and pack. Saving
  // has to come before Destroy, because both the settings and their path come from the
  // environment. What a set: step changed is therefore still there in the next run.
  ~WindowRun() {
    if (AppEnvironment* env = AppEnvironment::Get(); env->settings) env->settings->SaveToFile(env->GetAppSettingsPath());
    AppEnvironment::Destroy();
    if (pack) FreeLibrary(pack);
  }

  // A common step; false when it is none of them.
  bool Common(HWND window, const std::string& step) {
    // Without a colon, kind is the whole step and value is empty.
    const size_t colon = step.find(':');
    const std::string kind = step.substr(0, colon), value = colon == std::string::npos ? "" : step.substr(colon + 1);
    uint64_t n = 0;
    // A number that does not parse fails this test and matches no later branch, so click:abc ends
    // as an unknown step.
    if (kind == "click" && ParseUnsigned(value, &n)) {
      HWND control = GetDlgItem(window, static_cast<int>(n));
      // A missing or hidden button is reported in the output, but the step still counts as handled
      // and the run goes on.
      if (!control || !IsWindowVisible(control)) {
        std::printf("step %s: no such button\n", step.c_str());
      } else {
        // Through the input path, as a user's click (check boxes change their state).
        RECT r{};
        // A client rectangle starts at 0,0, so half of right and bottom is the middle: a 75 by 23
        // button is hit at 37,11.
        GetClientRect(control, &r);
        SendUserMouse(control, WM_LBUTTONDOWN, r.right / 2, r.bottom / 2);
        SendUserMouse(control, WM_LBUTTONUP, r.right / 2, r.bottom / 2);
      }
    } else if (kind == "wait" && ParseUnsigned(value, &n)) {
      PumpMessagesFor(static_cast<int>(n));
    } else if (kind == "shot") {
      // Gives pending painting time to finish before the capture.
      PumpMessagesFor(30);
      if (!SaveWindowShot(window, value)) shotFailed = true;
    } else if (kind == "set") {
      // Splits at the first equals sign, so the value may contain more of them:
      // set:CURRENTTIPNDX%i=3 stores 3 under CURRENTTIPNDX%i. Without an equals sign nothing is
      // stored.
      const size_t eq = value.find('=');
      IQBPropertySet* app = AppEnvironment::Get()->settings->GetApplicationSet();
      if (eq != std::string::npos && app) SetOne(app, value.substr(0, eq), value.substr(eq + 1));
    } else if (kind == "setting") {
      IQBPropertySet* app = AppEnvironment::Get()->settings->GetApplicationSet();
      std::printf("setting %s %s\n", value.c_str(), app ? GetOne(app, value).c_str() : "none");
    } else if (step == "close") {
      SendMessageW(window, WM_CLOSE, 0, 0);
    } else {
      return false;
    }
    std::fflush(stdout);
    return true;
  }

  // The suffix of the key picks the type, and the whole key serves as the format for psetf.
  // Suffixes other than %i and %S store nothing, and %i text that is not a number is stored as 0.
  static void SetOne(IQBPropertySet* set, const std::string& key, const std::string& value) {
    if (key.size() > 2 && key.compare(key.size() - 2, 2, "%i") == 0) psetf(set, key.c_str(), std::atoi(value.c_str()));
    else if (key.size() > 2 && key.compare(key.size() - 2, 2, "%S") == 0) psetf(set, key.c_str(), Utf8ToUtf16(value));
  }
  // Numbers are printed bare and texts quoted, so a stored text "none" can be told from the bare
  // none of a value that cannot be read.
  static std::string GetOne(IQBPropertySet* set, const std::string& key) {
    if (key.size() > 2 && key.compare(key.size() - 2, 2, "%i") == 0) {
      int32_t v = 0;
      return SUCCEEDED(pgetf(set, key.c_str(), &v)) ? std::to_string(v) : "none";
    }
    std::u16string text;
    return SUCCEEDED(pgetf(set, key.c_str(), &text)) ? Quote(text) : "none";
  }

  // Prints the picture's size on success; a failure is remembered in shotFailed and becomes the
  // exit code when the window is done.
  void WriteOut(HWND window) {
    PumpMessagesFor(50);
    uint32_t w = 0, h = 0;
    if (!SaveWindowShot(window, out, &w, &h)) shotFailed = true;
    else std::printf("%s: %ux%u\n", out.c_str(), w, h);
  }
};

// The dialog hooks receive a window and an id and nothing else, so they reach the run through this
// pointer. UiShotWindow sets it around the call for the window.
WindowRun* gRun = nullptr;

int ShotCoach(WindowRun& run) {
  // The clock goes in before the pane is created, so that the coach's waits are counted on it from
  // the start; time then moves by advance: steps alone.
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"PlvtoolCoachHost";
  // Win32 takes a system colour plus one as a class brush; the one keeps colour 0 apart from a
  // null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
  RegisterClassW(&wc);
  HWND host = CreateWindowExW(0, wc.lpszClassName, u"Coach", WS_POPUP | WS_VISIBLE, 0, 0, 700, 120, nullptr, nullptr,
                              nullptr, nullptr);
  HWND pane = QBCOACH::CreateCoachPane(host);
  if (!pane) return Fail("ui shot coach: dialog 15074 could not be made");
  MoveWindow(pane, 0, 0, 700, 120, TRUE);
  ShowWindow(pane, SW_SHOW);
  QBCOACH::CQBCoach* coach = QBCOACH::GetCoach();
  // Waits until the coach has made the given number of passes and is waiting on the clock again.
  // Advancing earlier could move the time while a pass is still at work. The ten-second limit uses
  // the real clock, since the virtual one stands still here; when it runs out, the run simply goes
  // on.
  auto waitPass = [coach](uint64_t passes) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit &&
           !(coach->Steps() >= passes && GetPendingTimedWaitCount() >= 1))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  // The coach makes its first pass without an advance, so the count starts at 1 and grows by one
  // with each clock step.
  uint64_t passes = 1;
  waitPass(passes);
  for (const std::string& step : run.steps) {
    uint64_t n = 0;
    if (step.rfind("queue:", 0) == 0 && ParseUnsigned(step.substr(6), &n)) {
      coach->ShowStandardMessage(static_cast<int32_t>(n));
    } else if (step.rfind("advance:", 0) == 0 && ParseUnsigned(step.substr(8), &n)) {
      // Moves in whole coach steps and drops the rest: if a step were 100 ms, advance:250 would
      // make two passes and leave 50 ms out. Waiting after each step keeps several steps from
      // merging into one pass.
      for (uint64_t ms = 0; ms + QBCOACH::kCoachStepMs <= n; ms += QBCOACH::kCoachStepMs) {
        clock.AdvanceMs(QBCOACH::kCoachStepMs);
        waitPass(++passes);
        PumpMessagesFor(1);
      }
    } else if (!run.Common(pane, step)) {
      return Fail("ui shot coach: unknown step " + step);
    }
    PumpMessagesFor(5);
  }
  // The picture and the page name need the live pane, so both come before the host is destroyed.
  // The coach is released last, while the virtual clock is still in place.
  run.WriteOut(pane);
  std::printf("page %s\n", Utf16ToUtf8(QBCOACH::CoachPanePage(pane)).c_str());
  DestroyWindow(host);
  QBCOACH::ReleaseGlobalCoach();
  return run.shotFailed ? Fail("ui shot coach: cannot write the picture") : 0;
}

// Dialogs other than the HTML box are cancelled. Visibility tells whether the box has ended: once
// it is hidden, the remaining steps are dropped.
std::optional<int> RunBoxSteps(HWND dialog, int id) {
  if (id != shell::kHtmlBoxId) return IDCANCEL;
  PumpMessagesFor(50);
  for (const std::string& step : gRun->steps) {
    if (!IsWindowVisible(dialog)) break;
    // An unknown step is printed and skipped here, whereas the coach fails on it.
    if (!gRun->Common(dialog, step)) std::printf("step %s: unknown\n", step.c_str());
    PumpMessagesFor(10);
  }
  // Still open after the last step: the picture is written now, replacing one taken before a click
  // that did not end the box, and the box is closed so that DoModal can return.
  if (IsWindowVisible(dialog)) {
    gRun->WriteOut(dialog);
    SendMessageW(dialog, WM_CLOSE, 0, 0);
  }
  return std::nullopt;
}

// The property set works both ways: it carries the page and the button texts in, and the box's
// return code out.
int ShotHtmlBox(WindowRun& run, const std::string& resource, const std::vector<std::string>& buttons) {
  IQBPropertySet* set = nullptr;
  if (FAILED(CreateRegisteredPropertySet(&set)) || !set) return Fail("ui shot htmlbox: no property set");
  for (size_t i = 0; i < buttons.size(); ++i)
    psetf(set, ("HtmlWndButtonString[" + std::to_string(i) + "]%S").c_str(), Utf8ToUtf16(buttons[i]));
  psetf(set, "HtmlWndResource%S", Utf8ToUtf16(resource));
  // The picture is taken before the box ends, whichever step ends it.
  bool wrote = false;
  std::vector<std::string> steps;
  for (const std::string& s : run.steps) {
    // A click or a close may end the box, so a shot goes in before the first of them: wait:100
    // click:1 becomes wait:100, shot:OUT.png, click:1.
    if (!wrote && (s.rfind("click:", 0) == 0 || s == "close")) {
      steps.push_back("shot:" + run.out);
      wrote = true;
    }
    steps.push_back(s);
  }
  // RunBoxSteps reads the steps through gRun, which points to this same run, so the new list must
  // be in place before DoModal.
  run.steps = steps;
  plvui::SetModalDialogHook(&RunBoxSteps);
  INT_PTR id = 0;
  {
    shell::CHTMLWndMsgBox box(set, nullptr);
    id = box.DoModal(nullptr);
  }
  plvui::SetModalDialogHook(nullptr);
  // Stays -1 when the set holds no return code.
  int32_t code = -1;
  pgetf(set, "HtmlWndReturnCode%i", &code);
  set->Release();
  std::printf("answer %d code %d\n", static_cast<int>(id), code);
  return run.shotFailed ? Fail("ui shot htmlbox: cannot write the picture") : 0;
}

// Valid while ShotTip has its dialog open; PrintTip and the hook rely on that.
shell::CQBTipOfTheDay* gTip = nullptr;

void PrintTip() {
  std::printf("tip %d %s\n", gTip->Index(), Quote(gTip->Text()).c_str());
  std::fflush(stdout);
}

// Prints the tip once on opening and again after each step, even the one that closed the dialog,
// which works because the tip object lives in ShotTip until DoModal has returned.
std::optional<int> RunTipSteps(HWND dialog, int id) {
  if (id != shell::kTipDialogId) return IDCANCEL;
  PumpMessagesFor(50);
  PrintTip();
  bool wrote = false;
  for (const std::string& step : gRun->steps) {
    if (!IsWindowVisible(dialog)) break;
    // Buttons 1 and 2 are IDOK and IDCANCEL, which may end the dialog, so the picture is taken
    // before the first of these steps. wrote keeps it from being taken again at the end.
    if (!wrote && (step == "click:1" || step == "click:2" || step == "close")) {
      gRun->WriteOut(dialog);
      wrote = true;
    }
    if (!gRun->Common(dialog, step)) std::printf("step %s: unknown\n", step.c_str());
    PumpMessagesFor(10);
    PrintTip();
  }
  if (IsWindowVisible(dialog)) {
    if (!wrote) gRun->WriteOut(dialog);
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  }
  return std::nullopt;
}

int ShotTip(WindowRun& run, const std::string& tips) {
  IQBPropertySet* app = AppEnvironment::Get()->settings->GetApplicationSet();
  shell::CQBTipOfTheDay tip(app);
  if (app) app->Release();
  // Has to come before DoModal, as the first tip is printed as soon as the dialog opens.
  if (!tips.empty()) tip.SetTipsFile(tips);
  gTip = &tip;
  plvui::SetModalDialogHook(&RunTipSteps);
  const INT_PTR id = tip.DoModal(nullptr);
  plvui::SetModalDialogHook(nullptr);
  gTip = nullptr;
  std::printf("ended %d\n", static_cast<int>(id));
  return run.shotFailed ? Fail("ui shot tip: cannot write the picture") : 0;
}

int ShotHelp() {
  // Stands in for the real program starter, so no browser opens. Returning true reports the start
  // as successful to the help code.
  plvui::SetProgramStarterForTesting([](const std::vector<std::string>& argv, const std::string&) {
    std::string line = "exec";
    for (const std::string& a : argv) line += " " + a;
    std::printf("%s\n", line.c_str());
    return true;
  });
  AppEnvironment* env = AppEnvironment::Get();
  // Without folders the prefix is empty and the path is just the text of string 15086.
  const std::u16string program = env->folders ? std::u16string(env->folders->Get(0).GetString()) : u"";
  HtmlHelpW(GetDesktopWindow(), (program + shell::LoadShellText(15086)).c_str(), HH_DISPLAY_TOPIC, 0);
  plvui::SetProgramStarterForTesting(nullptr);
  return 0;
}

// Options are taken for whichever window is named, but each is used by one of them. The first
// plain word is OUT.png; the rest, unknown options included, become steps and are judged when they
// are played. The argument checks come before Open, so a wrong call does not load the pack.
int UiShotWindow(const std::string& name, const Args& args) {
  WindowRun run;
  std::string resource, tips;
  std::vector<std::string> buttons;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--resource" && i + 1 < args.size()) resource = args[++i];
    else if (a == "--button" && i + 1 < args.size()) buttons.push_back(args[++i]);
    else if (a == "--tips" && i + 1 < args.size()) tips = args[++i];
    else if (run.out.empty() && a.rfind("--", 0) != 0) run.out = a;
    else run.steps.push_back(a);
  }
  if (run.out.empty()) return Fail("usage: plvtool ui shot " + name + " OUT.png [OPTIONS] [STEP...]");
  if (buttons.size() > 3) return Fail("ui shot htmlbox: at most three --button");
  if (!run.Open()) return Fail("ui shot " + name + ": the window layer or the language pack is missing");
  gRun = &run;
  int code = 0;
  if (name == "coach") code = ShotCoach(run);
  else if (name == "htmlbox") code = ShotHtmlBox(run, resource, buttons);
  else if (name == "tip") code = ShotTip(run, tips);
  else code = ShotHelp();
  gRun = nullptr;
  std::fflush(stdout);
  return code;
}

// A command function receives nothing but its arguments, so these four bind the window's name.
int UiShotCoach(const Args& args) { return UiShotWindow("coach", args); }
int UiShotHtmlBox(const Args& args) { return UiShotWindow("htmlbox", args); }
int UiShotTip(const Args& args) { return UiShotWindow("tip", args); }
int UiShotHelp(const Args& args) { return UiShotWindow("help", args); }

PLV_COMMAND("ui shot coach", "OUT.png [STEP...] (queue:N advance:MS click:ID wait:MS shot:FILE set:K=V setting:K)",
            UiShotCoach);
PLV_COMMAND("ui shot htmlbox", "OUT.png --resource NAME [--button TEXT]... [STEP...]", UiShotHtmlBox);
PLV_COMMAND("ui shot tip", "OUT.png [--tips FILE.xml] [STEP...]", UiShotTip);
PLV_COMMAND("ui shot help", "OUT.png", UiShotHelp);

}  // namespace
}  // namespace plvtool
