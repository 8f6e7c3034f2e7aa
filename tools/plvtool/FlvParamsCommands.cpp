// plvtool ui shot flv-params OUT.png [OPTION]... and plvtool ui drive
// flv-params [OPTION]... STEP...: the FLV library's parameters dialog (or its
// pane embedded in a plain host window at (10, 10)) on a source, shot as a
// PNG picture or driven by steps, with what the steps changed printed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/CropAdjustPane.h"
#include "flvlib/ui/CuePointsPane.h"
#include "flvlib/ui/FullParametersPane.h"
#include "flvlib/ui/PopupSlider.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/FlvProgressWindow.h"
#include "tools/plvtool/FlvSettingsText.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

using FLVCore::CFullParametersPane;

// Values read once from the command line and used for both commands. A time of 0 is a real
// position, so hasAt records whether --at was given. A tab of -1 leaves the page the dialog opened
// with.
struct Options {
  std::string source;
  uint64_t flags = 0, tarvo = 0, at = 0;
  bool hasAt = false;
  std::string settings;
  bool advanced = false, embed = false;
  int64_t tab = -1;
};

// Installed as the message beep recorder while the dialog runs. The flush keeps the beep in its
// place among the lines printed for the steps.
void Beep(UINT) {
  std::printf("beep\n");
  std::fflush(stdout);
}

struct FindData {
  int id;
  HWND found;
};

// Returning TRUE keeps the enumeration going after a match, so the test on found is what makes the
// first match win.
BOOL FindChild(HWND hwnd, LPARAM param) {
  auto* d = reinterpret_cast<FindData*>(param);
  if (::GetDlgCtrlID(hwnd) == d->id && !d->found) d->found = hwnd;
  return TRUE;
}

// Reads at most 1023 characters. The zeroed buffer makes a null window or a failed read come out
// as an empty string.
std::string Text(HWND hwnd) {
  WCHAR text[1024] = {};
  ::GetWindowTextW(hwnd, text, 1024);
  return Utf16ToUtf8(text);
}

// Returns 0 for an unknown name, which callers treat as a bad step. "shift-tab" gives VK_TAB and
// sets *shift, so the caller has to hold Shift around the key.
int KeyCode(const std::string& name, bool* shift) {
  *shift = false;
  if (name == "left") return VK_LEFT;
  if (name == "right") return VK_RIGHT;
  if (name == "up") return VK_UP;
  if (name == "down") return VK_DOWN;
  if (name == "tab") return VK_TAB;
  if (name == "shift-tab") return *shift = true, VK_TAB;
  if (name == "enter") return VK_RETURN;
  if (name == "escape") return VK_ESCAPE;
  if (name == "insert") return VK_INSERT;
  if (name == "delete") return VK_DELETE;
  return 0;
}

// Plays the steps on a live parameters pane by sending it the messages that mouse and keyboard
// would cause. It serves both the modal dialog and the embedded pane; embeddedParent_ tells the
// two apart. A step returns false only when it could not be carried out. A refused OK is a normal
// result and lets later steps go on.
class Driver {
 public:
  Driver(FLVCore::Encoder& encoder, YesNoDialogs& dialogs, std::vector<std::string> steps, std::string shot)
      : encoder_(encoder), dialogs_(dialogs), steps_(std::move(steps)), shot_(std::move(shot)) {}

  // Runs on the shown window; false when a step failed (the message is printed).
  bool Run(HWND root, CFullParametersPane* pane, const Options& o) {
    root_ = root;
    pane_ = pane;
    if (!pane_) return Failed("the parameters pane was not made (is template 10004 in the host module?)");
    // The options are applied before the first step in a fixed order: the advanced click, then the
    // page, then the time.
    if (o.advanced) ::SendMessageW(::GetDlgItem(pane_->m_hWnd, CFullParametersPane::kAdvanced), BM_CLICK, 0, 0);
    if (o.tab >= 0) SelectTab(int(o.tab));
    if (o.hasAt) pane_->Slider().SetTime(o.at);
    for (const std::string& step : steps_) {
      // Once ok or cancel has ended the window, a further step has nothing to act on and fails the
      // run.
      if (ended_) return Failed("step after the window ended: " + step);
      if (!Step(step)) return false;
      std::printf("combo %d\n", int(::SendDlgItemMessageW(pane_->m_hWnd, CFullParametersPane::kPresetCombo, CB_GETCOUNT, 0, 0)));
      std::fflush(stdout);
    }
    if (!shot_.empty() && !ended_ && !Shot(shot_)) return false;
    return true;
  }
  const std::string& Result() const { return result_; }
  bool Ended() const { return ended_; }

 private:
  // Returns false so that a caller can report and leave in one statement.
  bool Failed(const std::string& message) {
    std::fprintf(stderr, "plvtool: %s\n", message.c_str());
    failed_ = true;
    return false;
  }
  // The focused control when it has the id (an open in-place edit box), else
  // the control on the shown page, then on the pane, then anywhere.
  HWND Control(int id) {
    if (HWND focus = ::GetFocus(); focus && ::GetDlgCtrlID(focus) == id) return focus;
    if (CWnd* page = pane_->Tabs().Page(pane_->Tabs().CurrentPage()))
      if (HWND c = ::GetDlgItem(page->m_hWnd, id)) return c;
    if (HWND c = ::GetDlgItem(pane_->m_hWnd, id)) return c;
    // GetDlgItem sees direct children only. EnumChildWindows also goes down into nested windows,
    // so this last search finds controls on pages that are not showing.
    FindData d{id, nullptr};
    ::EnumChildWindows(root_, FindChild, reinterpret_cast<LPARAM>(&d));
    return d.found;
  }
  // Prints the label of the first page that has one, whether or not that page is showing, and
  // prints nothing when no page has it.
  void PrintSize() {
    for (int i = 0; i < pane_->Tabs().PageCount(); ++i)
      if (HWND label = ::GetDlgItem(pane_->Tabs().Page(i)->m_hWnd, FLVCore::CCropAdjustPane::kSizeLabel)) {
        std::printf("size \"%s\"\n", Text(label).c_str());
        return;
      }
  }
  // The id alone is not enough, so the parent must also be a crop pane. A parent without a
  // permanent CWnd gives null, which dynamic_cast passes on as a plain false. The range test needs
  // the ids from kTopEdit to kRightEdit to stay consecutive.
  static bool IsCropControl(HWND c) {
    const int id = ::GetDlgCtrlID(c);
    return ::GetParent(c) && dynamic_cast<FLVCore::CCropAdjustPane*>(CWnd::FromHandlePermanent(::GetParent(c))) &&
           id >= FLVCore::CCropAdjustPane::kTopEdit && id <= FLVCore::CCropAdjustPane::kRightEdit;
  }
  // Presses the button in its middle, which opens the popup, and then talks to the popup's own
  // window. The real cursor is moved too, in screen coordinates, while the message carries
  // coordinates relative to the button.
  bool Popup(HWND button, int value) {
    RECT b{};
    ::GetWindowRect(button, &b);
    ::SetCursorPos((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    ::SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(WORD((b.right - b.left) / 2), WORD((b.bottom - b.top) / 2)));
    FLVCore::CPopupSlider* popup = FLVCore::CPopupSlider::Current();
    if (!popup) return Failed("the popup slider did not open");
    // A drag from the press to the value's place on the track, released there, then Escape.
    const POINT at = popup->ThumbCentre(value);
    ::SendMessageW(popup->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(WORD(at.x), WORD(at.y)));
    ::SendMessageW(popup->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(WORD(at.x), WORD(at.y)));
    // The release may already have closed the popup, so Current() is asked again rather than using
    // the old pointer.
    if (FLVCore::CPopupSlider* still = FLVCore::CPopupSlider::Current())
      ::SendMessageW(still->m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
    // Gives the popup up to 20 rounds of 5 ms to go away and stops as soon as it has.
    for (int i = 0; i < 20 && FLVCore::CPopupSlider::Current(); ++i) PumpMessagesFor(5);
    return true;
  }
  // TCM_SETCURSEL moves the selection without notifying the parent, so TCN_SELCHANGE is sent by
  // hand. Without it the pane would not learn of the change.
  void SelectTab(int n) {
    HWND tabs = ::GetDlgItem(pane_->m_hWnd, CFullParametersPane::kTabs);
    ::SendMessageW(tabs, TCM_SETCURSEL, WPARAM(n), 0);
    NMHDR h{tabs, UINT_PTR(CFullParametersPane::kTabs), TCN_SELCHANGE};
    ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, WPARAM(CFullParametersPane::kTabs), reinterpret_cast<LPARAM>(&h));
  }
  bool Shot(const std::string& path) {
    ::UpdateWindow(root_);
    // Lets posted messages and late paints finish, so that the picture shows the state after the
    // last step.
    PumpMessagesFor(50);
    uint32_t w = 0, h = 0;
    if (!SaveWindowShot(root_, path, &w, &h)) return Failed("cannot write " + path);
    std::printf("%s: %ux%u\n", path.c_str(), w, h);
    // Where the picture lies in the shot, for checks against the source's frame.
    HWND area = ::GetDlgItem(pane_->m_hWnd, CFullParametersPane::kPreview);
    RECT item{}, client{}, window{};
    ::GetClientRect(area, &item);
    ::MapWindowPoints(area, root_, reinterpret_cast<POINT*>(&item), 2);
    ::GetClientRect(root_, &client);
    ::GetWindowRect(root_, &window);
    // With no bitmap the picture is measured as 0 by 0. A negative bitmap height only marks the
    // row order, so its sign is dropped: -240 counts as 240.
    BITMAP info{};
    HBITMAP bitmap = pane_->Preview().Bitmap();
    const bool has = bitmap && GetObjectW(bitmap, sizeof info, &info);
    const RECT p = FLVCore::CVideoPreviewStatic::PictureRect(item, has ? info.bmWidth : 0,
                                                             has ? (info.bmHeight < 0 ? -info.bmHeight : info.bmHeight) : 0);
    const RECT f = pane_->Preview().CropFrame(p);
    // The geometry goes to stderr, which leaves stdout with just the path and size of the shot.
    std::fprintf(stderr, "picture %d %d %d %d frame %d %d %d %d item %d %d client %d %d\n", int(p.left), int(p.top),
                 int(p.right), int(p.bottom), int(f.left), int(f.top), int(f.right), int(f.bottom), int(item.left),
                 int(item.top), int(client.right), int(client.bottom));
    return true;
  }
  void PrintTime() {
    std::printf("time \"%s\"\n", Text(::GetDlgItem(pane_->m_hWnd, CFullParametersPane::kTime)).c_str());
  }
  // Posts a key through the queue so that the thread's key state follows it.
  static void KeyState(HWND to, int vk, bool down) {
    ::PostMessageW(to, down ? WM_KEYDOWN : WM_KEYUP, WPARAM(vk), 0);
    MSG m{};
    // The filter takes out only this message for this window and leaves the rest of the queue
    // alone. The removed message is dropped without being dispatched: taking it off the queue is
    // what updates the key state.
    while (::PeekMessageW(&m, to, down ? WM_KEYDOWN : WM_KEYUP, down ? WM_KEYDOWN : WM_KEYUP, PM_REMOVE)) {
    }
  }
  // Sends one key press or release along the path a modal loop would give it. The focus is looked
  // up on each call, because the key before may have moved it.
  void Key(int vk, bool shift, bool down) {
    HWND focus = ::GetFocus();
    if (!focus) focus = pane_->m_hWnd;
    MSG msg{};
    msg.hwnd = focus;
    msg.message = down ? WM_KEYDOWN : WM_KEYUP;
    msg.wParam = WPARAM(vk);
    // Shift goes down before the key and up after it, so that handlers asking for the key state
    // see it held.
    if (shift) KeyState(focus, VK_SHIFT, true);
    // As the modal loop does: the windows from the focus up to the dialog
    // first (the embedded pane's host hands its keys to the pane), then the
    // dialog handling.
    const bool used = CWnd::WalkPreTranslateTree(root_, &msg) ||
                      (embeddedParent_ && (down ? pane_->KeyDown(unsigned(vk)) : pane_->KeyUp(unsigned(vk))));
    // Each stage gets the key only if the one before did not use it. IsDialogMessageW delivers
    // what it handles, so the direct send is for keys nobody took.
    if (!used && !::IsDialogMessageW(root_, &msg)) ::SendMessageW(focus, msg.message, msg.wParam, 0);
    if (shift) KeyState(focus, VK_SHIFT, false);
  }
  FLVCore::CCuePointsPane* CuePage() {
    for (int i = 0; i < pane_->Tabs().PageCount(); ++i)
      if (auto* p = dynamic_cast<FLVCore::CCuePointsPane*>(pane_->Tabs().Page(i))) return p;
    return nullptr;
  }
  // A click on the cell, then the text typed into its edit box and Enter.
  bool Cell(int id, int row, int column, const std::string& text) {
    FLVCore::CCuePointsPane* page = CuePage();
    if (!page) return Failed("there is no cue points page");
    FLVCore_CEditListCtrl* list = id == FLVCore::CCuePointsPane::kCueList ? &page->CueList()
                                  : id == FLVCore::CCuePointsPane::kParameterList ? &page->ParameterList()
                                                                                  : nullptr;
    if (!list) return Failed("cell= takes list 11050 or 11061");
    // Both indexes count from 0, and the column is checked before its width is used below.
    if (row < 0 || row >= list->GetItemCount() || column < 0 || column >= list->ColumnCount())
      return Failed("no cell " + std::to_string(row) + ":" + std::to_string(column));
    RECT r{};
    list->GetItemRect(row, &r, LVIR_BOUNDS);
    int left = 0;
    for (int c = 0; c < column; ++c) left += list->GetColumnWidth(c);
    // Aims at the middle of the cell. With column widths 100 and 60, column 1 gives left = 100 and
    // x = 100 + 30 = 130.
    const int x = left + list->GetColumnWidth(column) / 2, y = (r.top + r.bottom) / 2;
    ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(WORD(x), WORD(y)));
    ::SendMessageW(list->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(WORD(x), WORD(y)));
    // A cell that does not open is noted on stderr but does not fail the step, so a run can probe
    // cells that cannot be edited. The row and column are compared as well, since an edit box may
    // be open on another cell.
    if (!list->Editing() || list->CurrentRow() != row || list->CurrentColumn() != column) {
      std::fprintf(stderr, "plvtool: cell %d:%d of %d does not open for editing\n", row, column, id);
      return true;
    }
    ::SetWindowTextW(list->EditBox(), Utf8ToUtf16(text).c_str());
    Key(VK_RETURN, false, true);
    Key(VK_RETURN, false, false);
    return true;
  }
  // Drags one of the slider's handles to a time in ms. The time handle is pressed near the top
  // edge; the in, out and cue handles are pressed near the bottom edge.
  bool Drag(const std::string& which, uint64_t ms) {
    FLVCore::MediaSeekSlider& s = pane_->Slider();
    if (!s.m_hWnd || !::IsWindowVisible(s.m_hWnd)) return Failed("the slider is not shown");
    RECT c{};
    ::GetClientRect(s.m_hWnd, &c);
    const uint64_t d = s.Duration();
    uint64_t from = s.GetTime();
    int y = (c.top + c.bottom) / 2;
    // The in handle is pressed 6 pixels left of its time and the out handle 6 pixels right. When
    // both points have the same time, the two presses still land 12 pixels apart.
    int grab = 0;
    if (which == "time") {
      from = s.GetTime();
      y = c.top + 5;
    } else if (which == "in") {
      from = s.GetInPoint();
      y = c.bottom - 5;
      grab = -6;
    } else if (which == "out") {
      from = s.GetOutPoint();
      y = c.bottom - 5;
      grab = 6;
    } else if (which == "cue") {
      if (s.GetCuePointTime() == FLVCore::TrimSliderControl::kNone) return Failed("no cue point on the slider");
      from = s.GetCuePointTime();
      y = c.bottom - 5;
    } else {
      return Failed("slider= takes time, in, out or cue");
    }
    const int x0 = FLVCore::MediaSeekSlider::Position(c, from, d, true) + grab;
    // The x whose time is the first at or past ms, with the grab offset kept.
    const int offset = x0 - FLVCore::MediaSeekSlider::Position(c, from, d, true);
    // Scans the track pixel by pixel from its left end. With c from 0 to 300 the scan covers x =
    // 10 to 289: a time of 0 stops at 10, and one past the end stops at 289.
    int x1 = c.left + 10;
    while (x1 < c.right - 11 && FLVCore::MediaSeekSlider::TimeAt(c, x1, 0, d) < ms) ++x1;
    // Shifts the target by the grab offset, so the handle, not the pointer, ends at the wanted
    // time. If the target equals the press point, the first move goes one pixel further, so the
    // drag still contains a real movement.
    x1 += offset;
    ::SendMessageW(s.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(WORD(x0), WORD(y)));
    ::SendMessageW(s.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(WORD(x1 == x0 ? x1 + 1 : x1), WORD(y)));
    ::SendMessageW(s.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(WORD(x1), WORD(y)));
    ::SendMessageW(s.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(WORD(x1), WORD(y)));
    return true;
  }
  // An embedded pane has no OK button here, so the encoder is asked to validate it and then to
  // take its values. After a refusal ended_ stays false and the steps can correct the input and
  // try again.
  void Ok() {
    if (embeddedParent_) {
      if (!encoder_.EmbedParametersValid(pane_)) {
        result_ = "refused";
        return;
      }
      encoder_.EmbedParametersPaneDone(pane_, true);
      result_ = "ok";
      ended_ = true;
      return;
    }
    ::SendMessageW(::GetDlgItem(root_, IDOK), BM_CLICK, 0, 0);
    // A dialog that is still visible after the click has turned the values down.
    if (::IsWindowVisible(root_)) {
      result_ = "refused";
    } else {
      result_ = "ok";
      ended_ = true;
    }
  }
  void Cancel() {
    if (embeddedParent_) {
      encoder_.EmbedParametersPaneDone(pane_, false);
    } else {
      ::SendMessageW(::GetDlgItem(root_, IDCANCEL), BM_CLICK, 0, 0);
    }
    result_ = "cancel";
    ended_ = true;
  }
  // Splits the step at its first '=', so the value may hold further '=' signs. A step without one,
  // such as "ok", has an empty value.
  bool Step(const std::string& step) {
    const size_t eq = step.find('=');
    const std::string name = step.substr(0, eq), value = eq == std::string::npos ? "" : step.substr(eq + 1);
    // Reads "ID" or "ID:REST" and finds the control. Only the first colon splits, so REST may
    // contain colons. A bad number, or one above 65535, gives null just as a missing control does.
    const auto idAnd = [&](std::string* rest) -> HWND {
      const size_t colon = value.find(':');
      uint64_t id = 0;
      if (!ParseUnsigned(value.substr(0, colon), &id) || id > 65535) return nullptr;
      if (rest) *rest = colon == std::string::npos ? "" : value.substr(colon + 1);
      return Control(int(id));
    };
    uint64_t n = 0;
    if (name == "preset") {
      if (!ParseUnsigned(value, &n)) return Failed("bad step " + step);
      // CB_SETCURSEL sends no CBN_SELCHANGE, so the notification is sent by hand, as it is for
      // select below.
      HWND combo = ::GetDlgItem(pane_->m_hWnd, CFullParametersPane::kPresetCombo);
      ::SendMessageW(combo, CB_SETCURSEL, WPARAM(n), 0);
      ::SendMessageW(pane_->m_hWnd, WM_COMMAND, MAKEWPARAM(CFullParametersPane::kPresetCombo, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
    } else if (name == "advanced") {
      ::SendMessageW(::GetDlgItem(pane_->m_hWnd, CFullParametersPane::kAdvanced), BM_CLICK, 0, 0);
    } else if (name == "tab") {
      if (!ParseUnsigned(value, &n)) return Failed("bad step " + step);
      SelectTab(int(n));
    } else if (name == "type") {
      std::string text;
      HWND c = idAnd(&text);
      if (!c) return Failed("no control for " + step);
      // Only a combo box with items answers with a count above 0. Its selection is cleared first,
      // so that the text counts as typed and not as the item chosen before.
      if (::SendMessageW(c, CB_GETCOUNT, 0, 0) > 0) ::SendMessageW(c, CB_SETCURSEL, WPARAM(-1), 0);
      ::SetWindowTextW(c, Utf8ToUtf16(text).c_str());
      if (IsCropControl(c)) PrintSize();
    } else if (name == "click") {
      HWND c = idAnd(nullptr);
      if (!c) return Failed("no control for " + step);
      ::SendMessageW(c, BM_CLICK, 0, 0);
    } else if (name == "select") {
      std::string index;
      HWND c = idAnd(&index);
      int64_t i = 0;
      // The index is signed, so select=ID:-1 clears the selection.
      if (!c || !ParseInt(index, &i)) return Failed("bad step " + step);
      ::SendMessageW(c, CB_SETCURSEL, WPARAM(i), 0);
      ::SendMessageW(::GetParent(c), WM_COMMAND, MAKEWPARAM(WORD(::GetDlgCtrlID(c)), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(c));
    } else if (name == "key") {
      std::string key = value;
      uint64_t count = 1;
      const size_t x = value.rfind('x');
      // A repeat count follows the last 'x': "tabx3" gives key "tab" and count 3. If what follows
      // is not a number, the whole value is taken as the key name.
      if (x != std::string::npos && x > 0 && ParseUnsigned(value.substr(x + 1), &count)) key = value.substr(0, x);
      bool shift = false;
      const int vk = KeyCode(key, &shift);
      if (!vk) return Failed("unknown key " + key);
      for (uint64_t i = 0; i < count; ++i) {
        Key(vk, shift, true);
        Key(vk, shift, false);
      }
      PrintTime();
    } else if (name == "hold") {
      const size_t colon = value.find(':');
      bool shift = false;
      const int vk = colon == std::string::npos ? 0 : KeyCode(value.substr(0, colon), &shift);
      if (!vk || !ParseUnsigned(value.substr(colon + 1), &n)) return Failed("bad step " + step);
      // The key repeats every 33 ms of a virtual clock. Waits of the preview's
      // source (on other threads too) move it on by the milliseconds they wait.
      VirtualClock clock(GetClock().Now());
      ScopedClock scoped(&clock);
      std::atomic<bool> stop{false};
      // Key() can block this thread in a timed wait on the virtual clock, which it then could not
      // move itself. The helper thread looks about once per real millisecond and moves the clock
      // on by 1 ms while such a wait is pending.
      std::thread waits([&] {
        while (!stop) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (GetPendingTimedWaitCount() > 0) clock.AdvanceMs(1);
        }
      });
      const int64_t start = clock.Now();
      // One press at the start and one every 33 ms up to n, with a single release at the end. For
      // n = 100 the presses fall at 0, 33, 66 and 99.
      for (uint64_t t = 0; t <= n; t += 33) {
        const int64_t due = start + int64_t(t) * kClockTicksPerMs;
        // Waits during the last press may already have carried the clock past this due time, so it
        // is moved only when it is behind.
        if (clock.Now() < due) clock.Advance(due - clock.Now());
        Key(vk, shift, true);
      }
      Key(vk, shift, false);
      // The thread uses stop and clock by reference, so it must be joined before they leave scope.
      // Destroying a thread that is still joinable would end the program.
      stop = true;
      waits.join();
      PrintTime();
    } else if (name == "slider") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos || !ParseUnsigned(value.substr(colon + 1), &n)) return Failed("bad step " + step);
      if (!Drag(value.substr(0, colon), n)) return false;
      PrintTime();
    } else if (name == "answer") {
      if (value != "yes" && value != "no") return Failed("answer= takes yes or no");
      // The answer is queued, so this step has to come before the one that raises the question.
      dialogs_.Queue(value == "yes");
    } else if (name == "shot") {
      if (!Shot(value)) return false;
    } else if (name == "ok") {
      Ok();
    } else if (name == "cancel") {
      Cancel();
    } else if (name == "popup") {
      std::string v;
      HWND c = idAnd(&v);
      // This value hides the step's text of the same name. idAnd still reads the outer text, which
      // it captured above.
      int64_t value = 0;
      if (!c || !ParseInt(v, &value)) return Failed("bad step " + step);
      if (!Popup(c, int(value))) return false;
      PrintSize();
    } else if (name == "cell") {
      // ID:ROW:COL:TEXT
      const size_t a = value.find(':'), b = a == std::string::npos ? a : value.find(':', a + 1),
                   c = b == std::string::npos ? b : value.find(':', b + 1);
      uint64_t id = 0, row = 0, column = 0;
      if (c == std::string::npos || !ParseUnsigned(value.substr(0, a), &id) ||
          !ParseUnsigned(value.substr(a + 1, b - a - 1), &row) || !ParseUnsigned(value.substr(b + 1, c - b - 1), &column))
        return Failed("bad step " + step);
      if (!Cell(int(id), int(row), int(column), value.substr(c + 1))) return false;
    } else {
      return Failed("unknown step " + step);
    }
    return true;
  }
  // Accepts a signed decimal number only if it takes up the whole text; empty text and trailing
  // characters are refused.
  static bool ParseInt(const std::string& text, int64_t* v) {
    char* end = nullptr;
    *v = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && !*end;
  }

 public:
  // Set before Run() when the pane is embedded, null for the modal dialog. Key, Ok and Cancel
  // choose their path by it.
  CWnd* embeddedParent_ = nullptr;

 private:
  // The encoder and the dialogs belong to the caller and must outlive the driver.
  FLVCore::Encoder& encoder_;
  YesNoDialogs& dialogs_;
  std::vector<std::string> steps_;
  std::string shot_;
  HWND root_ = nullptr;
  CFullParametersPane* pane_ = nullptr;
  // Starts as "cancel" because a run whose steps never confirm or cancel is closed as cancelled by
  // the code that called Run().
  std::string result_ = "cancel";
  bool ended_ = false;
  bool failed_ = false;
};

// The dialog hook is a plain function without a context argument, so the driver, its options and
// its outcome pass through these globals. gDriver is set only while RunParams has a driver to run.
Driver* gDriver = nullptr;
Options gOptions;
bool gDriveOk = true;

// Runs the steps from inside the modal call. Any other dialog, or a run that left this one open,
// is answered with IDCANCEL. After an ok or cancel step the dialog has already ended itself, so no
// answer is given.
std::optional<int> DriveDialog(HWND dialog, int templateId) {
  if (!gDriver || templateId != FLVCore::CFullParametersDialog::IDD) return IDCANCEL;
  auto* d = dynamic_cast<FLVCore::CFullParametersDialog*>(CWnd::FromHandlePermanent(dialog));
  gDriveOk = gDriver->Run(dialog, d ? d->Pane() : nullptr, gOptions);
  if (gDriver->Ended()) return std::nullopt;
  return IDCANCEL;
}

// Loads the pack on the first call and keeps the result, a failure included, so later calls cost
// nothing.
HMODULE HostPack() {
  static HMODULE module = LoadLibraryW(u"FlvHost.pack");
  return module;
}

// Reads the options, sets up the encoder, and runs the driver either on an embedded pane or
// through the modal dialog hook. Both ways share the clean-up and printing at the end. The exit
// code is 0 only if the steps all ran.
int RunParams(const Args& args, bool drive) {
  const char* usage = drive ? "usage: plvtool ui drive flv-params [--source IN] [--flags N] [--tarvo FPS] "
                              "[--settings base64:TEXT] [--advanced] [--tab N] [--at MS] [--embed] STEP..."
                            : "usage: plvtool ui shot flv-params OUT.png [--source IN] [--flags N] [--tarvo FPS] "
                              "[--settings base64:TEXT] [--advanced] [--tab N] [--at MS] [--embed]";
  Options o;
  std::string out;
  std::vector<std::string> steps;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but stands last matches no branch with more, and so ends in the
    // usage message.
    const bool more = i + 1 < args.size();
    if (a == "--source" && more) {
      o.source = args[++i];
    } else if ((a == "--flags" || a == "--tarvo" || a == "--at") && more) {
      uint64_t v = 0;
      if (!ParseUnsigned(args[++i], &v)) return Fail(usage);
      (a == "--flags" ? o.flags : a == "--tarvo" ? o.tarvo : o.at) = v;
      if (a == "--at") o.hasAt = true;
    } else if (a == "--settings" && more) {
      o.settings = args[++i];
      if (o.settings.rfind("base64:", 0) != 0) return Fail(usage);
    } else if (a == "--tab" && more) {
      uint64_t v = 0;
      if (!ParseUnsigned(args[++i], &v)) return Fail(usage);
      o.tab = int64_t(v);
    } else if (a == "--advanced") {
      o.advanced = true;
    } else if (a == "--embed") {
      // A word without leading dashes is the output path for a shot, and a second one is refused.
      // For drive each such word is a step, kept in order.
      o.embed = true;
    } else if (!drive && out.empty() && a.rfind("--", 0) != 0) {
      out = a;
    } else if (drive && a.rfind("--", 0) != 0) {
      steps.push_back(a);
    } else {
      return Fail(usage);
    }
  }
  if (!drive && out.empty()) return Fail(usage);
  // Qt reads this variable when it starts, so it has to be set before InitUiApplication. The final
  // 0 keeps a value the user has already set.
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  if (!HostPack()) return Fail("FlvHost.pack is not there: " + GetLastResourcePackMessage());
  FLVCore::Initialize(HostPack());
  // Declared before the encoder, so on each way out the encoder, which holds a bare pointer to the
  // source, is destroyed first.
  std::unique_ptr<FLVCore::Source> source;
  if (!o.source.empty()) {
    FLVCore::Source* made = nullptr;
    const uint32_t r = FLVCore::Source::Factory(&made, o.source.c_str());
    // The factory can report success and still make no object; that case gets its own error code.
    if (r || !made) return Fail("cannot open " + o.source + ": " + Hex(int32_t(r ? r : FLVCore::kErrNoSourceKind)));
    source.reset(made);
  }
  FLVCore::Encoder encoder(nullptr, 0);
  if (source) encoder.SetSource(source.get());
  encoder.SetTarvoFrameRate(uint32_t(o.tarvo));
  if (!o.settings.empty()) {
    // Skips the 7 characters of "base64:", which the option parsing has already required.
    const uint32_t r = encoder.SetParameters(o.settings.substr(7), 0);
    if (r) return Fail("cannot load the settings: " + Hex(int32_t(r)));
  }
  YesNoDialogs dialogs;
  const MessageBeepRecorder previousBeep = SetMessageBeepRecorder(&Beep);
  Driver driver(encoder, dialogs, steps, out);
  gDriver = &driver;
  gOptions = o;
  gDriveOk = true;
  if (o.embed) {
    CWnd host;
    host.m_hWnd = ::CreateWindowExW(0, WC_STATICW, u"FLV host", WS_OVERLAPPEDWINDOW, 0, 0, 560, 820, nullptr, nullptr,
                                    nullptr, nullptr);
    ::ShowWindow(host.m_hWnd, SW_SHOW);
    CWnd* pane = nullptr;
    const uint32_t r = encoder.EmbedParametersPane(&host, 10, 10, uint32_t(o.flags), &pane);
    auto* p = dynamic_cast<CFullParametersPane*>(pane);
    if (r == 0 && p) p->ToggleParentSize(false);
    driver.embeddedParent_ = &host;
    // A null p is passed on, because Run() reports the missing pane itself.
    gDriveOk = r == 0 && driver.Run(host.m_hWnd, p, o);
    // An ok or cancel step has already finished with the pane, so it is closed here only when
    // neither took effect.
    if (!driver.Ended() && pane) encoder.EmbedParametersPaneDone(pane, false);
    ::DestroyWindow(host.m_hWnd);
    host.m_hWnd = nullptr;
  } else {
    // DisplayParametersDialog returns only after the dialog is over, so the whole drive happens
    // inside that call. The hook before it is put back afterwards.
    const plvui::ModalDialogHook previous = plvui::SetModalDialogHook(&DriveDialog);
    const bool confirmed = encoder.DisplayParametersDialog(uint32_t(o.flags));
    plvui::SetModalDialogHook(previous);
    (void)confirmed;
  }
  gDriver = nullptr;
  SetMessageBeepRecorder(previousBeep);
  // The results are printed only for a drive whose steps all ran: the encoder's settings as a
  // record and as text, then the library's defaults, which show whether the dialog changed them.
  if (drive && gDriveOk) {
    std::printf("result %s\n", driver.Result().c_str());
    FLVCore::EncodingSettings* s = nullptr;
    encoder.GetParameters(&s, FLVCore::Encoder::kWithSourceFields);
    if (s) PrintSettingsRecord(*s, "", false);
    encoder.FreeParameters(&s);
    std::string text;
    encoder.GetParameters(text, FLVCore::Encoder::kWithSourceFields);
    std::printf("base64 %s\n", text.c_str());
    PrintSettingsRecord(FLVCore::s_DefaultSettings, "default ", true);
  }
  // Detaches the source before it is destroyed on return.
  encoder.SetSource(nullptr);
  std::fflush(stdout);
  return gDriveOk ? 0 : 1;
}

int UiShotFlvParams(const Args& args) { return RunParams(args, false); }
int UiDriveFlvParams(const Args& args) { return RunParams(args, true); }

}  // namespace

PLV_COMMAND("ui shot flv-params",
            "OUT.png [--source IN] [--flags N] [--tarvo FPS] [--settings base64:TEXT] [--advanced] [--tab N] "
            "[--at MS] [--embed]",
            UiShotFlvParams);
// The step list in this help text repeats the names that Step() accepts, so a new step has to be
// added in both places.
PLV_COMMAND("ui drive flv-params",
            "[--source IN] [--flags N] [--tarvo FPS] [--settings base64:TEXT] [--advanced] [--tab N] [--at MS] "
            "[--embed] STEP... (preset=N advanced tab=N type=ID:TEXT click=ID select=ID:INDEX key=NAME[xCOUNT] "
            "hold=NAME:MS slider=time|in|out|cue:MS cell=ID:ROW:COL:TEXT popup=ID:VALUE answer=yes|no shot=OUT.png ok "
            "cancel)",
            UiDriveFlvParams);

}  // namespace plvtool
