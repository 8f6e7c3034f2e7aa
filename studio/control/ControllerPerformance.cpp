// The controller's performance operations: rehearse, record and review a
// show, pause, advance and stop it, and the director's hooks into the draw
// thread.
#include <sys/statvfs.h>

#include <atomic>
#include <cstdio>

#include "platform/ui/DialogService.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/Controller.h"
#include "studio/control/DirectorTrace.h"
#include "studio/control/PerformanceRules.h"
#include "studio/show/CameraContent.h"
#include "studio/show/Content.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Editor.h"
#include "studio/show/Show.h"

namespace {
constexpr UINT kCaptionPerformance = 11017;
constexpr UINT kTextEndMark = 11073;
constexpr UINT kTextLowSpace = 11092;
constexpr uint64_t kLowSpaceBytes = 25165824;  // 24 MB
// Win32 message-box flags: 0x40000 keeps the box topmost, 0x10 and 0x30 pick the stop and
// exclamation icons, and 1 adds Cancel to OK.
constexpr UINT kOkCancelStop = 0x40011;
constexpr UINT kOkCancelExclamation = 0x40031;
constexpr UINT kStopTopmost = 0x40010;

// Free bytes of the volume of `folder`; 0 when unknown.
uint64_t VolumeFreeBytes(const std::u16string& folder) {
  if (folder.empty()) return 0;
  struct statvfs info {};
  if (statvfs(Utf16ToUtf8(folder).c_str(), &info) != 0) return 0;
  // Counts the blocks open to ordinary users, in fragment-size units: 6144 blocks of 4096 bytes
  // are exactly kLowSpaceBytes, which does not count as low yet. The widening comes before the
  // product to avoid overflow.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// Atomic, so that the probe can be exchanged while another thread reads it.
std::atomic<QBFreeBytesProbe> g_freeBytes{&VolumeFreeBytes};
}  // namespace

// Null brings back the real volume query, so the stored pointer can be called without a test.
void QBSetFreeBytesProbe(QBFreeBytesProbe probe) { g_freeBytes = probe ? probe : &VolumeFreeBytes; }

// The window exists before the director, whose end timer arrives through it. The input control may
// still be null here; CreateInputControl passes it to the director later.
void CQBTavCtrl::CreatePerformanceParts() {
  notificationWindow_.Create();
  notificationWindow_.SetTimerHandler([this](UINT_PTR id) {
    // The director is tested on each tick because DestroyPerformanceParts deletes it before the
    // window.
    if (id == CQBDirector::kEndTimerId && director_) director_->OnEndTimer();
  });
  director_ = std::make_unique<CQBDirector>(this);
  director_->SetInputControl(inputCtrl_.get());
}

void CQBTavCtrl::DestroyPerformanceParts() {
  director_.reset();
  notificationWindow_.Destroy();
}

bool CQBTavCtrl::DirectorVanityShown() { return director_ && director_->VanityShown(); }

// While a performance runs, only the actions due at this render time are executed. Otherwise a
// pending action is run, and the script position is followed only when no effect is running.
void CQBTavCtrl::DirectorStep(int64_t renderTime, bool noRunningEffects) {
  if (!director_) return;
  if (director_->Running()) {
    director_->ExecuteDue(renderTime);
    return;
  }
  director_->ExecutePendingAction();
  if (noRunningEffects) director_->SeekToScriptPosition(false);
}

bool CQBTavCtrl::DirectorPassDue() { return director_ && director_->PassDue(); }

void CQBTavCtrl::OnEffectCompleted(CQBEffect* effect) {
  if (director_) director_->OnEffectCompleted(effect);
}

void CQBTavCtrl::PauseShow() {
  // A pause action ran on the draw thread: the pause itself is the UI thread's.
  if (!director_) return;
  // The flag is set at once, ahead of the work handed to the window; AdvanceToNextAction reads it
  // to know that moving on should also end the pause.
  director_->SetPausedByAction(true);
  notificationWindow_.Run([this] {
    TogglePause();
    if (ui_) ui_->SetRunState(0);
  });
}

void CQBTavCtrl::ShowBlack() {
  if (builtIn_[kBlack]) builtIn_[kBlack]->Start(1, 1, 1);
}

void CQBTavCtrl::AddPause(int64_t amount, bool record) {
  const float position = director_ ? director_->ScriptPosition() : 0.0f;
  // Amounts are in units of 100 ns, so 25000000 is logged as 2.50 seconds.
  DirectorTrace("Paused for %2.2f seconds for actions after offset %2.2f.\n", static_cast<double>(amount) / 10000000.0,
                static_cast<double>(position));
  // The record is stored at look-ahead plus script position, the same scale as the actions'
  // offsets.
  if (record && show_) show_->AddPauseRecord(static_cast<float>(lookAhead_) + position, amount);
  if (director_) director_->AddPauseTime(amount);
}

// Opens the performance's batch: the director's stop, or the start when it
// fails, ends it (StartPublishing ends it once the publication is over).
HRESULT CQBTavCtrl::EndPreviewForPerformance() {
  inputSetup_ = false;
  BeginBatch();
  // Waits for a running seek to finish, for 500 rounds of 15 ms at most, about 7.5 seconds, and
  // then goes on regardless.
  for (int32_t i = 0; i < 500 && director_ && director_->Seeking(); ++i) Sleep(15);
  // A picture scrubbed to stays on the output: black is shown only when scrubbing is off or the
  // script is at its start. RememberScrubbedInput looks at that picture next.
  if (!(enableScrubbing_ != 0 && director_ && director_->ScriptPosition() != 0.0f)) {
    ShowBlack();
    if (framerate_ > 0) Sleep(static_cast<DWORD>(3000 / framerate_));
  }
  FinishCurrentAction(false, true);
  SetLoadedContent(nullptr);
  // A total length of 0 is taken as times not worked out yet, so they are calculated from the
  // first action.
  if (show_ && show_->GetTotalLength() == 0) show_->RecalculateTimes(0, -1);
  if (ui_) ui_->EnterShowMode();
  return 0;
}

// Finds the camera input that scrubbing left on the output and tells the director which live
// camera belongs to it. Without one the director gets null, which clears an earlier choice. It
// runs after EndPreviewForPerformance and before the director starts.
void CQBTavCtrl::RememberScrubbedInput() {
  if (!director_) return;
  CQBContent* live = nullptr;
  CQBContent* placeholder = nullptr;
  // The places contents were given (the engine's tables follow them on the next frame).
  QBLayerGrid* grid = avsMgr_ ? avsMgr_->ContentGrid() : nullptr;
  if (enableScrubbing_ != 0 && director_->ScriptPosition() != 0.0f && grid) {
    // The first camera input wins, going by layer and then by slot.
    for (int32_t layer = 0; layer < QBLayerGrid::kLayers && !placeholder; ++layer) {
      for (int32_t slot = 0; slot < QBLayerGrid::kSlots && !placeholder; ++slot) {
        CQBContent* content = grid->GetObject(layer, slot);
        if (content && content->IsCameraInput()) placeholder = content;
      }
    }
  }
  if (placeholder) {
    // A take the scrub left on the output gives way to black before the performance.
    for (int32_t input = 0; input < CQBInputCtrl::kInputs; ++input) {
      int32_t layer = -1, slot = -1;
      if (!avsMgr_->ShowEngine()->FindObjectById(input, &layer, &slot)) continue;
      CQBContent* content = grid->GetObject(layer, slot);
      // Only a recorded take is replaced; a live camera found under this id may stay.
      if (!content || content->ContentType() != contenttype::kCameraTake) continue;
      if (builtIn_[kBlack]) builtIn_[kBlack]->Start(3, 7, 1);
      // Gives black three frames to appear before drawing stops and the director's actions are
      // stopped.
      if (framerate_ > 0) Sleep(static_cast<DWORD>(3000 / framerate_));
      avsMgr_->StopRendering();
      director_->StopActionsAt(-1);
      break;
    }
    // The placeholder supplies only the input index; the live camera itself comes from the input
    // control.
    if (inputCtrl_) live = inputCtrl_->Camera(placeholder->GetInputIndex());
  }
  director_->SetLiveInput(live);
}

// True blocks the start, after telling the user. The start is the start mark, or the script
// position when the mark is -1. The end mark has to lie strictly behind it: with a start of 10, an
// end mark of 10 is refused and one of 12 passes.
bool CQBTavCtrl::EndMarkBeforeStart() {
  if (!director_ || !director_->HasEndMark()) return false;
  const float mark = director_->GetStartMarkOffset();
  const float start = mark != -1.0f ? mark : director_->ScriptPosition();
  if (director_->GetEndMarkOffset() > start) return false;
  ShowMessage(kTextEndMark, kCaptionPerformance, kStopTopmost);
  return true;
}

void CQBTavCtrl::SelectBrokenAction(CQBAction* action) {
  if (!action) return;
  SelectAction(action);
  // Action offsets include the look-ahead and script positions do not: an action at 40 with a
  // look-ahead of 15 puts the script at 25.
  if (director_) director_->SetScriptPosition(action->GetActOffset() - static_cast<float>(lookAhead_), false);
  StopLayers(true, true, true, true, false);
}

// Checks run from the show itself to its devices, disk space and marks, and the first refusal ends
// them. Takes may already have been discarded when a later check refuses.
HRESULT CQBTavCtrl::CheckRecordingPreconditions() {
  if (!show_ || show_->Actions().Count() == 0 || !show_->CheckMissingMedia(4)) return E_FAIL;
  // Takes whose devices now belong to other inputs cannot be recorded over.
  std::u16string cameras, microphones;
  if (inputCtrl_ && FAILED(inputCtrl_->CheckDeviceAssignments(&cameras, &microphones))) {
    // The user is asked only when there is a recording to lose; Cancel keeps it and stops the
    // start. Otherwise the takes are discarded without a question.
    if (show_->HasRecording()) {
      WCHAR text[1024] = {};
      const UINT id = QBDeviceConflictTextId(cameras, microphones);
      // Text 11112 names both the cameras and the microphones; the other texts have room for one
      // list, cameras for 11110 and microphones for the rest.
      if (id == 11112) {
        FormatW(text, 1024, Text(id).c_str(), cameras.c_str(), microphones.c_str());
      } else {
        FormatW(text, 1024, Text(id).c_str(), (id == 11110 ? cameras : microphones).c_str());
      }
      if (MessageBoxW(ownerWindow_, text, Text(kCaptionPerformance).c_str(), kOkCancelStop) == IDCANCEL)
        return E_FAIL;
    }
    DiscardTakes(1);
  }
  const uint64_t free = g_freeBytes.load()(show_->GetFilesFolder());
  // Zero means the free space is unknown and gives no warning.
  if (free != 0 && free < kLowSpaceBytes) {
    if (ShowMessage(kTextLowSpace, kCaptionPerformance, kOkCancelExclamation) == IDCANCEL) return E_FAIL;
  }
  if (EndMarkBeforeStart()) return E_FAIL;
  return 0;
}

HRESULT CQBTavCtrl::StartRehearsal() {
  if (!director_) return E_FAIL;
  // These checks come before EndPreviewForPerformance, so a refused start has opened no batch and
  // has none to end.
  if (EndMarkBeforeStart() || !show_ || show_->Actions().Count() == 0 || !show_->CheckMissingMedia(2)) {
    GoIdle();
    return E_FAIL;
  }
  EndPreviewForPerformance();
  RememberScrubbedInput();
  SetDirectorMode(kDirectorRehearse);
  DirectorTrace("@@@@@@@@@@@@@@@@@@@@@@@@ STARTING REHEARSING @@@@@@@@@@@@@@@@@@@@@.\n");
  const HRESULT rc = director_->StartRehearsal();
  // A failed start undoes the preparation: idle mode, the input preview again, and the batch
  // closed that EndPreviewForPerformance opened. After a success the batch stays open for the
  // director's stop.
  if (FAILED(rc)) {
    GoIdle();
    RestartInputPreview(-1);
    EndBatch();
  } else if (CQBEditor* editor = Editor()) {
    editor->RefreshCommandState();
  }
  return rc;
}

HRESULT CQBTavCtrl::StartRecording() {
  if (!director_) return E_FAIL;
  HRESULT rc = CheckRecordingPreconditions();
  // Nothing has been prepared yet, so going idle is enough; the batch is not open.
  if (FAILED(rc)) {
    GoIdle();
    return rc;
  }
  EndPreviewForPerformance();
  RememberScrubbedInput();
  SetDirectorMode(kDirectorRecord);
  DirectorTrace("@@@@@@@@@@@@@@@@@@@@@@@@ STARTING RECORDING @@@@@@@@@@@@@@@@@@@@@.\n");
  rc = director_->StartRecording();
  if (FAILED(rc)) {
    GoIdle();
    RestartInputPreview(-1);
    EndBatch();
    return rc;
  }
  // "State": 0 and 1 become 2; 3-6 and 8 become 7; the others stay.
  const int32_t state = show_->State();
  // The show's state changes only after the director has started, so a failed start leaves it as
  // it was.
  if (state == 0 || state == 1) {
    show_->SetState(2);
  } else if ((state >= 3 && state <= 6) || state == 8) {
    show_->SetState(7);
  }
  show_->SetRerecordState(1);
  if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
  return rc;
}

HRESULT CQBTavCtrl::StartReview() {
  if (!director_ || !show_ || show_->Actions().Count() == 0 || !show_->CheckMissingMedia(8)) return E_FAIL;
  EndPreviewForPerformance();
  // Drawing stops before the mode changes, because GetActiveCamera and GetActiveMic hand out
  // players instead of live devices from then on.
  if (avsMgr_) avsMgr_->StopRendering();
  DirectorTrace("@@@@@@@@@@@@@@@@@@@@@@@@ STARTING REVIEWING @@@@@@@@@@@@@@@@@@@@@.\n");
  SetDirectorMode(kDirectorReview);
  const HRESULT rc = director_->StartReview();
  if (FAILED(rc)) {
    GoIdle();
    RestartInputPreview(-1);
    EndBatch();
  } else {
    if (ui_) {
      ui_->NotifyCurrentPage10();
      ui_->NotifyCurrentPage9();
    }
    if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
  }
  return rc;
}

HRESULT CQBTavCtrl::StopPerformance() {
  if (!director_) return 0;
  // In idle mode there is no performance to stop, only a previewed content or action to finish.
  if (director_->Mode() & kDirectorIdle) {
    SetLoadedContent(nullptr);
    FinishCurrentAction(true, true);
  } else {
    director_->StopByMode();
  }
  // Cleared in both cases, so a later advance does not take an old pause action for a current one.
  director_->SetPausedByAction(false);
  director_->ResetSeekMarks();
  return 0;
}

HRESULT CQBTavCtrl::StopShow() {
  if (director_ && director_->Running()) director_->StopByMode();
  return 0;
}

HRESULT CQBTavCtrl::OnFrameTick() {
  if (director_) director_->OnFrameTick();
  return 0;
}

HRESULT CQBTavCtrl::FinishOverlayEffect() {
  if (avsMgr_)
    if (CQBEffect* effect = avsMgr_->GetRunningOverlayEffect()) avsMgr_->FinishEffect(effect, false);
  return 0;
}

HRESULT CQBTavCtrl::FinishLastEffect() {
  if (avsMgr_)
    if (CQBEffect* effect = avsMgr_->GetLastRunningEffect()) avsMgr_->FinishEffect(effect, false);
  return 0;
}

HRESULT CQBTavCtrl::RebuildTimeline() {
  // Times are recalculated from the first action; the director's seek marks are reset afterwards
  // so they do not refer to the old timeline.
  if (show_) show_->RecalculateTimes(0, -1);
  if (director_) director_->ResetSeekMarks();
  return 0;
}

HRESULT CQBTavCtrl::UpdateTransportButtons() {
  if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
  return 0;
}

HRESULT CQBTavCtrl::SeekScript(float x) {
  // `x` includes the look-ahead. With a look-ahead of 15, 20 moves the script to 5, while 15 or
  // less is ignored.
  if (director_ && x - static_cast<float>(lookAhead_) > 0.0f)
    director_->SetScriptPosition(x - static_cast<float>(lookAhead_), false);
  return 0;
}

HRESULT CQBTavCtrl::TogglePause() {
  // Once the end is armed, pausing no longer has an effect.
  if (!director_ || director_->EndArmed()) return 0;
  const bool running = director_->Running();
  const bool live = (director_->Mode() & (kDirectorRehearse | kDirectorRecord)) != 0;
  const int64_t now = avsMgr_ ? avsMgr_->GetTime() : 0;
  if (director_->Paused()) {
    director_->SetPaused(false);
    // The length of the pause is added to the show's time in rehearsal and recording, and stored
    // with the show only when recording. A pause from 50000000 to 75000000 adds 25000000, or 2.5
    // seconds.
    if (running && live) AddPause(now - director_->PauseStart(), (director_->Mode() & kDirectorRecord) != 0);
    if (running) director_->ResumeTracking();
  } else {
    director_->SetPaused(true);
    if (running && live) director_->SetPauseStart(now);
    if (running) director_->StopTracking();
  }
  return 0;
}

// Running live, the next action is the first one behind the current place. In idle mode it is
// searched for from the start, and the actions' current index follows. In other cases nothing
// happens beyond stopping the advance timer.
HRESULT CQBTavCtrl::AdvanceToNextAction() {
  if (!director_ || !show_) return 0;
  director_->KillAdvanceTimer();
  CQBActions& actions = show_->Actions();
  const int32_t mode = director_->Mode();
  const bool live = (mode & (kDirectorRehearse | kDirectorRecord)) != 0;
  const float here = static_cast<float>(lookAhead_) + director_->ScriptPosition();
  CQBAction* next = nullptr;
  bool pausedByAction = false;
  if (live && director_->Running()) {
    next = actions.GetAction(actions.FindFirstAfter(here, 0));
    pausedByAction = director_->PausedByAction();
  } else if (mode & kDirectorIdle) {
    actions.SetCurrentIndex(-1);
    next = actions.GetAction(0);
    // Actions less than one unit ahead count as reached. With offsets 5, 20 and 40 and `here` at
    // 20, the first two are passed, the current index ends at 1 and the action at 40 is next.
    while (next && next->GetActOffset() < here + 1.0f) {
      if (actions.CurrentIndex() >= actions.Count() - 1) break;
      actions.SetCurrentIndex(actions.CurrentIndex() + 1);
      next = actions.GetAction(actions.CurrentIndex() + 1);
    }
  }
  if (!next) return 0;
  if (live) {
    int64_t amount = 0;
    if (director_->Paused()) {
      const int64_t now = avsMgr_ ? avsMgr_->GetTime() : 0;
      amount = now - director_->PauseStart();
      // The pause so far is booked now, so its start moves to the present; otherwise ending the
      // pause later would count that stretch twice.
      director_->SetPauseStart(now);
    }
    // Skipping ahead counts as a negative pause: from 30 to an action at 50 the difference is -20,
    // so the time of 20 script units is taken off.
    amount += director_->ScriptOffsetToTime(here - next->GetActOffset());
    AddPause(amount, (mode & kDirectorRecord) != 0);
  }
  director_->SetScriptPosition(next->GetActOffset() - static_cast<float>(lookAhead_), false);
  // Only a pause made by a pause action ends here; one the user made stays in force at the new
  // position.
  if (pausedByAction) {
    director_->SetPausedByAction(false);
    TogglePause();
  }
  return 0;
}

HRESULT CQBTavCtrl::AdvanceByAmount() {
  if (!director_) return 0;
  const int32_t mode = director_->Mode();
  if (mode & (kDirectorRehearse | kDirectorRecord)) {
    int64_t amount = 0;
    if (director_->Paused()) {
      const int64_t now = avsMgr_ ? avsMgr_->GetTime() : 0;
      amount = now - director_->PauseStart();
      director_->SetPauseStart(now);
    }
    // The time of the skipped stretch is subtracted, as in AdvanceToNextAction, while a pause
    // under way is added up to this moment.
    AddPause(amount - director_->ScriptOffsetToTime(static_cast<float>(advAmt_.Value())),
             (mode & kDirectorRecord) != 0);
  }
  // The script moves in each mode; the time correction above is for rehearsal and recording alone.
  director_->SetScriptPosition(static_cast<float>(advAmt_.Value()) + director_->ScriptPosition(), false);
  return 0;
}

HRESULT CQBTavCtrl::DiscardTakes(int32_t) {
  // Takes of an older keyer generation go with the inputs made for them.
  const bool restart = keyerVersion_ == 0;
  // The controller and the show are given the new keyer version together, so this restart happens
  // once.
  if (restart) {
    keyerVersion_ = 1;
    if (show_) show_->SetKeyerVersion(1);
  }
  BeginBatch();
  ShowBlack();
  // Five frames for black to appear, 200 ms at 25 frames a second, before the render loop stops.
  if (framerate_ > 0) Sleep(static_cast<DWORD>(5000 / framerate_));
  StopLayers(true, true, true, true, true);
  if (restart && inputCtrl_) inputCtrl_->UnloadInputs(false);
  // The recorded files go only after the layers have stopped; the input control then refreshes its
  // takes to match.
  if (show_) show_->DeleteRecordedMedia();
  if (director_) director_->StopActionsAt(-1);
  if (inputCtrl_) inputCtrl_->RefreshTakes();
  if (show_) show_->RecalculateTimes(show_->Actions().Count() - 1, -1);
  // StartInputs ends with an input preview restart of its own, so the other branch needs just that
  // restart.
  if (restart) {
    StartInputs();
    if (inputCtrl_) inputCtrl_->UnloadPlayers();
  } else {
    RestartInputPreview(-1);
  }
  EndBatch();
  return 0;
}
