// The main view's commands: the transport buttons, undo and redo, the
// recent projects, the video-blog commands and the live output setup.
#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/core/Undo.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/SettingsDialogs.h"

namespace shell {
namespace {

// The one publish failure that gets its own message, text 13413; other failures that are not
// silent get 13414.
constexpr HRESULT kPublishNotSaved = static_cast<HRESULT>(0xC66D0004u);

// Compares the code as unsigned, because an HRESULT with the top bit set is negative. The list has
// a gap: 0xC6720005 and 0xC6720007 are silent, but 0xC6720006 still brings up a message in
// StartCommand.
bool IsSilentPublishFailure(HRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  return code == 0xC66D0005u || (code >= 0xC6720001u && code <= 0xC6720005u) || code == 0xC6720007u;
}

}  // namespace

// Stores the tooltip setting before it may be overwritten with 0, so that RestoreAfterPerformance
// can put it back. A missing value counts as 1.
void CTavishView::PrepareForPerformance() {
  SettingsGroup app("Application");
  savedEnableTooltips_ = ReadInt(app, "EnableTooltips").value_or(1);
  // The flags are read here, so a caller that wants tooltips off must set its flag first, as
  // StartCommand does with performing_ for rehearsing and recording.
  if (performing_ || reviewing_) WriteInt(app, "EnableTooltips", 0);
  UnregisterDeviceNotification();
  EnterShowMode();
  pages_.show.Show().EnableCameraButtons(1);
}

void CTavishView::RestoreAfterPerformance() {
  RegisterDeviceNotification();
  SettingsGroup app("Application");
  // Writes only on a difference: after 1 was saved and 0 written, 1 comes back, while a user who
  // had tooltips off causes no write.
  if (ReadInt(app, "EnableTooltips").value_or(1) != savedEnableTooltips_)
    WriteInt(app, "EnableTooltips", savedEnableTooltips_);
  pages_.show.Show().EnableCameraButtons(0);
}

// Returns 0 when no input needs calibration. Otherwise it makes that input the current one, shows
// tab 3 and returns E_FAIL whichever button is pressed, so the start is given up and the user has
// to start again after calibrating.
HRESULT CTavishView::PromptVideoInputChange() {
  ControllerCalls& ctrl = GetControllerCalls();
  int32_t index = -1;
  // A lookup that does not answer S_OK counts as nothing to calibrate, so it does not block the
  // start.
  if (ctrl.FindInputNeedingCalibration(&index) != S_OK || index < 0) return 0;
  if (fullScreenOutput_) ToggleTeleprompterSuspend();
  {
    // The block ends the group's lifetime before the tab changes.
    SettingsGroup devices("Devices");
    WriteInt(devices, "CurrentVideoInputId", index);
  }
  SelectMainTab(3);
  // The index counts from 0 but the message counts from 1, so index 0 is shown as 1. Decimal
  // digits are ASCII, which lets the next statement widen them char by char.
  const std::string number = std::to_string(index + 1);
  const std::u16string text =
      LoadShellText(12650) + std::u16string(number.begin(), number.end()) + LoadShellText(12651) + u"\r\n\r\n" + LoadShellText(12714);
  if (MessageBoxW(m_hWnd, text.c_str(), LoadShellText(12792).c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION | MB_TOPMOST) == IDOK)
    ctrl.CalibrateInput(index);
  return E_FAIL;
}

// Brings the view into show mode, then asks the controller to start, and returns the controller's
// result. Without a controller, or with an unknown id, nothing is changed.
HRESULT CTavishView::StartCommand(UINT id) {
  if (!controller_) return E_FAIL;
  ControllerCalls& ctrl = GetControllerCalls();
  HRESULT hr = S_OK;
  switch (id) {
    case kIdcRehearse:
    case kIdcRecord:
      // Comes before performing_ is set and show mode entered, so a refused start has neither to
      // undo.
      if (FAILED(PromptVideoInputChange())) return E_FAIL;
      SelectMainTab(1);
      performing_ = true;
      PrepareForPerformance();
      if (id == kIdcRecord) pages_.show.Show().EnableSpeedBar(false);
      hr = id == kIdcRehearse ? ctrl.StartRehearsal() : ctrl.StartRecording();
      // Kept for rehearsals and recordings only; review and publish leave the earlier value.
      lastTransport_ = hr;
      break;
    case kIdcReview:
      SelectMainTab(1);
      PrepareForPerformance();
      hr = ctrl.StartReview();
      reviewing_ = true;
      break;
    case kIdcPublish:
      // With full-screen output on, publishing is skipped, yet the caller sees success.
      if (fullScreenOutput_) return S_OK;
      SelectMainTab(1);
      PrepareForPerformance();
      hr = ctrl.StartPublishing();
      if (FAILED(hr) && !IsSilentPublishFailure(hr)) {
        if (AppEnvironment* env = AppEnvironment::Get())
          env->MessageBoxIds(m_hWnd, hr == kPublishNotSaved ? 13413 : 13414, 12877, MB_ICONHAND | MB_TOPMOST);
      }
      // Runs after failed publishing too.
      pages_.file.File().UpdateThumbnail();
      break;
    default: return E_INVALIDARG;
  }
  // A start that failed leaves the view in show mode when the controller did
  // not take it out; the editing state comes back here.
  if (FAILED(hr) && !editing_) LeaveShowMode();
  return hr;
}

// Does nothing when the frame has no menu. Windows does not repaint a changed menu bar by itself,
// hence the DrawMenuBar call.
void CTavishView::ResetRecentProjectsMenu(const RecentProjectList& list) {
  if (HMENU bar = FrameMenu()) {
    ReplaceRecentProjectsMenu(bar, list);
    if (frame_) ::DrawMenuBar(frame_);
  }
}

void CTavishView::OpenRecentProject(int32_t index) {
  if (!controller_) return;
  // A close that fails ends the command before another show is opened.
  if (FAILED(GetControllerCalls().CloseShow(1, 0))) return;
  SettingsGroup app("Application");
  const RecentProjectList list = ReadRecentProjects(app);
  // Allows at most eleven entries, 0 to 10, and only those the list holds: with three projects,
  // index 2 opens and index 3 is ignored.
  if (index > 10 || index >= static_cast<int32_t>(list.size())) return;
  // The previous show is closed by now, so after a failed open the file page is refreshed to match
  // what is left.
  if (FAILED(pages_.file.File().OpenShow(list[static_cast<size_t>(index)]))) pages_.file.File().RefreshFromShow(0);
}

// Returns S_FALSE for an id it does not handle. SUCCEEDED is true for that value as well, so a
// caller has to compare with S_FALSE itself.
HRESULT CTavishView::OnCommand(UINT id) {
  if (id >= kRecentProjectFirstId && id <= kRecentProjectFirstId + 10) {
    OpenRecentProject(static_cast<int32_t>(id - kRecentProjectFirstId));
    return S_OK;
  }
  // Gives the current page its Enter key first, so that an edit still open there can be committed
  // before the command acts. Recent projects return above and skip this.
  pageTable_[static_cast<size_t>(currentPage_)]->HandleReturnKey();
  ControllerCalls& ctrl = GetControllerCalls();
  switch (id) {
    case kIdcRehearse:
    case kIdcRecord:
    case kIdcReview:
    case kIdcPublish: return StartCommand(id);
    case kIdcStop: {
      if (!controller_) return E_FAIL;
      const HRESULT hr = ctrl.StopPerformance();
      // The pause call is a toggle, so it is made only when the controller is paused; without the
      // test it would pause one that is not. The result of the stop is still what gets returned.
      if (!ctrl.IsNotPaused()) ctrl.TogglePause();
      SetRunState(1);
      return hr;
    }
    case 0xE12B:
    case 0xE12C:
      if (!controller_) return E_FAIL;
    {
      ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
      // Undo or redo runs inside the bulk edit, and the teleprompter is refreshed once after it
      // ends. A new early return in between would leave the bulk edit open.
      ctrl.BeginBulkEdit();
      TAVISHUTILS::UndoRedoMgr* undo = TAVISHUTILS::UndoRedoMgr::Get();
      if (id == 0xE12B) undo->Undo();
      else undo->Redo();
      ctrl.EndBulkEdit();
      teleprompter_.SendRefresh();
      ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
      return S_OK;
    }
    case 12213:
      teleprompter_.PrintScript(false, u"Script", u"Tamrin Plovora 3");
      return S_OK;
    case 13054: {
      // While second-monitor output is on, the user gets a message instead of the live output
      // dialog.
      if (SecondMonitorOutputOn()) {
        if (AppEnvironment* env = AppEnvironment::Get())
          env->MessageBoxIds(nullptr, 12707, 12006, MB_ICONEXCLAMATION | MB_TOPMOST);
      } else if (const auto run = GetSettingsDialogs().liveOutput) {
        run(m_hWnd);
      }
      return S_OK;
    }
    case 13603:
    case 13604:
    case 13607: {
      // The video-hosting callbacks come from the publishing layer.
      const auto make = GetSettingsDialogs().vlogCallback;
      IQBPubVlogCallback* vlog = make ? make(m_hWnd) : nullptr;
      // An unregistered callback and one that returns null end the same way.
      if (!vlog) return E_NOTIMPL;
      if (id == 13603) {
        SettingsGroup app("Application");
        return vlog->EnsureAccount(app, m_hWnd, 1);
      }
      if (id == 13604) return vlog->OpenAccountPage();
      // The links need a published file that is current; the controller
      // answers no such question yet, so the view asks for a render first.
      MessageBoxW(m_hWnd, LoadShellText(13891).c_str(), LoadShellText(13890).c_str(), MB_OK);
      return E_FAIL;
    }
    default: return S_FALSE;
  }
}

}  // namespace shell
