/*
 * Works a running wizard sheet from a list of text steps. Load checks and stores the steps;
 * Install publishes the driver through a file-wide pointer and sets the modal hook, which calls
 * RunSteps when the wizard's template id comes up. RunSteps presses buttons and sends window
 * messages, pumps the message queue between steps and prints what it finds. AnswerBox replies to
 * message boxes from a queue that earlier answer steps have filled. The outcome stays in flags
 * that can be read after Uninstall.
 */
#include "tools/plvtool/PublishWizardDriver.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

// The hook is a plain function without a context argument, so it finds the driver here. The
// pointer does not own the driver, and one driver can be installed at a time.
PublishWizardDriver* g_driver = nullptr;

// Keeps a printed value on one line and inside its quotes. Working byte by byte is correct for
// UTF-8, since the bytes of longer characters never equal these ASCII characters.
std::string Escape(const std::u16string& text) {
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// Handles messages for at least one pass, even with 0 ms. PeekMessageW returns at once on an empty
// queue, where GetMessageW would block beyond the time limit; the short sleep avoids a busy loop.
void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
}

std::string ClassOf(HWND hwnd) {
  WCHAR name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return Utf16ToUtf8(name);
}

// ui drive's control line.
void PrintControl(HWND c) {
  const std::string raw = ClassOf(c);
  std::string cls = raw;
  // Window class names are not case-sensitive, so a lowered copy is compared while the line prints
  // the name as reported.
  for (char& ch : cls) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string line = "control " + std::to_string(GetDlgCtrlID(c)) + " class " + raw;
  line += std::string(" visible ") + (IsWindowVisible(c) ? "1" : "0");
  line += std::string(" enabled ") + (IsWindowEnabled(c) ? "1" : "0");
  // The low four style bits hold the button type, but mean something else for other classes, hence
  // the class test beside them.
  const LONG_PTR type = GetWindowLongPtrW(c, GWL_STYLE) & 0x0F;
  const bool checkable = cls == "button" && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ||
                                            type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
  line += " checked " + (checkable ? std::to_string(SendMessageW(c, BM_GETCHECK, 0, 0)) : std::string("-"));
  // Trackbar messages lie in the range that each class defines for itself, so they go to trackbars
  // alone. A dash fills the fields that do not apply, which keeps the layout of the line fixed.
  const bool slider = cls == "msctls_trackbar32";
  line += " pos " + (slider ? std::to_string(SendMessageW(c, TBM_GETPOS, 0, 0)) : std::string("-"));
  line += " range " + (slider ? std::to_string(SendMessageW(c, TBM_GETRANGEMIN, 0, 0)) + " " +
                                    std::to_string(SendMessageW(c, TBM_GETRANGEMAX, 0, 0))
                              : std::string("-"));
  const bool combo = cls == "combobox" || cls == "comboboxex32";
  line += " count " + (combo ? std::to_string(SendMessageW(c, CB_GETCOUNT, 0, 0)) : std::string("-"));
  line += " sel " + (combo ? std::to_string(SendMessageW(c, CB_GETCURSEL, 0, 0)) : std::string("-"));
  WCHAR text[1024] = {};
  GetWindowTextW(c, text, 1024);
  line += " text \"" + Escape(text) + "\"";
  std::printf("%s\n", line.c_str());
}

void PrintSheet(plvui::WizardSheet* sheet) {
  std::string list;
  const DWORD b = sheet->Buttons();
  if (b & PSWIZB_BACK) list += "back";
  if (b & PSWIZB_NEXT) list += std::string(list.empty() ? "" : ",") + "next";
  if (b & PSWIZB_FINISH) list += std::string(list.empty() ? "" : ",") + "finish";
  std::printf("sheet %d buttons %s\n", sheet->CurrentTemplateId(), list.empty() ? "-" : list.c_str());
  std::fflush(stdout);
}

std::optional<int> OnModal(HWND, int templateId) {
  if (templateId != plvui::WizardSheet::kHookTemplateId || !g_driver) return std::nullopt;
  // The steps run inside the hook, before it returns. Neither path supplies a dialog result.
  g_driver->RunSteps();
  return std::nullopt;
}

bool ParseId(const std::string& text, int* id) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number from 1 to 65535, so "12a" and "0" are refused. The upper limit
  // is what fits the low word of WM_COMMAND's wParam.
  if (text.empty() || !end || *end || v < 1 || v > 65535) return false;
  *id = static_cast<int>(v);
  return true;
}

}  // namespace

PublishWizardDriver* PublishWizardDriver::Current() { return g_driver; }

// Plain steps must match in full and valued ones by the part before the first colon, so "next:1"
// and a bare "click" are refused. Values are not checked until RunSteps. A new step needs an entry
// here and a branch there. Steps are appended, so a second call adds to the first.
bool PublishWizardDriver::Load(const std::vector<std::string>& steps, std::string* error) {
  static const char* kPlain[] = {"next", "back", "finish", "cancel", "sheet", "controls", "answer-cancel"};
  static const char* kValued[] = {"rect", "click", "type", "select", "slide", "control", "answer", "answer-file",
                                  "wait", "shot", "setting"};
  for (const std::string& step : steps) {
    bool known = false;
    for (const char* p : kPlain) known = known || step == p;
    const size_t colon = step.find(':');
    if (!known && colon != std::string::npos)
      for (const char* v : kValued) known = known || step.substr(0, colon) == v;
    if (!known) {
      *error = "unknown step " + step;
      return false;
    }
    steps_.push_back(step);
  }
  return true;
}

bool PublishWizardDriver::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<std::string> steps;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    line = line.substr(start);
    // This test follows the trimming, so an indented # line is a comment too.
    if (line.empty() || line[0] == '#') continue;
    steps.push_back(line);
  }
  return Load(steps, error);
}

// Both pointers are borrowed and have to stay valid while steps run; either may be null. An empty
// shot means that no closing picture is taken.
void PublishWizardDriver::Install(plvui::ScriptedDialogService* dialogs, IQBPropertySet* settings,
                                  const std::string& shot) {
  dialogs_ = dialogs;
  settings_ = settings;
  shot_ = shot;
  g_driver = this;
  plvui::SetModalDialogHook(OnModal);
}

void PublishWizardDriver::Uninstall() {
  plvui::SetModalDialogHook(nullptr);
  g_driver = nullptr;
}

int PublishWizardDriver::AnswerBox(UINT captionId, UINT flags, const std::u16string& text) {
  std::printf("message caption=%u flags=0x%X text=\"%s\"\n", captionId, flags, Escape(text).c_str());
  std::fflush(stdout);
  // Answers are used in the order they were queued, so an answer step must run before the step
  // that raises its box.
  if (answers_.empty()) return IDCANCEL;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void PublishWizardDriver::RunSteps() {
  plvui::WizardSheet* sheet = plvui::WizardSheet::Running();
  if (!sheet) return;
  ran_ = true;
  sheet->SetActivationHandler([sheet] { PrintSheet(sheet); });
  PrintSheet(sheet);
  Pump(20);
  // Evaluated afresh at every use, because a step can destroy or merely hide the sheet.
  auto ended = [&] { return !sheet->Window() || !IsWindow(sheet->Window()) || !IsWindowVisible(sheet->Window()); };
  bool closed = false;
  for (const std::string& step : steps_) {
    const size_t colon = step.find(':');
    const std::string kind = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    // Fetched again for each step, since next and back change the page.
    HWND page = sheet->CurrentPage();
    if (kind == "next" || kind == "back" || kind == "finish" || kind == "cancel") {
      // The picture has to be taken before the press, as the window may be gone afterwards.
      // Clearing the name prevents a second one at the end.
      if (!shot_.empty() && (kind == "finish" || kind == "cancel")) {
        if (!SaveWindowShot(sheet->Window(), shot_)) shotFailed_ = true;
        shot_.clear();
      }
      const int button = kind == "next" ? PSBTN_NEXT : kind == "back" ? PSBTN_BACK
                         : kind == "finish" ? PSBTN_FINISH : PSBTN_CANCEL;
      if (!sheet->Press(button)) {
        std::printf("step %s refused\n", kind.c_str());
      } else if (kind == "finish" || kind == "cancel") {
        finishPressed_ = kind == "finish";
        closed = true;
      }
    } else if (kind == "sheet") {
      PrintSheet(sheet);
    } else if (kind == "controls") {
      EnumChildWindows(page, [](HWND c, LPARAM) -> BOOL { PrintControl(c); return TRUE; }, 0);
    } else if (kind == "rect") {
      int id = 0;
      HWND c = ParseId(value, &id) && page ? GetDlgItem(page, id) : nullptr;
      RECT r{};
      if (c && GetWindowRect(c, &r)) {
        // Converts screen coordinates to the sheet's client area by treating the rectangle as two
        // points. Output is left, top, width and height: edges at 120 and 200 print a width of 80.
        MapWindowPoints(nullptr, sheet->Window(), reinterpret_cast<POINT*>(&r), 2);
        std::printf("rect %d %d %d %d %d\n", id, static_cast<int>(r.left), static_cast<int>(r.top),
                    static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
      } else {
        std::printf("step %s: no control\n", step.c_str());
      }
    } else if (kind == "control" || kind == "click" || kind == "type" || kind == "select" || kind == "slide") {
      // The first equals sign ends the id, so "type:1001=a=b" sets the text "a=b".
      const size_t eq = value.find('=');
      int id = 0;
      if (!ParseId(value.substr(0, eq), &id)) {
        std::printf("step %s: no control id\n", step.c_str());
        continue;
      }
      HWND c = page ? GetDlgItem(page, id) : nullptr;
      if (!c) {
        std::printf("step %s: no control %d\n", step.c_str(), id);
        continue;
      }
      const std::string rest = eq == std::string::npos ? std::string() : value.substr(eq + 1);
      if (kind == "control") {
        PrintControl(c);
      } else if (kind == "click") {
        if (IsWindowEnabled(c)) SendMessageW(c, BM_CLICK, 0, 0);
        else std::printf("step %s: control %d is disabled\n", step.c_str(), id);
      } else if (kind == "type") {
        SetWindowTextW(c, Utf8ToUtf16(rest).c_str());
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), reinterpret_cast<LPARAM>(c));
      } else if (kind == "select") {
        // CB_SETCURSEL does not notify the parent, so the page is sent the selection change by
        // hand; without it the page's handler would not run.
        SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(std::atoi(rest.c_str())), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
      } else {
        // TBM_SETPOS sends no scroll message either. The one sent here carries no position, so a
        // handler has to ask the slider for it.
        SendMessageW(c, TBM_SETPOS, TRUE, std::atoi(rest.c_str()));
        SendMessageW(page, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(c));
      }
    } else if (kind == "answer") {
      answers_.push_back(std::atoi(value.c_str()));
    } else if (kind == "answer-file") {
      if (dialogs_) dialogs_->AnswerFile(Utf8ToUtf16(value));
    } else if (kind == "answer-cancel") {
      if (dialogs_) dialogs_->AnswerCancel(plvui::ScriptedDialogService::Kind::SaveFile);
    } else if (kind == "wait") {
      Pump(std::atoi(value.c_str()));
    } else if (kind == "shot") {
      if (!SaveWindowShot(sheet->Window(), value)) shotFailed_ = true;
    } else if (kind == "setting") {
      std::string out = "-";
      int32_t type = 0;
      uint32_t length = 0;
      const QBAtom atom = AtomFromName(value.c_str());
      // The first call has no buffer and obtains the length; the second reads the value. The two
      // spare zero bytes leave room for a UTF-16 terminator.
      if (settings_ && settings_->GetProp(&type, 0, atom, nullptr, &length) == 0) {
        std::vector<uint8_t> bytes(length + 2, 0);
        uint32_t size = length;
        settings_->GetProp(&type, 0, atom, bytes.data(), &size);
        if (type == QBATOM_WCSTRING) {
          std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), size / 2);
          if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
          out = "\"" + Escape(text) + "\"";
        } else if (size == 4 || size == 1 || size == 8) {
          int64_t v = 0;
          std::memcpy(&v, bytes.data(), size);
          // Four-byte values are sign-extended, so FF FF FF FF prints as -1 and not 4294967295.
          // One-byte values stay in 0 to 255.
          if (size == 4) v = static_cast<int32_t>(v);
          out = std::to_string(v);
        }
      }
      std::printf("setting %s %s\n", value.c_str(), out.c_str());
    }
    std::fflush(stdout);
    // Lets messages that the step posted take effect before the test for a closed sheet.
    Pump(10);
    if (ended()) break;
  }
  if (!shot_.empty() && !ended()) {
    if (!SaveWindowShot(sheet->Window(), shot_)) shotFailed_ = true;
    shot_.clear();
  }
  // A script that ran out, or whose finish was refused, leaves the sheet open, so it is cancelled
  // here.
  if (!closed && !ended()) sheet->Press(PSBTN_CANCEL);
  // Pressing Finish is not enough: the sheet must also have closed.
  finished_ = finishPressed_ && ended();
  sheet->SetActivationHandler(nullptr);
  std::printf("wizard %s\n", finished_ ? "finished" : "cancelled");
  std::fflush(stdout);
}

}  // namespace plvtool
