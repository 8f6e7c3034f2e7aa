// The controller's project operations (new, open, quick-setup, close,
// export) forwarded to the producer, and the publish operation with the
// engine manager's publishing host.
#include <cstdio>
#include <filesystem>

#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/DirectorTrace.h"
#include "studio/control/FrameCount.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/Producer.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Content.h"
#include "studio/show/Editor.h"
#include "studio/show/Show.h"

namespace {
// Sets the wait cursor for a scope, then the arrow.
class WaitCursor {
 public:
  WaitCursor() { SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING)); }
  // Runs on every way out of the scope. It sets the arrow rather than the earlier cursor, so an
  // inner scope also ends the wait cursor of an outer one.
  ~WaitCursor() { SetCursor(LoadCursorW(nullptr, IDC_ARROW)); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};
}  // namespace

CQBProducer* CQBTavCtrl::Producer() {
  // Made on first use and owned here. The pointer is good until ReleaseProducing, after which the
  // next call makes a new producer.
  if (!producer_) producer_ = std::make_unique<CQBProducer>(this);
  return producer_.get();
}

void CQBTavCtrl::ReleaseProducing() {
  // The timer goes first, so that it cannot start a recording once the producer is released.
  KillQuickSetupTimer();
  producer_.reset();
  if (liveStreamer_) {
    liveStreamer_->Disconnect();
    liveStreamer_->Release();
    liveStreamer_ = nullptr;
  }
  if (liveSettings_) liveSettings_->Release();
  liveSettings_ = nullptr;
}

HRESULT CQBTavCtrl::OpenRecentProject(int32_t index) {
  WaitCursor cursor;
  std::u16string path;
  IQBPropertySet* application = groups_[kApplication];
  // Index 2 reads RecentProject[2]. A negative index, a failed read and an empty path all fail
  // before a producer is asked for.
  if (index < 0 || !application || FAILED(pgetf(application, "RecentProject[*]%S", index, &path)) || path.empty())
    return E_FAIL;
  return Producer()->OpenProject(path);
}

HRESULT CQBTavCtrl::OpenShow(const std::u16string& path) {
  HRESULT rc = 0;
  {
    // The inner scope puts the arrow back before SetReady runs. The controller becomes ready even
    // if the project did not open.
    WaitCursor cursor;
    rc = Producer()->OpenProject(path);
  }
  SetReady(true);
  return rc;
}

HRESULT CQBTavCtrl::NewShow(int32_t kind) {
  WaitCursor cursor;
  const HRESULT rc = Producer()->NewProject(kind != 0);
  if (!previewReady_) SetReady(true);
  return rc;
}

HRESULT CQBTavCtrl::OpenQuickSetupShow() {
  WaitCursor cursor;
  IQBPropertySet* quick = groups_[kQuickSetupShow];
  std::u16string folder, name;
  if (quick && SUCCEEDED(pgetf(quick, "Path%S Filename%S", &folder, &name)) && !name.empty()) {
    // The parts are joined without a separator, so the stored folder must end in one: "C:\Shows\"
    // and "Morning" become "C:/Shows/Morning.tsh".
    std::u16string path = folder + name + u".tsh";
    for (char16_t& c : path)
      if (c == u'\\') c = u'/';
    std::error_code ec;
    // With the error code, a path that cannot be examined does not throw; it counts as no file and
    // leads to the new project below.
    if (std::filesystem::is_regular_file(Utf16ToUtf8(path), ec)) {
      const HRESULT rc = Producer()->OpenProject(path);
      SetReady(true);
      // Only an exact 0 arms the timer; other success codes do not.
      if (rc == 0) {
        // The quick-setup show starts recording by itself, 3 s after the
        // studio is ready.
        KillQuickSetupTimer();
        // Without a window the system picks the timer's id, and this is the only record of it. An
        // older timer therefore has to be killed before its id is overwritten.
        quickSetupTimer_ = SetTimer(nullptr, 0, kQuickSetupRecordMs, &CQBTavCtrl::OnQuickSetupTimer);
      }
      return rc;
    }
  }
  ShowMessage(11029, 11030, 0x40030);
  const HRESULT rc = Producer()->NewProject(true);
  SetReady(true);
  return rc;
}

void CQBTavCtrl::OnQuickSetupTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CQBTavCtrl* controller = GetController();
  // A timer message may already be queued when its timer is killed or replaced. Its id then no
  // longer matches, and it starts nothing.
  if (!controller || id == 0 || controller->quickSetupTimer_ != id) {
    KillTimer(nullptr, id);
    return;
  }
  // Killed first: a recording that waits in a message loop sees no second one.
  controller->KillQuickSetupTimer();
  controller->StartRecording();
}

void CQBTavCtrl::KillQuickSetupTimer() {
  if (!quickSetupTimer_) return;
  KillTimer(nullptr, quickSetupTimer_);
  quickSetupTimer_ = 0;
}

HRESULT CQBTavCtrl::SaveShow(const WCHAR* path) {
  WaitCursor cursor;
  // A missing path reaches the producer as a null pointer, which stays distinct from an empty
  // name.
  if (!path) return Producer()->SaveShow(static_cast<const std::u16string*>(nullptr));
  const std::u16string given(path);
  return Producer()->SaveShow(&given);
}

HRESULT CQBTavCtrl::SaveShowAs(const std::u16string& name) {
  if (!show_) return E_NOTIMPL;
  // The name has to serve as a single file name, and its limit counts UTF-8 bytes, not characters:
  // 100 characters of three bytes each make 300 and are refused.
  bool usable = !name.empty() && name.find(u"..") == std::u16string::npos && Utf16ToUtf8(name).size() <= 255;
  for (char16_t c : name) usable = usable && c != u'/' && c != u'\\' && c >= 0x20 && c != 0x7F;
  if (!usable) return E_INVALIDARG;
  WaitCursor cursor;
  show_->Rename(name);
  return E_NOTIMPL;
}

std::u16string CQBTavCtrl::GetShowFilePath() const { return show_ ? show_->ShowFilePath() : std::u16string(); }

HRESULT CQBTavCtrl::CloseShow(int32_t revertOnNo, int32_t unmodifiedToo) {
  return Producer()->CloseShow(true, revertOnNo != 0, unmodifiedToo != 0);
}

HRESULT CQBTavCtrl::ExportProject(const std::u16string& path, int32_t flags,
                                  IQBTavCtrl_ExportNotification* notification) {
  return Producer()->ExportProject(path, flags, notification);
}

HRESULT CQBTavCtrl::ExportProjectAlt(const std::u16string& path, int32_t flags, QBExportSizes* sizes) {
  const HRESULT rc = Producer()->MeasureExport(path, flags, sizes);
  // Ends the export that measuring began, whatever its result, so the caller need not call
  // EndExport.
  Producer()->EndExport();
  return rc;
}

HRESULT CQBTavCtrl::EndExport() { return Producer()->EndExport(); }

void CQBTavCtrl::GoIdle() {
  // The mode changes first, so the editor refreshes its commands against the idle state.
  SetDirectorMode(kDirectorIdle);
  if (ui_) {
    ui_->EnableFrameWindow(true);
    ui_->LeaveShowMode();
  }
  if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
}

HRESULT CQBTavCtrl::StartPublishing() {
  // These tests return before EndPreviewForPerformance opens its batch, so no EndBatch is owed on
  // this path.
  if (!show_ || show_->Actions().Count() == 0 || !avsMgr_ || !show_->CheckMissingMedia(16)) return 0;
  EndPreviewForPerformance();
  RememberScrubbedInput();
  if (showSafeArea_ != 0) avsMgr_->HideOverlay(0);
  ShowBlack();
  // Waits about three frames, 100 ms at rate 30, so that black can be drawn before rendering
  // stops. The test also avoids a division by zero.
  if (framerate_ > 0) Sleep(static_cast<DWORD>(3000 / framerate_));
  avsMgr_->StopRendering();
  if (inputCtrl_) inputCtrl_->UnloadPlayers();
  DirectorTrace("@@@@@@@@@@@@@@@@@@@@@@@@ STARTING PUBLISHING @@@@@@@@@@@@@@@@@@@@@.\n");
  SetDirectorMode(kDirectorPublish);
  if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
  if (ui_) ui_->EnableFrameWindow(false);
  // The recorded takes play in place of the live inputs.
  if (inputCtrl_) {
    inputCtrl_->AssignShowInputs();
    inputCtrl_->UnloadInputs(false);
  }
  const HRESULT rc = avsMgr_->Publish();
  // Only a failed start is undone here. After a successful one the publish mode stays on, and
  // AfterPublishing returns the controller to idle.
  if (FAILED(rc)) {
    if (showSafeArea_ != 0 && zoomToVideoSafe_ == 0) avsMgr_->ShowOverlay(0);
    GoIdle();
    RestartInputPreview(-1);
  }
  // The batch of EndPreviewForPerformance, whatever the publication's outcome.
  EndBatch();
  return rc;
}

void CQBTavCtrl::DirectorBeginPublishing(CQBAvsMgr* manager) {
  if (!manager) return;
  // The director prepares the show and gives the manager its frame count;
  // a show it cannot begin publishes no frame.
  if (director_ && (director_->Mode() & kDirectorPublish)) {
    if (FAILED(director_->BeginPublishing())) manager->SetFrameCount(0);
    return;
  }
  // Without a director in publish mode, the frame count comes from the show's length, 0 without a
  // show, and is capped at INT32_MAX before the narrowing cast.
  const int64_t length = show_ ? show_->GetTotalLength() : 0;
  const int64_t frames = PublishFrameCount(manager->FrameRate(), length);
  manager->SetFrameCount(static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX)));
}

void CQBTavCtrl::DirectorStopByMode() {
  // The director's mode is read before the next call sets it to idle; the other order would skip
  // StopByMode.
  if (director_ && (director_->Mode() & kDirectorPublish)) director_->StopByMode();
  SetDirectorMode(kDirectorIdle);
}

void CQBTavCtrl::PrepareSecondPass() {
  // The next sink start begins the publication again from its first frame.
  if (inputCtrl_) inputCtrl_->StopPlayers();
}

HRESULT CQBTavCtrl::DirectorStepResult() {
  // An action the publication could not prepare in time ends it.
  return director_ && director_->PublishFailure() >= 0 ? E_FAIL : 0;
}

void CQBTavCtrl::AfterPublishing() {
  GoIdle();
  if (ui_) ui_->NotifyCurrentPage9();
}

float CQBTavCtrl::TeleprompterLineHeight() { return ui_ ? ui_->GetTeleprompterLineHeight() : 0.0f; }
