// The main view's IQBTavUIMgr: what the controller asks of the interface.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/prompter/ActionTile.h"
#include "studio/shell/CoachTopics.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/SettingsDialogs.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/Coach.h"
#include "studio/shell/HtmlMessageBox.h"
#include "studio/shell/standins/Dialogs.h"
#include "studio/prompter/ScriptLoad.h"

namespace shell {
namespace {

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A traced text on one line: at most 40 characters, line breaks as \n.
std::string EscapeTrace(const WCHAR* text) {
  std::u16string cut(text);
  // The cut counts UTF-16 units. If the 40th unit is a high surrogate, the text is cut to 39 units
  // instead, because keeping half a pair would leave invalid text for the UTF-8 conversion.
  if (cut.size() > 40) cut.resize(cut[39] >= 0xD800 && cut[39] < 0xDC00 ? 39 : 40);
  std::string out;
  // Runs over UTF-8 bytes after the cut, so the result can be longer than 40. The characters
  // escaped here are all ASCII, and such bytes don't occur inside a multi-byte sequence, so other
  // characters pass through whole.
  for (char c : Utf16ToUtf8(cut)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

}  // namespace

// Locks the script and the audio setup controls for a running show. The window changes happen only
// if performing_ is already set when the controller calls; otherwise just the locking below takes
// place. LeaveShowMode undoes both parts.
HRESULT CTavishView::EnterShowMode() {
  TraceUi(kUiEnterShowMode, "EnterShowMode");
  if (performing_) {
    SettingsGroup app("Application");
    // The full-screen teleprompter takes precedence over moving the frame, and the advanced action
    // window rules it out. A missing setting reads as 0, so with no settings stored the windows
    // stay as they are.
    if (ReadInt(app, "ShowAdvActionWnd").value_or(0) == 0 && ReadInt(app, "FullscreenTP").value_or(0) == 1) {
      teleprompter_.SetFullScreen(true);
      teleprompterFullScreen_ = true;
    } else if (ReadInt(app, "JumpToTop").value_or(0) == 1 && frame_) {
      frameMoved_ = true;
      // A savedTop_ of -1 means no position is held. A second call before LeaveShowMode therefore
      // keeps the first position instead of saving the already moved one.
      if (savedTop_ == -1) {
        RECT r{};
        ::GetWindowRect(frame_, &r);
        // For a frame at top 100, 100 is kept here, the frame goes to -56 with its left edge and
        // size unchanged, and LeaveShowMode puts it back at 100.
        savedTop_ = r.top;
        ::SetWindowPos(frame_, nullptr, r.left, -56, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
  }
  teleprompter_.SetEditingEnabled(0);
  teleprompter_.SendRefresh();
  editing_ = false;
  pages_.setupAud.Audio().EnableControls(0);
  return S_OK;
}

// Undoes EnterShowMode from the flags it left (frameMoved_, teleprompterFullScreen_) and not from
// the settings, so a setting changed during the show can't leave the frame or the teleprompter in
// the wrong state.
HRESULT CTavishView::LeaveShowMode() {
  TraceUi(kUiLeaveShowMode, "LeaveShowMode");
  performing_ = false;
  reviewing_ = false;
  pages_.show.Show().EnableSpeedBar(true);
  if (frameMoved_ && frame_) {
    RECT r{};
    ::GetWindowRect(frame_, &r);
    ::SetWindowPos(frame_, nullptr, r.left, savedTop_, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Back to the "nothing held" value, so the next EnterShowMode records the frame's position
    // afresh.
    savedTop_ = -1;
    frameMoved_ = false;
  }
  if (teleprompterFullScreen_) {
    teleprompter_.SetFullScreen(false);
    teleprompterFullScreen_ = false;
    // Leaving full screen hands the keyboard focus back to the main frame.
    if (frame_) ::SetFocus(frame_);
  }
  teleprompter_.SetEditingEnabled(1);
  teleprompter_.SendRefresh();
  RestoreAfterPerformance();
  editing_ = true;
  pages_.setupAud.Audio().EnableControls(1);
  return S_OK;
}

HRESULT CTavishView::SetTeleprompterPosition(float y) {
  TraceUi(kUiSetTeleprompterPosition, "SetTeleprompterPosition", Num(y));
  teleprompter_.SetScrollPosition(y, true);
  return S_OK;
}

HRESULT CTavishView::ScrollTeleprompterBy(float dy) {
  TraceUi(kUiScrollTeleprompterBy, "ScrollTeleprompterBy", Num(dy));
  // The step is added to the current scroll position, so repeated calls add up: from 100, two
  // calls with 25 ask for 150.
  teleprompter_.SetScrollPosition(teleprompter_.ScrollPosition() + dy, true);
  return S_OK;
}

HRESULT CTavishView::SetRunState(int32_t running) {
  TraceUi(kUiSetRunState, "SetRunState", std::to_string(running));
  running_ = running != 0;
  // The page gets the controller's value unreduced, while running_ keeps just zero or non-zero.
  pages_.show.Show().SetModeCaption(running);
  return S_OK;
}

HRESULT CTavishView::Reserved8(int32_t) { return S_OK; }

HRESULT CTavishView::SetClockTime(double seconds) {
  TraceUi(kUiSetClockTime, "SetClockTime", Num(seconds));
  pages_.show.Show().SetClockTime(seconds);
  return S_OK;
}

HRESULT CTavishView::ShowEffectPage(void* object, int32_t value) {
  TraceUi(kUiShowEffectPage, "ShowEffectPage", std::string(object ? "object " : "null ") + std::to_string(value));
  // The page keeps a reference of its own; the caller keeps its one.
  if (object) static_cast<IUnknown*>(object)->AddRef();
  // Runs for null as well, which takes the old action off the page before the action page is
  // cleared below. In that case lastActionPage_ is left as it was.
  pages_.effect.SetAction(static_cast<IUnknown*>(object), value);
  if (!object) {
    ClearActionPage();
    return S_OK;
  }
  lastActionPage_ = kPageEffect;
  BringActionPage(kPageEffect);
  return S_OK;
}

// Follows the same order as ShowEffectPage: take a reference for the page, hand over the action or
// null, then either clear the action page or bring the audio page forward.
HRESULT CTavishView::ShowAudioPage(void* object) {
  TraceUi(kUiShowAudioPage, "ShowAudioPage", object ? "object" : "null");
  if (object) static_cast<IUnknown*>(object)->AddRef();
  pages_.audio.SetAction(static_cast<IUnknown*>(object), 1004);
  if (!object) {
    ClearActionPage();
    return S_OK;
  }
  lastActionPage_ = kPageAudio;
  BringActionPage(kPageAudio);
  return S_OK;
}

// Maps the content kind to an action page, gives that page the action with a reference of its own,
// and takes the action off the page used before. Null or an unlisted kind ends on kPageNil. The
// E_FAIL exit comes before AddRef, so no reference has to be given back there.
HRESULT CTavishView::ShowContentPage(void* object, int32_t kind, int32_t trimMode) {
  TraceUi(kUiShowContentPage, "ShowContentPage",
          std::string(object ? "object " : "null ") + std::to_string(kind) + " " + std::to_string(trimMode));
  // A view whose creation failed before its pages were made has none to show.
  if (std::find(pageTable_.begin(), pageTable_.end(), nullptr) != pageTable_.end()) return E_FAIL;
  auto* action = static_cast<IUnknown*>(object);
  if (action) action->AddRef();
  // Kept before lastActionPage_ is overwritten, since the end of the method needs it to clear the
  // page that loses the action.
  const int32_t previous = lastActionPage_;
  lastActionPage_ = kPageNil;
  int32_t page = kPageNil;
  switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 12: case 19: case 20: case 23: case 41: page = kPageVideo; break;
    case 6: case 38: page = kPageTitle; break;
    case 8: case 36: case 37: page = kPageAudio; break;
    case 24: page = kPageSync; break;
    // These kinds have no action page but lead to the set-up tab: 13 and 15 open the audio set-up
    // page, 10 and 14 the video one. No page takes the action, so the reference taken above is
    // released first.
    case 10: case 13: case 14: case 15:
      if (action) action->Release();
      if (currentTab_ == 2) ShowPage(kPageNil);
      SelectMainTab(4);
      ShowSetupPage(kind == 13 || kind == 15 ? kPageSetupAud : kPageSetupVid);
      QueueTabTopics(4);
      return S_OK;
    // An unlisted kind is treated like a null action. Clearing the pointer after the release keeps
    // the code below from passing on a reference that was given back.
    default:
      if (action) action->Release();
      action = nullptr;
      break;
  }
  // Without an action the kind no longer matters: kind 6 with null picks the title page in the
  // switch and is turned back to kPageNil here.
  if (!action) page = kPageNil;
  lastActionPage_ = page;
  CTabWnd* frame = pageTable_[static_cast<size_t>(page)];
  // The page receives the reference taken at the top, so it is not released here.
  frame->SetAction(action, kind);
  if (trimMode) frame->SetMode(1);
  if (action) BringActionPage(page);
  else ClearActionPage();
  // Must be skipped when the page stays the same, or it would wipe the action just set. Going from
  // kind 1 to kind 6 clears the video page; going from kind 1 to kind 2 stays on the video page
  // and clears nothing.
  if (previous != page) pageTable_[static_cast<size_t>(previous)]->SetAction(nullptr, kind);
  return S_OK;
}

HRESULT CTavishView::SetShow(IQBPropertySet* set) {
  TraceUi(kUiSetShow, "SetShow", set ? "set" : "null");
  pages_.show.Show().SetShow(set);
  pages_.vscreen.VScreen().SetShowSet(set);
  // The call consumes the caller's reference, unlike ExportTeleprompterLines. It is released after
  // both pages have seen the set, so a page that keeps the set needs its own reference.
  if (set) set->Release();
  return S_OK;
}

HRESULT CTavishView::RunShowWizard(IQBPropertySet* set) {
  TraceUi(kUiRunShowWizard, "RunShowWizard");
  if (auto run = GetSettingsDialogs().showWizard) return run(m_hWnd, set, false);
  return RunShowWizardStandIn(m_hWnd);
}

HRESULT CTavishView::StyleSettings(IQBPropertySet*) { return 0; }

HRESULT CTavishView::RunStyleWizard(IQBPropertySet* settings, HWND parent) {
  auto run = GetSettingsDialogs().showWizard;
  // Only a dialog result of 1 counts as success; any other result, or no registered dialog, gives
  // E_FAIL.
  return run && run(parent, settings, true) == 1 ? S_OK : E_FAIL;
}

HRESULT CTavishView::GetFrameWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = frame_;
  return S_OK;
}

HRESULT CTavishView::GetPreviewWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = GetDlgItem(kIdcPreview);
  return S_OK;
}

HRESULT CTavishView::ConfirmShowTitleEdit() { return pages_.file.File().ConfirmShowName(); }

HRESULT CTavishView::SetTeleprompterText(const WCHAR* text, int32_t height, const WCHAR* face, int32_t flags) {
  TraceUi(kUiSetTeleprompterText, "SetTeleprompterText",
          std::to_string(height) + " " + (text ? "\"" + EscapeTrace(text) + "\"" : std::string("default")));
  // Null: the default script text.
  const std::u16string script = text ? std::u16string(text) : std::u16string();
  // Null and empty text differ: null passes a null pointer and asks for the default script, while
  // "" passes an empty string and so an empty script.
  Quelbrook::SetTeleprompterText(teleprompter_, text ? &script : nullptr, height, face ? face : u"Arial",
                                 static_cast<uint32_t>(flags));
  return S_OK;
}

HRESULT CTavishView::SetTeleprompterHtmlText(const WCHAR* html, int32_t height, const WCHAR* face, int32_t flags) {
  TraceUi(kUiSetTeleprompterHtmlText, "SetTeleprompterHtmlText", std::to_string(height));
  // The old script goes first and the font is set before the insertion. With null html the method
  // still clears the script, sets the font and refreshes.
  teleprompter_.ClearScript();
  teleprompter_.SetScriptFont(face ? face : u"Arial", height, static_cast<uint32_t>(flags));
  // A new script from the fragment's body text: not an undoable edit.
  if (html) {
    teleprompter_.SetLoading(true);
    // Undo recording is off just for the insertion and must be switched on again afterwards, or
    // the user's later edits would not be recorded.
    teleprompter_.SetRecording(false);
    teleprompter_.InsertHtmlText(html, static_cast<int32_t>(std::char_traits<char16_t>::length(html)), false);
    teleprompter_.SetRecording(true);
    teleprompter_.SetLoading(false);
  }
  teleprompter_.RewrapFrom(0);
  teleprompter_.SendRefresh();
  return S_OK;
}

HRESULT CTavishView::GetTeleprompterText(const WCHAR** text, int32_t* length) {
  const std::u16string_view script = teleprompter_.Text();
  // Hands out the view's own data pointer, not a copy for the caller to free. Callers should go by
  // the length, because a string view does not promise a terminating null. Either output may be
  // null.
  if (text) *text = script.data();
  if (length) *length = static_cast<int32_t>(script.size());
  return S_OK;
}

HRESULT CTavishView::ExportTeleprompterLines(IQBPropertySet* set) {
  if (!set) return E_POINTER;
  // The export consumes a reference: the caller keeps its own.
  set->AddRef();
  teleprompter_.ExportLineTimings(set);
  return S_OK;
}

HRESULT CTavishView::EnableTransport(bool rehearse, bool record, bool review, bool publish, bool stop) {
  TraceUi(kUiEnableTransport, "EnableTransport",
          std::to_string(rehearse) + " " + std::to_string(record) + " " + std::to_string(review) + " " +
              std::to_string(publish) + " " + std::to_string(stop));
  // The two arrays are matched by index, so their order must stay the same. The menu commands
  // share the button ids, which lets one id switch both; without a menu just the buttons change.
  const bool on[5] = {rehearse, record, review, publish, stop};
  const int ids[5] = {kIdcRehearse, kIdcRecord, kIdcReview, kIdcPublish, kIdcStop};
  HMENU menu = FrameMenu();
  for (int i = 0; i < 5; ++i) {
    ::EnableWindow(GetDlgItem(ids[i]), on[i]);
    if (menu) ::EnableMenuItem(menu, static_cast<UINT>(ids[i]), MF_BYCOMMAND | (on[i] ? MF_ENABLED : MF_GRAYED));
  }
  return S_OK;
}

// The range is the part of the script that does not fit the view, and never negative: a height of
// 1500 in a view of 600 gives 900, and 400 in 600 gives 0.
HRESULT CTavishView::GetTeleprompterScrollRange(float* range) {
  if (!range) return E_POINTER;
  *range = std::max(0.0f, teleprompter_.GetTotalHeight() - teleprompter_.ViewHeight());
  return S_OK;
}

HRESULT CTavishView::UpdateWindows() {
  // Paints what is already invalid at once instead of waiting for the message loop; it does not
  // invalidate anything itself.
  UpdateWindow();
  ::UpdateWindow(GetDlgItem(kIdcTabs));
  return S_OK;
}

HRESULT CTavishView::NotifyCurrentPage9() {
  TraceUi(kUiNotifyCurrentPage9, "NotifyCurrentPage9");
  // Reaches whichever page is current at the time of the call, so the pages must have been built.
  // NotifyCurrentPage10 is the matching stop.
  pageTable_[static_cast<size_t>(currentPage_)]->StartPreview();
  return S_OK;
}

HRESULT CTavishView::NotifyCurrentPage10() {
  TraceUi(kUiNotifyCurrentPage10, "NotifyCurrentPage10");
  pageTable_[static_cast<size_t>(currentPage_)]->StopPreview();
  return S_OK;
}

HRESULT CTavishView::RegisterDeviceNotification() {
  TraceUi(kUiRegisterDeviceNotification, "RegisterDeviceNotification");
  // Drops an earlier registration first, so calling twice neither leaks the handle nor delivers
  // the notifications twice.
  if (deviceNotify_) ::UnregisterDeviceNotification(deviceNotify_);
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // Limits the notifications to the capture device interface class; they arrive at this window as
  // WM_DEVICECHANGE.
  filter.dbcc_classguid = KSCATEGORY_CAPTURE;
  deviceNotify_ = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return deviceNotify_ ? S_OK : E_FAIL;
}

HRESULT CTavishView::UnregisterDeviceNotification() {
  TraceUi(kUiUnregisterDeviceNotification, "UnregisterDeviceNotification");
  if (deviceNotify_) ::UnregisterDeviceNotification(deviceNotify_);
  // Null marks "not registered", which makes a repeated call, or a later
  // RegisterDeviceNotification, skip the old handle.
  deviceNotify_ = nullptr;
  return S_OK;
}

HRESULT CTavishView::ShowBusyWindow(const WCHAR* text) {
  TraceUi(kUiShowBusyWindow, "ShowBusyWindow", text ? Utf16ToUtf8(text) : std::string());
  return S_OK;
}

HRESULT CTavishView::HideBusyWindow() { return S_OK; }

HRESULT CTavishView::ShowProjectTypeDialog() {
  TraceUi(kUiShowProjectTypeDialog, "ShowProjectTypeDialog");
  const auto run = GetSettingsDialogs().projectType;
  IQBPropertySet* application = controller_ ? controller_->GetApplicationSet() : nullptr;
  // The dialog needs a registered function, an application set and a non-zero "ShowProjectType"; a
  // missing setting counts as 0. S_OK is returned whether or not it was shown.
  if (run && application && ReadInt(application, "ShowProjectType").value_or(0) != 0)
    run(::GetActiveWindow() ? ::GetActiveWindow() : m_hWnd, application);
  // GetApplicationSet gave a reference, which is returned here even when no dialog ran.
  if (application) application->Release();
  return S_OK;
}

HRESULT CTavishView::RefreshDeviceTabs() {
  pages_.vscreen.VScreen().UpdateFromSettings();
  pages_.setupVid.Video().UpdateFromSettings();
  pages_.setupAud.Audio().UpdateInputSelection();
  return S_OK;
}

int32_t CTavishView::ShowHtmlMessageBox(const WCHAR* resource, int32_t button0, int32_t button1, int32_t button2) {
  TraceUi(kUiShowHtmlMessageBox, "ShowHtmlMessageBox", resource ? Utf16ToUtf8(resource) : std::string());
  return RunHtmlMessageBox(frame_, resource, {button0, button1, button2});
}

HRESULT CTavishView::AddRecentProject(const WCHAR* path) {
  TraceUi(kUiAddRecentProject, "AddRecentProject", path ? Utf16ToUtf8(path) : std::string());
  if (!path || !*path) return E_INVALIDARG;
  SettingsGroup app("Application");
  RecentProjectList list = ReadRecentProjects(app);
  // The shell:: prefix is needed because the member of the same name hides the free function. When
  // that reports false, neither the settings nor the menu is touched.
  if (!shell::AddRecentProject(&list, path)) return S_OK;
  SaveRecentProjects(app, list);
  ResetRecentProjectsMenu(list);
  return S_OK;
}

HRESULT CTavishView::RemoveRecentProject(const std::u16string& path) {
  SettingsGroup app("Application");
  RecentProjectList list = ReadRecentProjects(app);
  // S_FALSE passes a SUCCEEDED test, so a caller that needs to know whether the path was listed
  // must compare with S_OK.
  if (!shell::RemoveRecentProject(&list, path)) return S_FALSE;
  SaveRecentProjects(app, list);
  ResetRecentProjectsMenu(list);
  return S_OK;
}

CQBAction* CTavishView::GetSelectedActionObject() {
  Quelbrook::Action* tile = teleprompter_.NextSelected(nullptr);
  return tile ? tile->ShowAction() : nullptr;
}

void CTavishView::OnContentTypeChanged() {
  IQBPropertySet* app = controller_ ? controller_->GetApplicationSet() : nullptr;
  // A missing controller or setting counts as type 1, which is also what contentType_ starts with,
  // so the buttons are not set until the type really differs.
  const int32_t type = app ? ReadInt(app, "ContentType").value_or(1) : 1;
  if (app) app->Release();
  if (type == contentType_) return;
  contentType_ = type;
  pages_.file.File().SetContentTypeButtons(type);
}

void CTavishView::SetShowTitle(const std::u16string& name) {
  if (frame_) ::SetWindowTextW(frame_, (ProductTitle() + u" - " + name).c_str());
}

HRESULT CTavishView::CreateShortcuts(void*) { return E_NOTIMPL; }

HRESULT CTavishView::PassStringList(IQBTavUIMgr* target, const WCHAR*) {
  return target ? target->CreateShortcuts(nullptr) : E_POINTER;
}

// The result tells the new state and not success or failure: E_FAIL means rendering has just been
// suspended, S_OK that it has resumed. Calls have to come in pairs to get rendering back.
HRESULT CTavishView::ToggleTeleprompterSuspend() {
  TraceUi(kUiToggleTeleprompterSuspend, "ToggleTeleprompterSuspend");
  if (!fullScreenOutput_) {
    fullScreenOutput_ = true;
    teleprompter_.SuspendRendering();
    return E_FAIL;
  }
  // Blocks the calling thread for 100 ms; fullScreenOutput_ stays set and rendering stays
  // suspended until the wait is over.
  Sleep(100);
  fullScreenOutput_ = false;
  teleprompter_.ResumeRendering();
  UpdateWindows();
  return S_OK;
}

void CTavishView::RefreshClock() {
  if (previewFrame_) ::InvalidateRect(previewFrame_, nullptr, TRUE);
}

// Before the device manager exists the answer is false.
bool CTavishView::IsDVCameraSelected() { return devices_ && devices_->IsCurrentCameraDV(); }
bool CTavishView::WasCtrlDownAtStart() { return GetStartupState().ctrlDown; }
bool CTavishView::WasShiftDownAtStart() { return GetStartupState().shiftDown; }

HRESULT CTavishView::AddTeleprompterAction(CQBAction*, int32_t) { return E_NOTIMPL; }

HRESULT CTavishView::UpdateTeleprompterAction(CQBAction*) {
  // The video page is refreshed even though the call reports E_NOTIMPL, so that result does not
  // mean that nothing happened.
  if (lastActionPage_ == kPageVideo) pages_.video.Refresh();
  return E_NOTIMPL;
}

HRESULT CTavishView::ShiftTeleprompterActions(CQBAction*, float) { return E_NOTIMPL; }
HRESULT CTavishView::InsertTeleprompterSpace(int32_t, float) { return E_NOTIMPL; }
HRESULT CTavishView::RemoveAllTeleprompterActions(int32_t) { return S_OK; }
HRESULT CTavishView::RemoveTeleprompterAction(CQBAction*) { return E_NOTIMPL; }
float CTavishView::GetTeleprompterPosition() { return teleprompter_.ScrollPosition(); }
int32_t CTavishView::GetTeleprompterTopMargin() { return 20; }

HRESULT CTavishView::GetTileSize(SIZE* size) {
  if (!size) return E_POINTER;
  *size = {195, 70};
  return S_OK;
}

// With an action, returns 1 or 0 for whether its tile could be selected. Null means "select
// nothing" and always returns 1.
int32_t CTavishView::SelectTeleprompterAction(CQBAction* action) {
  if (action) return SUCCEEDED(teleprompter_.SelectAction(action, true)) ? 1 : 0;
  // Kind 0 is not listed in ShowContentPage, so this ends on kPageNil and takes the action off the
  // previous page; the next call empties the effect page too.
  ShowContentPage(nullptr, 0, 0);
  ShowEffectPage(nullptr, 0);
  // The tiles lose their selection without telling the controller again.
  teleprompter_.ResetActionStates(false, nullptr);
  return 1;
}

int32_t CTavishView::ActivateActionEffect(CQBAction*) { return 0; }
int32_t CTavishView::ActivateActionContent(CQBAction*) { return 0; }
int32_t CTavishView::DeactivateActions(int32_t) { return 0; }

HRESULT CTavishView::EnableFrameWindow(bool enable) {
  // Disabling the frame also keeps mouse and keyboard input from its child windows, this view
  // included, until it is enabled again.
  if (frame_) ::EnableWindow(frame_, enable);
  return S_OK;
}

float CTavishView::GetTeleprompterLineHeight() { return static_cast<float>(teleprompter_.LineHeight()); }

HRESULT CTavishView::LookupEffectName(const WCHAR* key, WCHAR* buffer, int32_t* size) {
  if (!key || !buffer || !size || *size <= 0) return E_INVALIDARG;
  std::u16string text;
  // Reads at most 260 characters of the key, so a longer one is looked up by its first 260.
  size_t n = 0;
  while (n < 260 && key[n]) ++n;
  if (FAILED(pages_.effect.LookupEffectName(std::u16string(key, n), &text))) return E_FAIL;
  WriteEffectName(text, buffer, size);
  return S_OK;
}
HRESULT CTavishView::Reserved57(void*) { return 0; }
HRESULT CTavishView::BeginTeleprompterUpdate() { return S_OK; }

HRESULT CTavishView::EndTeleprompterUpdate() {
  // BeginTeleprompterUpdate holds nothing back, so the pair has no nesting count; each call here
  // asks for a refresh.
  teleprompter_.SendRefresh();
  return S_OK;
}

HRESULT CTavishView::Reserved60(void*) { return 0; }

HRESULT CTavishView::RefreshVfxTab() {
  // The same mode that ShowContentPage sets for a non-zero trimMode, here applied to the video
  // page whether or not it is showing.
  pages_.video.SetMode(1);
  return 0;
}

}  // namespace shell
