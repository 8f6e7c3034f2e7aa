/*
 * Turns the messages of the program's main window into calls on the view, the controller and the
 * stored settings. ProcessWindowMessage receives them and PreTranslateMessage feeds it the menu
 * shortcuts. state_ is 1 while WM_CREATE builds the view, 2 once that has worked and 3 after the
 * first show, and hand-overs are opened only in state 3. A command goes to OnCommand first and to
 * the view when that declines it. Closing passes through OnClose before WM_DESTROY tears the view
 * down.
 */
#include "studio/shell/ShellText.h"
#include "studio/shell/MainFrame.h"

#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"
#include "platform/ui/HtmlHelp.h"
#include "platform/ui/ShellApi.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/Splash.h"
#include "studio/shell/AboutBox.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/HandOver.h"
#include "studio/shell/HandOverInbox.h"
#include "studio/shell/Placement.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/SettingsDialogs.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/TipOfTheDay.h"
#include "studio/shell/standins/Dialogs.h"
#include "studio/show/Show.h"

namespace shell {
namespace {

// The show's "State" of a new show never saved and not changed.
constexpr int32_t kShowStateNewUnchanged = 0;

// "Undo\tCtrl+Z" gives "Undo" and "Ctrl+Z". Without a tab the npos count makes substr take the
// whole text as label, and accel becomes empty.
void SplitAtTab(const std::u16string& text, std::u16string* label, std::u16string* accel) {
  const size_t tab = text.find(u'\t');
  *label = text.substr(0, tab);
  *accel = tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

std::u16string MenuText(HMENU menu, UINT id) {
  WCHAR text[260] = {};
  GetMenuStringW(menu, id, text, 260, MF_BYCOMMAND);
  return text;
}

// MIIM_STRING alone is set, so the item keeps its id, state and submenu. The cast only satisfies
// the structure's non-const field.
void SetMenuText(HMENU menu, UINT id, const std::u16string& text) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = const_cast<LPWSTR>(text.c_str());
  SetMenuItemInfoW(menu, id, FALSE, &info);
}

}  // namespace

// The same name yields the same message number in both processes. 0 means that registration
// failed, which ProcessWindowMessage tests for.
CMainFrame::CMainFrame() : handOverMessage_(RegisterWindowMessageW(kHandOverMessageName)) {}

// The window goes first because its WM_DESTROY handler still calls into view_; only then may the
// view be deleted.
CMainFrame::~CMainFrame() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  view_.reset();
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
}

// Create sends WM_CREATE before it returns, so OnCreate has run and the view exists by the time
// the caller gets the handle.
HWND CMainFrame::CreateFrame(const RECT& rect, DWORD style) {
  accelerators_ = LoadAcceleratorsW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(12006));
  const std::u16string caption = ProductTitle();
  RECT placed = rect;
  return Create(nullptr, &placed, caption.c_str(), style, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE);
}

bool CMainFrame::OnCreate() {
  state_ = 1;
  HINSTANCE pack = AppModule().GetResourceInstance();
  if (HMENU menu = LoadMenuW(pack, MAKEINTRESOURCEW(12006))) ::SetMenu(m_hWnd, menu);
  SetWindowText(ProductTitle().c_str());
  IQBPMSplash* status = GetStartupState().status;
  if (status) status->AddStatus(u"Initializing main program window...", u"mainfrm", 3);
  // Creating the view window can succeed although its set-up failed: the view records that in a
  // flag, hence the separate InitFailed test. Returning false here makes WM_CREATE answer -1,
  // which cancels the frame.
  view_ = std::make_unique<CTavishView>();
  view_->SetFrame(m_hWnd);
  if (!view_->Create(m_hWnd) || view_->InitFailed()) return false;
  view_->ShowWindow(SW_SHOW);
  if (status) {
    status->SetParent(m_hWnd);
    StartupState& start = GetStartupState();
    // Assigning over a joinable std::thread would terminate the program, so a closer already
    // started is left alone.
    if (!start.splashCloser.joinable())
      start.splashCloser = std::thread([status] {
        SetCurrentThreadName("splash closer");
        status->Close();
      });
  }
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->AddMessageFilter(this);
  // The tip of the day comes once the frame runs its loop, so that a SIGTERM meanwhile closes it.
  PostMessage(kStartTipMessage);
  state_ = 2;
  HMENU menu = GetMenu();
  // The texts are kept as loaded because OnInitMenuPopup rebuilds both items from them each time.
  SplitAtTab(MenuText(menu, 0xE12B), &undoLabel_, &undoAccel_);
  SplitAtTab(MenuText(menu, 0xE12C), &redoLabel_, &redoAccel_);
  return true;
}

// Either branch ends with one reference owned here: GetApplicationSet hands one over, while the
// group's set needs AddRef because the group goes out of scope. The single Release at the end
// balances both.
void CMainFrame::RunTipOfTheDay(bool atStart) {
  CQBTavCtrl* controller = GetControllerCalls().Controller();
  IQBPropertySet* settings = controller ? controller->GetApplicationSet() : nullptr;
  if (!settings) {
    SettingsGroup app("Application");
    settings = app.get();
    if (settings) settings->AddRef();
  }
  {
    CQBTipOfTheDay tip(settings);
    if (!atStart || tip.ShowAtStartUp()) tip.DoModal(GetActiveWindow() ? GetActiveWindow() : m_hWnd);
  }
  if (settings) settings->Release();
}

void CMainFrame::OnWindowPosChanged(const WINDOWPOS* pos) {
  if (!pos) return;
  if ((pos->flags & SWP_SHOWWINDOW) && state_ == 2) {
    state_ = 3;
    if (view_) view_->OnFirstShow();
    OnFirstShown();
  }
  // A change of z-order or visibility alone moves nothing, so nothing is stored.
  if ((pos->flags & SWP_NOSIZE) && (pos->flags & SWP_NOMOVE)) return;
  SettingsGroup app("Application");
  const bool maximised = ::IsZoomed(m_hWnd) != 0;
  // While maximised only the style is written, so the four position values keep the rectangle
  // stored earlier. A normal window spanning 100 to 1124 stores left 100 and width 1024.
  WriteUnsigned(app, "AppScreenStyle", maximised ? WS_MAXIMIZE : 0);
  if (maximised) return;
  RECT r{};
  GetWindowRect(&r);
  WriteInt(app, "AppScreenPosLeft", r.left);
  WriteInt(app, "AppScreenPosTop", r.top);
  WriteInt(app, "AppScreenWidth", r.right - r.left);
  WriteInt(app, "AppScreenHeight", r.bottom - r.top);
}

// Whichever of this and OnWindowPosChanged comes first moves state_ to 3; the other then finds it
// is no longer 2, so the first-show work runs once.
void CMainFrame::NoteShown() {
  if (state_ != 2 || !IsWindowVisible()) return;
  state_ = 3;
  if (view_) view_->OnFirstShow();
  OnFirstShown();
}

void CMainFrame::OnFirstShown() {
  // Hand-overs that came while the frame was being made.
  if (HasHandOvers()) PostMessage(handOverMessage_);
}

void CMainFrame::OnHandOver() {
  // Before the frame is shown the hand-overs wait in the inbox (NoteShown delivers them).
  if (state_ != 3) return;
  // Taken only after the state test, so an early return leaves the texts in the inbox. One message
  // may deliver several texts; a later message that finds none still raises the window.
  std::vector<std::string> texts = TakeHandOvers();
  ShowWindow(SW_RESTORE);
  BringWindowToTop();
  ::SetForegroundWindow(m_hWnd);
  for (const std::string& text : texts) {
    const std::optional<std::u16string> show =
        ParseHandOver(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (show && view_) view_->FilePage().OpenShow(*show);
  }
}

// True lets the window close, and WM_QUERYENDSESSION uses the same answer for the end of the
// session. Both ways to true reset the engine first. Without a controller there is no show to
// keep, so a failed CloseShow does not hold the window.
bool CMainFrame::OnClose() {
  // A new show nobody changed has nothing to save: it closes without the question.
  CQBTavCtrl* controller = GetControllerCalls().Controller();
  const CQBShow* show = controller ? controller->Show() : nullptr;
  if (show && show->State() == kShowStateNewUnchanged) {
    GetControllerCalls().ResetEngine();
    return true;
  }
  const HRESULT hr = GetControllerCalls().CloseShow(1, 0);
  // A cancelled question keeps the window.
  if (FAILED(hr) && GetControllerCalls().Controller()) return false;
  GetControllerCalls().ResetEngine();
  return true;
}

void CMainFrame::OnInitMenuPopup(HMENU popup) {
  HMENU menu = GetMenu();
  if (!menu) return;
  SetMenuText(menu, 0xE12B, undoLabel_ + u" \t" + undoAccel_);
  SetMenuText(menu, 0xE12C, redoLabel_ + u" \t" + redoAccel_);
  EnableMenuItem(menu, 0xE12B, MF_BYCOMMAND | MF_GRAYED);
  EnableMenuItem(menu, 0xE12C, MF_BYCOMMAND | MF_GRAYED);
  // The focus is tested for null first, so that no focus and no teleprompter window do not count
  // as a match.
  const bool inTeleprompter = view_ && ::GetFocus() && ::GetFocus() == view_->TeleprompterWindow();
  for (UINT id : {0xE123u, 0xE122u, 0xE125u, 12722u})
    EnableMenuItem(menu, id, MF_BYCOMMAND | (inTeleprompter ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(menu, 12759, MF_BYCOMMAND | MF_GRAYED);
  // Removal is by command id, so it takes effect in the popup that holds the item and does nothing
  // in the others.
  if (popup) RemoveMenu(popup, 13619, MF_BYCOMMAND);
  const std::u16string about = FormatShellText(13338, ProductTitle());
  if (!about.empty()) SetMenuText(menu, 0xE140, about);
  SettingsGroup app("Application");
  SetMenuText(menu, 13625, LoadShellText(ReadInt(app, "ShowCoach").value_or(1) == 0 ? 13879 : 13880));
}

// A missing value counts as 0, so the first toggle stores 1; any non-zero value goes back to 0.
void CMainFrame::ToggleTimelineKey(const char* key) {
  SettingsGroup timeline("Timeline");
  WriteInt(timeline, key, ReadInt(timeline, key).value_or(0) ? 0 : 1);
}

// True means the command is used up, false passes it on to the view. While the view has
// full-screen output, the guarded commands return true without acting, so they do not reach the
// view either.
bool CMainFrame::OnCommand(UINT id) {
  const bool guarded = view_ && view_->IsFullScreenOutput();
  AppEnvironment* env = AppEnvironment::Get();
  const std::u16string bin = env && env->folders ? std::u16string(env->folders->Get(1).GetString()) : u"";
  auto openPage = [](UINT textId) {
    const std::u16string address = LoadShellText(textId);
    ShellExecuteW(GetDesktopWindow(), u"open", u"explorer.exe", address.c_str(), nullptr, SW_SHOWNORMAL);
  };
  switch (id) {
    case 12190: GetControllerCalls().RequestShowIcon(0); return true;
    case 13612: GetControllerCalls().RequestShowIcon(1); return true;
    case 12294: ToggleTimelineKey("Ripple"); return true;
    case 13970: ToggleTimelineKey("Snap"); return true;
    case 12677: {
      SettingsGroup app("Application");
      WriteInt(app, "FullscreenTP", ReadInt(app, "FullscreenTP").value_or(0) ? 0 : 1);
      return true;
    }
    case 12726:
      if (guarded) return true;
      ShellExecuteW(m_hWnd, u"open", (bin + u"/Vorsel.exe").c_str(), nullptr, bin.c_str(), SW_SHOWNORMAL);
      return true;
    case 12727: if (!guarded) openPage(12973); return true;
    case 12730: if (!guarded) openPage(12974); return true;
    case 12740: if (!guarded) openPage(12975); return true;
    case 13619: if (!guarded) openPage(18716); return true;
    case 14003: if (!guarded) openPage(818); return true;
    case 12966: if (!guarded) openPage(12968); return true;
    case 12967: if (!guarded) openPage(12969); return true;
    case 12739: GetControllerCalls().EngineKeyDown2(113); return true;
    case 12759: return true;
    case 12760:
    case 12761:
      if (view_) {
        ShowPageBase& show = view_->ShowPage();
        // The speed steps within 1 to 20: slower turns 2 into 1 and leaves 1, faster turns 19 into
        // 20 and leaves 20.
        int32_t speed = show.ScrollSpeed();
        if (id == 12760 && speed >= 2) --speed;
        if (id == 12761 && speed < 20) ++speed;
        show.SetScrollSpeed(speed);
      }
      return true;
    case 13054: if (view_) view_->OnCommand(13054); return true;
    case 13624: if (!guarded && view_) view_->ToggleAdvancedActionWindow(); return true;
    case 13625: if (!guarded && view_) view_->ToggleCoachPane(); return true;
    // Posted, so that closing takes the normal WM_CLOSE path, with its question, after this
    // command has returned.
    case 0xE141: PostMessage(WM_CLOSE); return true;
    case 12729: {
      // Help: the page opens from the program's Help folder (HTML Help has no form here).
      const std::u16string program = env && env->folders ? std::u16string(env->folders->Get(0).GetString()) : u"";
      HtmlHelpW(GetDesktopWindow(), (program + LoadShellText(15086)).c_str(), HH_DISPLAY_TOPIC, 0);
      return true;
    }
    case 12741: RunTipOfTheDay(false); return true;
    case 12737:
      if (const auto run = GetSettingsDialogs().performance) {
        SettingsGroup performance("Performance");
        run(m_hWnd, performance);
      }
      return true;
    case 13620:
      // The dialog is a hook that may be unset, and the command then does nothing. The show must
      // close successfully before the export runs.
      if (const auto run = GetSettingsDialogs().exportProject) {
        CQBTavCtrl* controller = GetControllerCalls().Controller();
        if (!controller || FAILED(GetControllerCalls().CloseShow(0, 1))) return true;
        IQBPropertySet* application = controller->GetApplicationSet();
        if (application) run(m_hWnd, application);
        if (application) application->Release();
      }
      return true;
    case 12164:
      if (guarded) return true;
      if (const auto run = GetSettingsDialogs().preferences) {
        SettingsGroup application("Application"), timeline("Timeline");
        // Read before and compared after the dialog: only a real change, such as 0 to 1, flips the
        // teleprompter, since SetReverse is given the opposite of its present state.
        const int32_t reverse = ReadInt(timeline, "ReverseColors").value_or(0);
        HWND active = GetActiveWindow();
        run(active ? active : m_hWnd, application, timeline);
        if (ReadInt(timeline, "ReverseColors").value_or(0) != reverse && view_) {
          // The teleprompter's dark background follows the changed colours.
          Quelbrook::CQBTPDirWnd* prompter = view_->Teleprompter();
          prompter->SetReverse(!prompter->IsReverse());
          prompter->SendRefresh();
        }
      }
      return true;
    case 0xE140: {
      CQBTavCtrl* controller = GetControllerCalls().Controller();
      IQBPropertySet* set = controller ? controller->GetSysConfigSet() : nullptr;
      CAboutDlg about(set);
      if (set) set->Release();
      about.DoModal(m_hWnd);
      return true;
    }
    default: return false;
  }
}

// TRUE means the key became a command, sent to this window as WM_COMMAND, and must not be
// dispatched again as a key.
BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
  if (!msg || !accelerators_ || !m_hWnd) return FALSE;
  if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) return FALSE;
  return TranslateAcceleratorW(m_hWnd, accelerators_, msg) != 0;
}

BOOL CMainFrame::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  // The number is known only at run time, so it cannot be a case label. Without the zero test a
  // failed registration would match WM_NULL.
  if (msg == handOverMessage_ && handOverMessage_ != 0) {
    OnHandOver();
    result = 0;
    return TRUE;
  }
  switch (msg) {
    case WM_CREATE:
      result = OnCreate() ? 0 : -1;
      return TRUE;
    case kStartTipMessage:
      RunTipOfTheDay(true);
      result = 0;
      return TRUE;
    case WM_ACTIVATEAPP: return FALSE;
    case WM_COMMAND:
      if (OnCommand(LOWORD(wParam))) {
        result = 0;
        return TRUE;
      }
      break;
    case WM_WINDOWPOSCHANGED:
      OnWindowPosChanged(reinterpret_cast<const WINDOWPOS*>(lParam));
      // FALSE leaves the message to default processing, which produces WM_SIZE from it; the view
      // is resized by that.
      return FALSE;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) GetControllerCalls().StopRendering();
      if ((wParam & 0xFFF0) == SC_RESTORE) GetControllerCalls().StartRendering();
      return FALSE;
    case WM_SIZE:
      if (view_ && view_->m_hWnd) {
        // The view is a child: it lays out on a restored size whatever the frame's state.
        ::SendMessageW(view_->m_hWnd, WM_SIZE, SIZE_RESTORED, lParam);
      }
      return FALSE;
    case WM_DESTROY:
      // A parent gets WM_DESTROY before its children are destroyed, so the view's windows still
      // exist during Teardown.
      if (view_) view_->Teardown();
      if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
      if (IQBPMSplash* status = GetStartupState().status) (void)status;
      return FALSE;
    case WM_NCDESTROY:
      ::PostQuitMessage(0);
      return FALSE;
    case WM_CLOSE:
      // A refusal is reported as handled, because default processing of WM_CLOSE would destroy the
      // window.
      if (!OnClose()) {
        result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      FrameTrackingLimits(info);
      // A maximised frame fills the work area, larger than the tracking limit or not.
      RECT work{};
      if (info && SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        // A work area from (0, 40) to (1920, 1080) gives position (0, 40) and size 1920 by 1040.
        info->ptMaxPosition = {work.left, work.top};
        info->ptMaxSize = {work.right - work.left, work.bottom - work.top};
      }
      result = 0;
      return TRUE;
    }
    case WM_INITMENUPOPUP:
      OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
      return FALSE;
    case WM_QUERYENDSESSION:
      result = OnClose() ? TRUE : FALSE;
      return TRUE;
    default: break;
  }
  // What the frame does not handle goes to the view.
  if (view_ && view_->m_hWnd && (msg == WM_COMMAND || msg == WM_NOTIFY)) {
    result = ::SendMessageW(view_->m_hWnd, msg, wParam, lParam);
    return TRUE;
  }
  return FALSE;
}

}  // namespace shell
