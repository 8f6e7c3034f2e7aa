#include "studio/authoring/pages/ShowPage.h"

#include <algorithm>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/control/Controller.h"
#include "studio/control/LiveStreaming.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/controls/ShowClock.h"

namespace authoring {
namespace {

enum Control : int {
  kIdcPause = 12173, kIdcAdvance = 12174, kIdcNext = 12175, kIdcEndLast = 12177, kIdcEndOverlay = 12179,
  kIdcClock = 12218, kIdcSpeedBar = 12286, kIdcSpeedText = 12352, kIdcSwitcher = 13916, kIdcLiveMode = 13980,
  kIdcLiveStatus = 13981, kIdcLiveStartStop = 13982, kIdcLiveEnable = 13983, kIdcLiveSetup = 13986,
  kIdcCut1 = 13853, kIdcTransition1 = 13856, kIdcPicture1 = 13846, kIdcFrame1 = 13845,
};
constexpr int32_t kSpeedMin = 1;
constexpr int32_t kSpeedMax = 20;
constexpr UINT_PTR kPausedAdvanceTimer = 1;
constexpr UINT kPausedAdvanceMs = 200;

const QBAtom& ScrollSpeedAtom() {
  static const QBAtom atom = AtomFromName("ScrollSpeed");
  return atom;
}

int32_t ReadOr(IQBPropertySet* set, const char* key, int32_t fallback) {
  if (!set) return fallback;
  return shell::ReadInt(set, key).value_or(fallback);
}

}  // namespace

CTabDlgShow::CTabDlgShow() : ShowPageBase(12011), uiThread_(std::this_thread::get_id()) {}

CTabDlgShow::~CTabDlgShow() {
  SetShow(nullptr);
  if (application_) {
    application_->RemoveNotification(this, 0, 0);
    application_->Release();
  }
  if (controller_) controller_->Release();
}

int32_t CTabDlgShow::ScrollTarget(int code, int32_t p, int32_t tracked) {
  switch (code) {
    case SB_LINELEFT:
    case SB_PAGELEFT: return p <= kSpeedMin ? 0 : p - 1;
    case SB_LINERIGHT:
    case SB_PAGERIGHT: return p >= kSpeedMax ? 0 : p + 1;
    case SB_THUMBTRACK: return std::clamp(tracked, kSpeedMin, kSpeedMax);
    default: return 0;
  }
}

UINT CTabDlgShow::StartStopCaption(int32_t mode, int32_t status) {
  const bool broadcast = mode == 2;
  const UINT idle = broadcast ? 12967 : 12965, streaming = broadcast ? 12988 : 12966;
  if (status == 2) return streaming;
  if (status == 4) return broadcast ? 12967 : streaming;
  return idle;
}

void CTabDlgShow::OnInit() {
  HWND page = Window();
  if (IQBPropertySet* root = shell::GetSettingsRoot()) {
    application_ = shell::GetOrMakeGroup(root, "Application");
    controller_ = shell::GetOrMakeGroup(root, "Controller");
    root->Release();
  }
  if (HWND clock = GetDlgItem(page, kIdcClock)) {
    clock_ = std::make_unique<CQBClock>(clock);
    clock_->SetTime(0);
    clock_->SetMode(0);
    clock_->ResetTime();
    TakeClockSettings();
  }
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_POS, kSpeedMin, kSpeedMax, 0, speed_, 0};
  SetScrollInfo(GetDlgItem(page, kIdcSpeedBar), SB_CTL, &si, TRUE);
  SetText(kIdcSpeedText, Utf8ToUtf16(std::to_string(speed_)));
  SetModeCaption(0);
  CheckDlgButton(page, kIdcSwitcher, ReadOr(controller_, "EnableSwitcher", 0) ? BST_CHECKED : BST_UNCHECKED);
  EnableCameraButtons(0);
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller())
    ctrl->CreateInputMonitors(GetDlgItem(page, kIdcFrame1), GetDlgItem(page, kIdcFrame1 + 2),
                              GetDlgItem(page, kIdcFrame1 + 4));
  if (application_) application_->AddNotification(this, 0, 0, 0);

  SendDlgItemMessageW(page, kIdcLiveMode, CB_RESETCONTENT, 0, 0);
  for (UINT id : {12759u, 12723u, 12724u})
    SendDlgItemMessageW(page, kIdcLiveMode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shell::LoadShellText(id).c_str()));
  const int32_t mode = std::clamp(ReadOr(application_, "LiveStreamingOn", 2), 0, 2);
  SendDlgItemMessageW(page, kIdcLiveMode, CB_SETCURSEL, static_cast<WPARAM>(mode), 0);
  CheckDlgButton(page, kIdcLiveEnable,
                 ReadOr(application_, "EnableLiveStreaming", 0) ? BST_CHECKED : BST_UNCHECKED);
  int32_t status = ReadOr(application_, "LiveStatus", 0);
  liveStatus_ = status == 6 ? 3 : status;
  RefreshLiveControls();
}

bool CTabDlgShow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wParam) == CBN_SELCHANGE && LOWORD(wParam) == kIdcLiveMode) {
        OnLiveMode();
      } else if (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == STN_CLICKED) {
        OnCommand(LOWORD(wParam));
      } else {
        return false;
      }
      *result = 0;
      return true;
    case WM_HSCROLL: {
      HWND bar = GetDlgItem(Window(), kIdcSpeedBar);
      if (reinterpret_cast<HWND>(lParam) != bar) return false;
      const int code = LOWORD(wParam);
      const int32_t target = ScrollTarget(code, GetScrollPos(bar, SB_CTL), static_cast<int16_t>(HIWORD(wParam)));
      if (target) SetScrollSpeed(target);
      if (code == SB_ENDSCROLL) shell::GetControllerCalls().RebuildTimeline();
      *result = 0;
      return true;
    }
    case kMsgLiveRefresh:
      RefreshLiveControls();
      *result = 0;
      return true;
    case kMsgSpeedChanged:
      TakeScrollSpeed();
      *result = 0;
      return true;
    case kMsgClockSettings:
      TakeClockSettings();
      *result = 0;
      return true;
    case WM_TIMER:
      if (wParam != kPausedAdvanceTimer) return false;
      KillTimer(Window(), kPausedAdvanceTimer);
      paused200msPending_ = false;
      if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller()) ctrl->AdvanceToNextAction();
      *result = 0;
      return true;
    case WM_DESTROY:
      KillTimer(Window(), kPausedAdvanceTimer);
      StopSwitcher();
      if (application_) application_->RemoveNotification(this, 0, 0);
      return false;
    default: return false;
  }
}

void CTabDlgShow::OnCommand(int id) {
  shell::ControllerCalls& calls = shell::GetControllerCalls();
  CQBTavCtrl* ctrl = calls.Controller();
  switch (id) {
    case kIdcPause:
      if (shell::CTavishView* view = shell::CTavishView::Instance()) view->SetRunState(view->Running() ? 0 : 1);
      calls.TogglePause();
      break;
    case kIdcAdvance:
      if (ctrl) ctrl->AdvanceByAmount();
      break;
    case kIdcNext:
      if (ctrl) ctrl->AdvanceToNextAction();
      break;
    case kIdcEndLast: calls.FinishLastEffect(); break;
    case kIdcEndOverlay: calls.FinishOverlayEffect(); break;
    case kIdcSwitcher: {
      const bool on = IsDlgButtonChecked(Window(), kIdcSwitcher) == BST_CHECKED;
      if (controller_) shell::WriteInt(controller_, "EnableSwitcher", on ? 1 : 0);
      if (on) {
        StartSwitcher();
      } else {
        StopSwitcher();
        cameraMask_ = 0;
        EnableCameraButtons(showMode_ ? 1 : 0);
      }
      break;
    }
    case kIdcLiveEnable: OnLiveEnable(); break;
    case kIdcLiveStartStop: OnLiveStartStop(); break;
    case kIdcLiveSetup:
      // The view's live output command (refused while the output is on the second monitor).
      if (shell::CTavishView* view = shell::CTavishView::Instance()) view->OnCommand(13054);
      break;
    default:
      if (id >= kIdcCut1 && id < kIdcCut1 + 3) SwitchToCamera(id - kIdcCut1 + 1, 1);
      else if (id >= kIdcTransition1 && id < kIdcTransition1 + 3) SwitchToCamera(id - kIdcTransition1 + 1, 0);
      else if (id == kIdcPicture1 || id == kIdcPicture1 + 2 || id == kIdcPicture1 + 4)
        SwitchToCamera((id - kIdcPicture1) / 2 + 1, (GetKeyState(VK_CONTROL) & 0x8000) ? 2 : 1);
      break;
  }
}

bool CTabDlgShow::CameraAvailable(int32_t camera) const {
  return showMode_ && ReadOr(controller_, "EnableSwitcher", 0) != 0 && (cameraMask_ & (1 << (camera - 1))) != 0;
}

void CTabDlgShow::SwitchToCamera(int32_t camera, int32_t mode) {
  if (!CameraAvailable(camera)) return;
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (!ctrl) return;
  const std::u16string file = u"Camera" + Utf8ToUtf16(std::to_string(camera)) + u".bmp";
  const float position = mode == 1 ? -5001.0f : mode == 2 ? -5002.0f : -5000.0f;
  CQBAction* action = nullptr;
  ctrl->AddFileAtPosition(file.c_str(), &action, 0, position, 1, -1);
  // While paused the switch takes effect through one advance, a moment later.
  if (shell::GetControllerCalls().IsNotPaused() == 0 && !paused200msPending_) {
    paused200msPending_ = true;
    SetTimer(Window(), kPausedAdvanceTimer, kPausedAdvanceMs, nullptr);
  }
}

void CTabDlgShow::EnableCameraButtons(int32_t showMode) {
  showMode_ = showMode != 0;
  HWND page = Window();
  if (!page) return;
  EnableWindow(GetDlgItem(page, kIdcSwitcher), !showMode_);
  for (int32_t camera = 1; camera <= 3; ++camera) {
    const bool on = CameraAvailable(camera);
    EnableWindow(GetDlgItem(page, kIdcCut1 + camera - 1), on);
    EnableWindow(GetDlgItem(page, kIdcTransition1 + camera - 1), on);
  }
}

void CTabDlgShow::StartSwitcher() {
  if (switcher_ || ReadOr(controller_, "EnableSwitcher", 0) == 0) return;
  switcher_ = true;
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller()) ctrl->AttachInputMonitors(&cameraMask_);
  EnableCameraButtons(showMode_ ? 1 : 0);
}

void CTabDlgShow::StopSwitcher() {
  if (!switcher_) return;
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller()) ctrl->DetachInputMonitors();
  switcher_ = false;
}

void CTabDlgShow::SetShow(IQBPropertySet* set) {
  if (set) set->AddRef();
  if (show_) {
    show_->RemoveNotification(this, ScrollSpeedAtom(), 0);
    show_->Release();
  }
  show_ = set;
  if (!show_) return;
  show_->AddNotification(this, 0, ScrollSpeedAtom(), 0);
  TakeScrollSpeed();
}

HRESULT CTabDlgShow::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  const bool onUi = std::this_thread::get_id() == uiThread_;
  if (set == show_ && atom == ScrollSpeedAtom()) {
    if (onUi) TakeScrollSpeed();
    else PostToPage(kMsgSpeedChanged);
    return 0;
  }
  if (set != application_) return 0;
  static const QBAtom kLiveStatus = AtomFromName("LiveStatus"), kHideFrames = AtomFromName("HideClockFrames"),
                      kVideoType = AtomFromName("AppVideoType");
  if (atom == kLiveStatus) {
    const int32_t status = ReadOr(application_, "LiveStatus", 0);
    liveStatus_ = status == 6 ? 3 : status;
    PostToPage(kMsgLiveRefresh);
  } else if (atom == kHideFrames || atom == kVideoType) {
    if (onUi) TakeClockSettings();
    else PostToPage(kMsgClockSettings);
  }
  return 0;
}

void CTabDlgShow::PostToPage(UINT msg) {
  if (Window()) PostMessageW(Window(), msg, 0, 0);
}

void CTabDlgShow::TakeScrollSpeed() {
  int32_t speed = 0, type = 0;
  uint32_t size = sizeof speed;
  if (!show_ || show_->GetProp(&type, 0, ScrollSpeedAtom(), &speed, &size) != 0 || size != sizeof speed) return;
  // Shown clamped; the show keeps its value until the bar moves.
  speed_ = std::clamp(speed, kSpeedMin, kSpeedMax);
  Quelbrook::StoreTeleprompterSpeed(static_cast<uint32_t>(speed_));
  if (Quelbrook::CD3DTeleprompter* prompter = Quelbrook::CD3DTeleprompter::Current()) {
    prompter->RefreshScrollRange();
    prompter->SendRefresh();
  }
  if (Window()) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, speed_, 0};
    SetScrollInfo(GetDlgItem(Window(), kIdcSpeedBar), SB_CTL, &si, TRUE);
  }
  SetText(kIdcSpeedText, Utf8ToUtf16(std::to_string(speed_)));
}

void CTabDlgShow::TakeClockSettings() {
  if (!clock_) return;
  clock_->SetFrameRateType(ReadOr(application_, "AppVideoType", 0) != 0 ? 1 : 0);
  clock_->SetCompact(ReadOr(application_, "HideClockFrames", 0) == 1);
}

void CTabDlgShow::SetModeCaption(int32_t running) { SetText(kIdcPause, shell::LoadShellText(running ? 12763 : 12764)); }

void CTabDlgShow::SetClockTime(double seconds) {
  if (clock_) clock_->SetTime(seconds);
}

void CTabDlgShow::EnableSpeedBar(bool on) {
  if (Window()) EnableWindow(GetDlgItem(Window(), kIdcSpeedBar), on);
}

void CTabDlgShow::SetScrollSpeed(int32_t speed) {
  if (!show_) return;
  speed = std::clamp(speed, kSpeedMin, kSpeedMax);
  show_->SetProp(QBATOM_INT32, 0, ScrollSpeedAtom(), &speed, sizeof speed);
}

HWND CTabDlgShow::ClockWindow() const { return Window() ? GetDlgItem(Window(), kIdcClock) : nullptr; }

bool CTabDlgShow::CheckLiveStreamer() {
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  IQBLiveStreaming* streamer = ctrl ? ctrl->GetLiveStreamer() : nullptr;
  if (streamer && streamer->IsConfigured() == S_OK) return true;
  if (application_) shell::WriteInt(application_, "EnableLiveStreaming", 0);
  MessageBoxW(Window(), shell::LoadShellText(12690).c_str(), shell::LoadShellText(12691).c_str(),
              MB_OK | MB_ICONEXCLAMATION);
  return false;
}

void CTabDlgShow::UpdateInputsMuted() {
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (ctrl) ctrl->SetInputsMuted(ReadOr(application_, "EnableLiveStreaming", 0) == 0 ? 1 : 0);
  if (shell::CTavishView* view = shell::CTavishView::Instance()) view->SetupAudioPage().UpdateMuteCheck();
}

void CTabDlgShow::OnLiveEnable() {
  HWND page = Window();
  if (!CheckLiveStreamer()) {
    CheckDlgButton(page, kIdcLiveEnable,
                   ReadOr(application_, "EnableLiveStreaming", 0) ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  const bool on = IsDlgButtonChecked(page, kIdcLiveEnable) == BST_CHECKED;
  if (application_) shell::WriteInt(application_, "EnableLiveStreaming", on ? 1 : 0);
  shell::ControllerCalls& calls = shell::GetControllerCalls();
  calls.StopRendering();
  calls.StartRendering();
  UpdateInputsMuted();
  for (int id : {kIdcLiveStartStop, kIdcLiveMode, kIdcLiveStatus}) EnableWindow(GetDlgItem(page, id), on);
}

void CTabDlgShow::OnLiveStartStop() {
  shell::ControllerCalls& calls = shell::GetControllerCalls();
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  if (CheckLiveStreamer()) {
    IQBLiveStreaming* streamer = calls.Controller()->GetLiveStreamer();
    const int32_t status = ReadOr(application_, "LiveStatus", 0);
    const int32_t mode = ReadOr(application_, "LiveStreamingOn", 2);
    bool done = false;
    if (status == 2 || (status == 4 && mode != 2)) {
      shell::WriteInt(application_, "EnableLiveStreaming", 0);
      done = SUCCEEDED(streamer->Disconnect());
    } else if (status == 4) {
      shell::WriteInt(application_, "EnableLiveStreaming", 1);
      done = true;
    } else {
      const bool applied = SUCCEEDED(streamer->ApplyProfile());
      if (applied) {
        shell::WriteInt(application_, "EnableLiveStreaming", 1);
        calls.StopRendering();
        calls.StartRendering();
        done = SUCCEEDED(streamer->Prepare());
      }
    }
    if (done) {
      calls.StopRendering();
      calls.StartRendering();
      UpdateInputsMuted();
    }
  }
  calls.UpdateTransportButtons();
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

void CTabDlgShow::OnLiveMode() {
  const LRESULT mode = SendDlgItemMessageW(Window(), kIdcLiveMode, CB_GETCURSEL, 0, 0);
  if (mode < 0 || !application_) return;
  shell::WriteInt(application_, "LiveStreamingOn", static_cast<int32_t>(mode));
  const int32_t status = ReadOr(application_, "LiveStatus", 0);
  if (status == 3 || status == 6) shell::WriteInt(application_, "LiveStatus", 0);
  RefreshStartStopCaption();
}

void CTabDlgShow::RefreshLiveControls() {
  HWND page = Window();
  if (!page) return;
  const int32_t status = liveStatus_;
  const bool busy = status == 2 || status == 4;
  if (!busy && application_ && ReadOr(application_, "EnableLiveStreaming", 0) != 0)
    shell::WriteInt(application_, "EnableLiveStreaming", 0);
  EnableWindow(GetDlgItem(page, kIdcLiveEnable), !busy);
  EnableWindow(GetDlgItem(page, kIdcLiveMode), !busy);
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (IQBLiveStreaming* streamer = ctrl ? ctrl->GetLiveStreamer() : nullptr) {
    std::u16string profile, connection;
    if (SUCCEEDED(streamer->GetStatusText(&profile, &connection)))
      SetText(kIdcLiveStatus, connection.empty() ? profile : connection);
  }
  RefreshStartStopCaption();
  InvalidateRect(page, nullptr, FALSE);
}

void CTabDlgShow::RefreshStartStopCaption() {
  const int32_t mode = std::clamp(ReadOr(application_, "LiveStreamingOn", 2), 0, 2);
  SetText(kIdcLiveStartStop, shell::LoadShellText(StartStopCaption(mode, liveStatus_)));
}

}  // namespace authoring
