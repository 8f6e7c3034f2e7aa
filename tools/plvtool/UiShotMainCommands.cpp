// plvtool ui shot main: the studio's start-up in-process with its main
// window, driven by steps through the window layer's input path.
//   ui shot main OUT.png [--screen WxH[@DPI]] [--virtual-clock] [--answer N]... [--dialog ID=N]... [--trace] [--runtime DIR] [STEP...] [-- ARG...]
// (--dialog: the answer of a modal dialog, IDCANCEL when not given; --runtime: the instance lock's folder, else one of the run's own.)
// Steps: click:ID tab:N key:NAME type:TEXT command:ID tick:N resize:DXxDY wait:MS shot:FILE close
// (type:TEXT types into the teleprompter). Probes: state rects coach engine prompter show (the file page's show). Message boxes are answered from the --answer
// list (then cancelled) and printed; OUT.png (the frame with its menu bar)
// is written before the window closes.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/present/D3dWindowSink.h"
#include "platform/resources/Resources.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ShellApi.h"
#include "platform/ui/TabControl.h"
#include "platform/ui/User.h"
#include "platform/ui/UserInput.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainFrame.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/Coach.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

struct KeyName {
  const char* name;
  UINT vk;
  char16_t typed;
};
constexpr KeyName kKeys[] = {
    {"Return", VK_RETURN, u'\r'}, {"Enter", VK_RETURN, u'\r'}, {"Space", VK_SPACE, u' '},
    {"Escape", VK_ESCAPE, 0},     {"Tab", VK_TAB, u'\t'},       {"Up", VK_UP, 0},
    {"Down", VK_DOWN, 0},         {"Left", VK_LEFT, 0},         {"Right", VK_RIGHT, 0},
    {"F1", VK_F1, 0},             {"F2", VK_F1 + 1, 0},             {"F12", VK_F12, 0},
};

bool LookUpKey(const std::string& name, UINT* vk, char16_t* typed) {
  for (const KeyName& k : kKeys) {
    if (name == k.name) {
      *vk = k.vk;
      *typed = k.typed;
      return true;
    }
  }
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
    *vk = static_cast<UINT>(name[0]);
    *typed = static_cast<char16_t>(name[0]);
    return true;
  }
  return false;
}

struct Step {
  std::string kind;
  std::string value;
};

bool ParseStep(const std::string& text, Step* out) {
  if (text == "close" || text == "state" || text == "rects" || text == "coach" || text == "engine" || text == "show" ||
      text == "prompter") {
    *out = {text, ""};
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  const std::string kind = text.substr(0, colon), value = text.substr(colon + 1);
  int64_t n = 0;
  if (kind == "click" || kind == "command") {
    if (!ParseInt(value, 1, 65535, &n)) return false;
  } else if (kind == "tab") {
    if (!ParseInt(value, 0, 4, &n)) return false;
  } else if (kind == "tick") {
    if (!ParseInt(value, 1, 100000, &n)) return false;
  } else if (kind == "wait") {
    if (!ParseInt(value, 0, 600000, &n)) return false;
  } else if (kind == "resize") {
    const size_t x = value.find('x', 1);
    int64_t a = 0, b = 0;
    if (x == std::string::npos || !ParseInt(value.substr(0, x), -4096, 4096, &a) ||
        !ParseInt(value.substr(x + 1), -4096, 4096, &b))
      return false;
  } else if (kind == "key") {
    UINT vk = 0;
    char16_t typed = 0;
    if (!LookUpKey(value, &vk, &typed)) return false;
  } else if (kind != "shot" && kind != "type") {
    return false;
  }
  *out = {kind, value};
  return true;
}

std::string Escape(const std::u16string& text) {
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// The string id of a caption among the ones the shell and the controller use.
int CaptionId(HMODULE pack, const std::u16string& caption) {
  static constexpr UINT kCaptions[] = {12326, 12877, 12792, 12006, 13402, 13890, 11016, 11017, 11042, 11057};
  for (UINT id : kCaptions) {
    WCHAR text[256] = {};
    if (pack) LoadStringW(pack, id, text, 256);
    if (text[0] && caption == text) return static_cast<int>(id);
  }
  return -1;
}

class Driver {
 public:
  Driver(std::vector<Step> steps, std::string out, VirtualClock* clock)
      : steps_(std::move(steps)), out_(std::move(out)), clock_(clock) {}

  // The virtual clock holds still while a tick step steps a performance
  // frame by frame (as plvtool perform does); otherwise it runs free.
  // Called on the clock driver's thread. The end of the show and its stop
  // sequence wait on the clock, so do window messages that take longer than
  // a frame's handling: the clock is let go for the rest of the step.
  bool HoldsClock() {
    if (!lockstep_) return false;
    CQBDirector* director = director_.load();
    const int64_t since = pumpingSince_.load();
    if ((director && director->EndArmed()) ||
        (since != 0 && SteadyNs() - since > kLongestMessagesNs))
      freed_ = true;
    return !freed_;
  }

  void Run(shell::CMainFrame& frame) {
    frame_ = &frame;
    Pump(50);
    bool closed = false;
    for (const Step& step : steps_) {
      if (step.kind == "close") {
        WriteOut();
        Close();
        closed = true;
        break;
      }
      // Exit closes the frame: its picture is taken first.
      if (step.kind == "command" && step.value == "57665" && !written_) WriteOut();
      DoStep(step);
      std::fflush(stdout);
      if (!frame.m_hWnd || !IsWindow(frame.m_hWnd)) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      WriteOut();
      Close();
    }
  }
  bool ShotFailed() const { return shotFailed_; }

 private:
  shell::CTavishView* View() const { return frame_->View(); }

  // Messages go through the loop's filters as the program's own loop sends them.
  void Pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (!PumpQueued()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
  }

  // The frame closes as from the window manager; when the save question was
  // cancelled the run ends anyway, without the engine's reset.
  void Close() {
    frame_->PostMessage(WM_CLOSE);
    Pump(50);
    if (!frame_->m_hWnd || !IsWindow(frame_->m_hWnd)) return;
    std::printf("close cancelled\n");
    std::fflush(stdout);
    DestroyWindow(frame_->m_hWnd);
  }

  void Click(HWND target, int x, int y) {
    SendUserMouse(target, WM_LBUTTONDOWN, x, y);
    SendUserMouse(target, WM_LBUTTONUP, x, y);
    Pump(30);
  }

  HWND FindControl(int id) const {
    shell::CTavishView* view = View();
    if (!view) return nullptr;
    if (HWND direct = GetDlgItem(view->m_hWnd, id)) return direct;
    struct Search {
      int id;
      HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        view->m_hWnd,
        [](HWND child, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          if (GetDlgCtrlID(child) == s->id && IsWindowVisible(child)) {
            s->found = child;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  void DoStep(const Step& step) {
    shell::CTavishView* view = View();
    int64_t n = 0;
    if (step.kind == "click") {
      ParseInt(step.value, 1, 65535, &n);
      HWND control = FindControl(static_cast<int>(n));
      if (!control) {
        std::printf("step click:%s no such control\n", step.value.c_str());
        return;
      }
      RECT r{};
      GetClientRect(control, &r);
      Click(control, r.right / 2, r.bottom / 2);
    } else if (step.kind == "tab") {
      ParseInt(step.value, 0, 4, &n);
      HWND tabs = view ? GetDlgItem(view->m_hWnd, shell::kIdcTabs) : nullptr;
      RECT item{};
      if (!tabs || !SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&item)))
        return;
      Click(tabs, (item.left + item.right) / 2, (item.top + item.bottom) / 2);
    } else if (step.kind == "key") {
      UINT vk = 0;
      char16_t typed = 0;
      LookUpKey(step.value, &vk, &typed);
      HWND target = GetFocus() ? GetFocus() : frame_->m_hWnd;
      // Queued as a keyboard gives them, so the loop's filters see them first.
      PostMessageW(target, WM_KEYDOWN, vk, 1);
      if (typed) PostMessageW(target, WM_CHAR, typed, 1);
      PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
      Pump(30);
    } else if (step.kind == "type") {
      HWND prompter = view ? view->TeleprompterWindow() : nullptr;
      if (!prompter) return;
      SetFocus(prompter);
      for (char16_t c : Utf8ToUtf16(step.value)) PostMessageW(prompter, WM_CHAR, c, 1);
      Pump(30);
    } else if (step.kind == "prompter") {
      std::printf("prompter speed %u bar %d\n", Quelbrook::TeleprompterSpeed(), view ? view->ShowPage().ScrollSpeed() : 0);
    } else if (step.kind == "engine") {
      CQBTavCtrl* controller = view ? view->Controller() : nullptr;
      CQBAvsMgr* engine = controller ? controller->EngineManager() : nullptr;
      std::printf("engine fullscreen %d\n", engine && engine->FullScreen() ? 1 : 0);
    } else if (step.kind == "command") {
      ParseInt(step.value, 1, 65535, &n);
      frame_->PostMessage(WM_COMMAND, static_cast<WPARAM>(n), 0);
      Pump(30);
    } else if (step.kind == "tick") {
      ParseInt(step.value, 1, 100000, &n);
      WaitTicks(n);
    } else if (step.kind == "resize") {
      const size_t x = step.value.find('x', 1);
      int64_t dx = 0, dy = 0;
      ParseInt(step.value.substr(0, x), -4096, 4096, &dx);
      ParseInt(step.value.substr(x + 1), -4096, 4096, &dy);
      RECT r{};
      GetWindowRect(frame_->m_hWnd, &r);
      SetWindowPos(frame_->m_hWnd, nullptr, 0, 0, r.right - r.left + static_cast<int>(dx),
                   r.bottom - r.top + static_cast<int>(dy), SWP_NOMOVE | SWP_NOZORDER);
      Pump(50);
    } else if (step.kind == "wait") {
      ParseInt(step.value, 0, 600000, &n);
      Pump(static_cast<int>(n));
    } else if (step.kind == "shot") {
      Pump(30);
      if (!SaveWindowShot(frame_->m_hWnd, step.value)) shotFailed_ = true;
    } else if (step.kind == "state") {
      PrintState();
    } else if (step.kind == "show") {
      std::printf("show \"%s\"\n", view ? Utf16ToUtf8(view->FilePage().FileName()).c_str() : "");
    } else if (step.kind == "rects") {
      PrintRects();
    } else if (step.kind == "coach") {
      std::string line = "coach";
      for (int32_t m : QBCOACH::GetCoach()->TakeRequested())
        line += m == QBCOACH::kCoachBlankPage ? std::string(" blank") : std::string(1, ' ').append(std::to_string(m));
      std::printf("%s\n", line.c_str());
    }
  }

  static int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // One pass over the queued messages, as Pump does.
  void PumpOnce() {
    pumpingSince_ = SteadyNs();
    PumpQueued();
    pumpingSince_ = 0;
  }

  // The queued messages; false when the quit message came (it is queued again).
  static bool PumpQueued() {
    CMessageLoop* loop = AppModule().GetMessageLoop();
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      if (loop && loop->PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return true;
  }

  void WaitTicks(int64_t n) {
    shell::CTavishView* view = View();
    if (!view) return;
    const int64_t target = view->FrameTicks() + n;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    CQBTavCtrl* controller = view->Controller();
    CQBAvsMgr* engine = controller ? controller->EngineManager() : nullptr;
    CQBDirector* director = controller ? controller->Director() : nullptr;
    director_ = director;
    freed_ = false;
    int64_t lastTick = -1;
    while (view->FrameTicks() < target && std::chrono::steady_clock::now() < limit) {
      // A performance on the virtual clock: one engine frame at a time, once
      // the draw thread waits for it and the director thread sleeps, with
      // the window's messages handled in between.
      // The end of the show and its stop sequence wait on the clock: it runs free.
      lockstep_ = clock_ && engine && director && engine->RenderRequested() && !freed_;
      if (!lockstep_) {
        Pump(2);
        continue;
      }
      const int64_t waiting = engine->WaitingForTick();
      const int64_t now = clock_->Now();
      const int64_t since = director->ThreadSleepingSince();
      const bool directorIdle = !director->ThreadRunning() ||
                                (since >= 0 && (since == now || since + CQBDirector::kTickPeriodMs * 10000 > now));
      if (waiting < 0 || waiting == lastTick || !directorIdle) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        continue;
      }
      lastTick = waiting;
      PumpOnce();
      clock_->Advance(engine->TickPeriod());
    }
    lockstep_ = false;
    director_ = nullptr;
    if (view->FrameTicks() < target) std::printf("step tick:%lld timed out\n", static_cast<long long>(n));
  }

  void PrintState() {
    shell::CTavishView* view = View();
    if (!view) return;
    const shell::ViewState s = view->State();
    std::printf("state editing %d show-mode %d performing %d reviewing %d fullscreen %d tab %d page %d action-page %d "
                "setup-page %d\n",
                s.editing, s.showMode, s.performing, s.reviewing, s.fullScreen, s.tab, s.page, s.actionPage,
                s.setupPage);
  }

  static void PrintRect(const char* name, const RECT& r) {
    std::printf("rect %s %d %d %d %d\n", name, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }

  void PrintRects() {
    shell::CTavishView* view = View();
    if (!view) return;
    RECT frame{};
    GetWindowRect(frame_->m_hWnd, &frame);
    PrintRect("frame", frame);
    HWND v = view->m_hWnd;
    auto inView = [v](HWND w) {
      RECT r{};
      if (!w) return r;
      GetWindowRect(w, &r);
      MapWindowPoints(nullptr, v, reinterpret_cast<POINT*>(&r), 2);
      return r;
    };
    RECT client{};
    GetClientRect(v, &client);
    PrintRect("view", client);
    PrintRect("12127", inView(GetDlgItem(v, shell::kIdcPreview)));
    PrintRect("preview-frame", inView(view->PreviewFrame()));
    PrintRect("12124", inView(GetDlgItem(v, shell::kIdcTabs)));
    PrintRect("12140", inView(GetDlgItem(v, shell::kIdcArea)));
    PrintRect("teleprompter", inView(view->TeleprompterWindow()));
    PrintRect("browser", inView(view->FileBrowser()));
    PrintRect("coach", IsWindowVisible(view->CoachPane()) ? inView(view->CoachPane()) : RECT{});
    for (int id : {shell::kIdcRehearse, shell::kIdcRecord, shell::kIdcReview, shell::kIdcPublish, shell::kIdcStop})
      PrintRect(std::to_string(id).c_str(), inView(GetDlgItem(v, id)));
    RECT bar{};
    if (view->SplitterBarRect(&bar)) {
      MapWindowPoints(view->SplitterWindow(), v, reinterpret_cast<POINT*>(&bar), 2);
    }
    PrintRect("splitter-bar", bar);
  }

  void WriteOut() {
    Pump(30);
    if (!SaveWindowShot(frame_->m_hWnd, out_)) shotFailed_ = true;
    written_ = true;
  }

  std::vector<Step> steps_;
  std::string out_;
  VirtualClock* clock_;
  std::atomic<bool> lockstep_{false};
  std::atomic<CQBDirector*> director_{nullptr};
  std::atomic<bool> freed_{false};
  std::atomic<int64_t> pumpingSince_{0};
  static constexpr int64_t kLongestMessagesNs = 2000000000;
  shell::CMainFrame* frame_ = nullptr;
  bool shotFailed_ = false;
  bool written_ = false;
};

// XDG_RUNTIME_DIR for one run: the given folder, else a new one removed at the end.
class PrivateRuntime {
 public:
  explicit PrivateRuntime(const std::string& given) {
    if (!given.empty()) {
      setenv("XDG_RUNTIME_DIR", given.c_str(), 1);
      return;
    }
    char folder[] = "/tmp/plvtool-run-XXXXXX";
    if (mkdtemp(folder)) {
      made_ = folder;
      setenv("XDG_RUNTIME_DIR", folder, 1);
    }
  }
  ~PrivateRuntime() {
    std::error_code ec;
    if (!made_.empty()) std::filesystem::remove_all(made_, ec);
  }

 private:
  std::string made_;
};

// Modal dialogs (message boxes apart) are answered so that a run never waits:
// IDCANCEL unless --dialog ID=N names the answer.
std::map<int, int> gDialogAnswers;

std::optional<int> AnswerDialog(HWND, int id) {
  const auto found = gDialogAnswers.find(id);
  const int answer = found == gDialogAnswers.end() ? IDCANCEL : found->second;
  std::printf("dialog %d -> %d\n", id, answer);
  std::fflush(stdout);
  return answer;
}

plvui::ScreenMetrics gScreen;

// The start-up checks and the settings' defaults see the same screen.
plv::sysinfo::DisplayFacts ScreenFacts() {
  plv::sysinfo::DisplayFacts facts;
  facts.width = gScreen.width;
  facts.height = gScreen.height;
  facts.dpi = gScreen.dpi;
  return facts;
}

int UiShotMain(const Args& args) {
  const char* usage =
      "usage: plvtool ui shot main OUT.png [--screen WxH[@DPI]] [--virtual-clock] [--answer N]... [--trace] "
      "[STEP...] [-- ARG...]";
  std::string out;
  plvui::ScreenMetrics screen;
  bool screenGiven = false, virtualClock = false, trace = false;
  std::string runtime;
  std::vector<int> answers;
  std::vector<Step> steps;
  shell::StudioOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      for (size_t j = i + 1; j < args.size(); ++j) options.args.push_back(Utf8ToUtf16(args[j]));
      break;
    }
    if (a == "--screen" && i + 1 < args.size()) {
      if (!plvui::ParseScreenMetrics(args[++i].c_str(), &screen)) return Fail("ui shot main: bad --screen");
      screenGiven = true;
    } else if (a == "--virtual-clock") {
      virtualClock = true;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--dialog" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      const size_t eq = v.find('=');
      int64_t id = 0, answer = 0;
      if (eq == std::string::npos || !ParseInt(v.substr(0, eq), 1, 65535, &id) ||
          !ParseInt(v.substr(eq + 1), 0, 65535, &answer))
        return Fail("ui shot main: --dialog takes ID=N");
      gDialogAnswers[static_cast<int>(id)] = static_cast<int>(answer);
    } else if (a == "--runtime" && i + 1 < args.size()) {
      runtime = args[++i];
    } else if (a == "--answer" && i + 1 < args.size()) {
      int64_t n = 0;
      if (!ParseInt(args[++i], 1, 11, &n)) return Fail("ui shot main: --answer takes a button id 1-11");
      answers.push_back(static_cast<int>(n));
    } else if (out.empty() && a.rfind("--", 0) != 0) {
      out = a;
    } else {
      Step step;
      if (!ParseStep(a, &step)) return Fail("ui shot main: unknown step " + a);
      steps.push_back(step);
    }
  }
  if (out.empty()) return Fail(usage);
  // The instance lock and hand-over socket of this run alone, unless --runtime names the folder.
  PrivateRuntime privateRuntime(runtime);
  // As the program's main: the engine's frames go to the windows they name.
  InstallWindowPresentSink();
  setenv("PLOVORA_CARD", "sim", 0);
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Offscreen screens are small; the default is a 1280 x 1024 screen at 96 DPI.
  if (!screenGiven && !std::getenv("DISPLAY")) screen = {1280, 1024, 96}, screenGiven = true;
  if (screenGiven) {
    SetScreenMetricsForTesting(screen.width, screen.height, screen.dpi);
    gScreen = screen;
    plv::sysinfo::SetDisplayFactsProvider(&ScreenFacts);
  }
  // The captions are named by their ids from a pack of our own, which the run does not free.
  HMODULE pack = nullptr;
  if (const char* file = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(file);
  if (!pack) pack = LoadLibraryW(u"Plovora30en_US.pack");
  plvui::ScriptedDialogService dialogs;
  for (int answer : answers) dialogs.AnswerMessageBox(answer);
  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<ScopedClock> scoped;
  std::unique_ptr<ClockDriver> driver;
  if (virtualClock) {
    clock = std::make_unique<VirtualClock>(0);
    scoped = std::make_unique<ScopedClock>(clock.get());
  }
  Driver drive(steps, out, clock.get());
  if (clock) {
    driver = std::make_unique<ClockDriver>(clock.get());
    driver->SetHold([&drive] { return drive.HoldsClock(); });
    driver->Start();
  }
  if (trace)
    shell::SetShellTrace([](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
  options.onShown = [&drive](shell::CMainFrame& frame) { drive.Run(frame); };
  plvui::SetModalDialogHook(&AnswerDialog);
  // Programs and pages the run would open are printed, not started.
  plvui::SetProgramStarterForTesting([](const std::vector<std::string>& argv, const std::string&) {
    std::string line = "exec";
    for (const std::string& a : argv) line += " " + a;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
  });
  const int code = shell::RunStudio(options);
  if (driver) driver->Stop();
  plvui::SetModalDialogHook(nullptr);
  plvui::SetProgramStarterForTesting(nullptr);
  shell::SetShellTrace(nullptr);
  for (const plvui::ScriptedDialogService::Question& q : dialogs.Asked()) {
    if (q.kind != plvui::ScriptedDialogService::Kind::MessageBox) continue;
    std::printf("message caption=%d flags=0x%X text=\"%s\"\n", CaptionId(pack, q.caption), q.type, Escape(q.text).c_str());
  }
  if (pack) FreeLibrary(pack);
  if (code != 0) return 1;
  if (drive.ShotFailed()) return Fail("ui shot main: cannot write the picture");
  return 0;
}

PLV_COMMAND("ui shot main",
            "OUT.png [--screen WxH[@DPI]] [--virtual-clock] [--answer N]... [--dialog ID=N]... [--trace] [--runtime DIR] "
            "[STEP...] [-- ARG...]",
            UiShotMain);

}  // namespace
}  // namespace plvtool
