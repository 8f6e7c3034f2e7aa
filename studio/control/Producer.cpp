/*
 * Carries a change of show from the user's consent to the loaded result. NewProject and
 * OpenProject first ask CanChangeProject; ClearForNewShow then closes the old show, opens a
 * controller batch and detaches the view, director and inputs. A new CQBShow goes into the
 * controller, is filled from a template, from a file or as a blank one, and PresentShow hands it
 * to the view and the inputs. The batch spans these methods, so batchOpen_ remembers it; once it
 * is open, a failure skips the loading steps left but still reaches EndBatch. Exports go to one
 * CQBShowExporter, made at the first request.
 */
#include "studio/control/Producer.h"

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/FsPath.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/LiveStreaming.h"
#include "studio/core/Undo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/Editor.h"
#include "studio/show/EditorHost.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"

namespace fs = std::filesystem;

namespace {
constexpr UINT kRefusalCaption = 11070;
constexpr UINT kRefusalFlags = 0x42010;  // MB_ICONHAND | MB_TASKMODAL | MB_TOPMOST
constexpr UINT kCloseCaption = 11057;
// The three question boxes differ in the last digit, which picks the buttons: 1 is OK and Cancel,
// 3 is Yes, No and Cancel, 4 is Yes and No.
constexpr UINT kAskOkCancel = 0x42021;
constexpr UINT kAskYesNoCancel = 0x42023;
constexpr UINT kAskYesNo = 0x42024;
constexpr float kGoToBlackOffset = 330.0f;
// The coach's standard messages after a show from a template, and after a blank show.
constexpr int32_t kTemplateCoachMessages[] = {0, 1, 2, 3};
constexpr int32_t kBlankCoachMessages[] = {4, 5};

// `ms` divided by a frame rate (a rate of 0 or less counts as 1).
DWORD MsOverRate(DWORD ms, int32_t rate) { return ms / static_cast<DWORD>(rate > 0 ? rate : 1); }

// A controller batch for a scope.
class Batch {
 public:
  // Ties the batch to a scope, so EndBatch runs on each way out of it. DiscardShow uses this; the
  // batch of a project change outlives ClearForNewShow and is tracked by batchOpen_ instead.
  explicit Batch(CQBTavCtrl* controller) : controller_(controller) { controller_->BeginBatch(); }
  ~Batch() { controller_->EndBatch(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  CQBTavCtrl* controller_;
};


// The refusal text for a director mode and a kind of change; 0 for none.
UINT RefusalText(int32_t mode, int32_t kind, bool streamingEnabled) {
  // A kind other than new or save reads the open column. Recording (row 1) with kChangeSave
  // (column 1) gives 11059.
  const int32_t column = kind == kChangeNew ? 0 : kind == kChangeSave ? 1 : 2;
  static const UINT kTable[4][3] = {
      {11062, 11058, 11066}, {11063, 11059, 11067}, {11064, 11060, 11068}, {11065, 11061, 11069}};
  switch (mode) {
    case kDirectorRehearse: return kTable[0][column];
    case kDirectorRecord: return kTable[1][column];
    case kDirectorReview: return kTable[2][column];
    case kDirectorPublish: return kTable[3][column];
    // Idle mode ends here too, and CanChangeProject refuses it only during a stream: opening then
    // shows 11128 if streaming is enabled, while new and save are refused without a box.
    default: return kind == kChangeOpen && streamingEnabled ? 11128 : 0;
  }
}

// A wide-string setting of a group (at most 259 characters); empty when absent.
std::u16string ReadText(IQBPropertySet* group, const char* name) {
  if (!group) return {};
  // The extra element is for the terminator, and the zeroed buffer reads as an empty string until
  // pgetf fills it.
  WCHAR text[CQBProducer::kMaxPath + 1] = {};
  const std::string format = std::string(name) + "%S";
  if (FAILED(pgetf(group, format.c_str(), text))) return {};
  return text;
}

}  // namespace

CQBProducer::CQBProducer(CQBTavCtrl* controller) : controller_(controller) {}

CQBProducer::~CQBProducer() = default;

// The setting is read on each call, so a changed ProjectPath counts from the next project on.
std::u16string CQBProducer::ProjectFolder() const {
  std::u16string folder = ReadText(controller_->Group(CQBTavCtrl::kApplication), "ProjectPath");
  return folder.empty() ? controller_->ProjectsFolder() : folder;
}

// True only when the director is idle and no stream runs. On false the caller must drop its
// change; the user has already been told, where RefusalText has a text.
bool CQBProducer::CanChangeProject(int32_t kind) {
  CQBAvsMgr* engine = controller_->EngineManager();
  // Sent before the mode is tested, so a full-screen engine gets this key even when the change is
  // then allowed.
  if (engine && engine->FullScreen()) engine->OnKeyDown(123);
  IQBLiveStreaming* streamer = controller_->GetLiveStreamer();
  const int32_t mode = controller_->DirectorMode();
  // IsStreaming answers 0 for yes, so a nonzero result lets the change pass, as does a missing
  // streamer.
  if (mode == kDirectorIdle && (!streamer || streamer->IsStreaming() != 0)) return true;
  const UINT text = RefusalText(mode, kind, controller_->LiveStreamingEnabled());
  if (text) controller_->ShowMessage(text, kRefusalCaption, kRefusalFlags);
  return false;
}

// The parameter is ignored. A literal 0, as CloseShow passes it, picks this overload because int
// matches exactly, while the path overload would need a pointer conversion.
HRESULT CQBProducer::SaveShow(int32_t) {
  CQBShow* show = controller_->Show();
  if (!show || !CanChangeProject(kChangeSave)) return E_FAIL;
  return show->Save();
}

HRESULT CQBProducer::SaveShow(const std::u16string* path) {
  CQBShow* show = controller_->Show();
  if (!show || !CanChangeProject(kChangeSave)) return E_FAIL;
  const HRESULT rc = show->Save(path);
  if (FAILED(rc)) controller_->ShowMessage(11082, kRefusalCaption, kRefusalFlags);
  return rc;
}

// Fails when the user cancels or the save fails, and the caller must then leave the show in place.
// With `unmodifiedToo` the box offers OK and Cancel and appears only for a modified show. Without
// it an unmodified show returns at once, and a modified one gets Yes and No, plus Cancel if
// `allowCancel` is set.
HRESULT CQBProducer::CloseShow(bool allowCancel, bool revertOnNo, bool unmodifiedToo) {
  CQBShow* show = controller_->Show();
  if (!show) return 0;
  const int32_t state = show->State();
  // States 3 and 5 count as unmodified, each other state as modified.
  const bool modified = state != 3 && state != 5;
  if (!modified && !unmodifiedToo) return 0;
  // Stays 0 when no box is shown; that matches none of the answers below, so the method goes on to
  // return success.
  int answer = 0;
  if (unmodifiedToo) {
    if (modified) answer = controller_->ShowMessage(11127, kCloseCaption, kAskOkCancel);
  } else {
    const UINT text = state == 7 || state == 8 ? 11116 : 11056;
    answer = controller_->ShowMessage(text, kCloseCaption, allowCancel ? kAskYesNoCancel : kAskYesNo);
  }
  HRESULT rc = 0;
  if (answer == IDYES || answer == IDOK) {
    rc = SaveShow(0);
  } else if (answer == IDNO) {
    // Without `revertOnNo`, No still returns success and leaves the show's files as they are.
    if (revertOnNo) DiscardShow(show, state);
  } else if (answer == IDCANCEL) {
    rc = E_FAIL;
  }
  if (IQBTavUIMgr* view = controller_->View()) {
    HWND frame = nullptr;
    // Paints the area the box uncovered at once, because the caller may go on to sleep before
    // messages are dispatched again.
    if (SUCCEEDED(view->GetFrameWindow(&frame)) && frame) UpdateWindow(frame);
  }
  return rc;
}

// The layers stop and black is shown before files are deleted, so that the media are out of use by
// then. `state` is the value read before the question was asked.
void CQBProducer::DiscardShow(CQBShow* show, int32_t state) {
  Batch batch(controller_);
  controller_->StopLayers(true, true, true, true, true);
  controller_->ShowBlack();
  // Three frame times: 100 ms at a rate of 30, and 3000 ms if the rate is 0.
  Sleep(MsOverRate(3000, controller_->FrameRateSetting()));
  // Only after the answer, and only the show's own files: pictures written
  // since it was opened; a new show's files when this run made them; its takes.
  show->RemoveStaleImages();
  // States 1 and 2 lose the show's files, 7 and 8 only the recorded media; the others lose just
  // the stale images.
  if (state == 1 || state == 2) {
    show->DeleteFiles();
  } else if (state == 7 || state == 8) {
    show->DeleteRecordedMedia();
  }
  show->SetRecordedState();
}

// A failure comes from CloseShow, before the batch opens and before anything is detached, so the
// caller can return without EndBatch. After success the caller owes one EndBatch call.
HRESULT CQBProducer::ClearForNewShow() {
  if (controller_->IsReady()) controller_->FinishCurrentAction(false, true);
  const HRESULT rc = CloseShow(true, true, false);
  if (FAILED(rc)) return rc;
  controller_->BeginBatch();
  batchOpen_ = true;
  if (CQBDirector* director = controller_->Director()) {
    // The director keeps no action of the show that goes.
    director->SetStartMark(nullptr, false);
    director->SetEndMark(nullptr, false);
    director->SetPendingPreviewAction(nullptr);
    director->ActionsReset();
  }
  controller_->SetCurrentAction(nullptr);
  IQBTavUIMgr* view = controller_->View();
  if (view) {
    view->ShowContentPage(nullptr, 0, 0);
    view->ShowEffectPage(nullptr, 0);
    view->SetShow(nullptr);
  }
  CoachBlankPage();
  if (controller_->IsReady()) {
    // Records that black was put up here. With a manually loaded clip that step is left out, and
    // StopLayers gets false for its third and fifth arguments.
    bool started = false;
    if (!controller_->IsClipLoadedManual()) {
      controller_->ShowBlack();
      // Gives black one frame time, 33 ms at a rate of 30, before the director's actions are
      // stopped.
      Sleep(MsOverRate(1000, controller_->RenderFramerate()));
      if (controller_->Show() && controller_->Director()) controller_->Director()->StopActionsAt(-1);
      started = true;
    }
    controller_->StopLayers(true, true, started, true, started);
  }
  if (CQBInputCtrl* inputs = controller_->InputControl()) {
    inputs->UnloadPlayers();
    inputs->ForgetPlayers();
    inputs->CleanRecorders();
  }
  if (view) view->RemoveAllTeleprompterActions(0);
  // An empty ShowTemplate sends NewProject down its blank branch, unless TakeShowWizardSettings or
  // the wizard fills it again.
  if (IQBPropertySet* wizard = controller_->Group(CQBTavCtrl::kShowWizard)) psetf(wizard, "ShowTemplate%S", u"");
  controller_->SetWizardShow(false);
  // The undo manager is reset while the old show's actions still exist, ahead of
  // ClearShowForNewShow.
  if (IQBEditorHost* host = controller_->EditorHost()) {
    if (UndoRedoable* undo = host->UndoManager()) undo->Reset();
  }
  // The engine, the director and the controller let go of the show's
  // actions, effects and backgrounds before the show deletes them.
  controller_->ClearShowForNewShow();
  return rc;
}

// Works on the show the controller holds at the time: NewProject calls it before ReplaceShow,
// OpenProject after the new file was read.
void CQBProducer::TakeShowWizardSettings() {
  CQBShow* show = controller_->Show();
  IQBPropertySet* wizard = controller_->Group(CQBTavCtrl::kShowWizard);
  if (!show || !wizard) return;
  IQBPropertySet* set = show->GetPropertySet();
  if (!set) return;
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  // The child counts only if it was found, is a property set and has the size of a pointer;
  // otherwise the wizard group keeps its values.
  if (set->GetProp(&type, 0, AtomFromName("ShowWizard"), &child, &length) == 0 && type == QBATOM_PROPERTYSET &&
      length == sizeof(child) && child) {
    wizard->CopyFrom(child, QBPS_COPY_CLEAR | QBPS_COPY_DEEP);
  }
  set->Release();
}

void CQBProducer::EndBatch() {
  // Does nothing without an open batch, so NewProject can call it after a cancelled close as well.
  // The flag falls before the controller is called, which keeps a nested call from ending the
  // batch twice.
  if (!batchOpen_) return;
  batchOpen_ = false;
  controller_->EndBatch();
}

// The preview flag is up only while the wizard runs and is lowered whatever it answers. Without a
// view the result is 0, which NewProject takes as not finished, since it accepts only 1.
HRESULT CQBProducer::RunShowWizard() {
  IQBTavUIMgr* view = controller_->View();
  if (!view) return 0;
  controller_->SetWizardPreview(true);
  const HRESULT rc = view->RunShowWizard(controller_->Group(CQBTavCtrl::kShowWizard));
  controller_->SetWizardPreview(false);
  view->UpdateWindows();
  return rc;
}

HRESULT CQBProducer::MakeUniqueProjectPath(const std::u16string& folder, const std::u16string& baseName,
                                           std::u16string* path) {
  if (!path) return E_POINTER;
  path->clear();
  const fs::path dir = ToFsPath(folder);
  // With base "Show", an existing Show1.tsh and a Show2_files folder that holds a file, n goes on
  // to 3 and the result is Show3.tsh. An empty Show2_files would not have ruled out 2.
  for (int32_t n = 1; n <= kMaxProjectNumber; ++n) {
    const std::string stem = Utf16ToUtf8(baseName) + std::to_string(n);
    const fs::path candidate = dir / (stem + ".tsh");
    const fs::path media = dir / (stem + "_files");
    std::error_code ec;
    if (fs::exists(candidate, ec)) continue;
    if (fs::exists(media, ec) && !(fs::is_directory(media, ec) && fs::is_empty(media, ec))) continue;
    const std::u16string made = FromFsPath(candidate);
    // A path over 259 UTF-16 units ends the search at once, as higher numbers never make it
    // shorter; `path` stays empty.
    if (made.size() > kMaxPath) return HRESULT_FROM_WIN32(206);
    *path = made;
    return 0;
  }
  return QB_E_PROJECT_NAMES_TAKEN;
}

std::u16string CQBProducer::TemplateBaseName(const std::u16string& templatePath) {
  // "A_News_TV.tsh" has the stem "A_News_TV", becomes "News_TV" and ends as "News". The prefix
  // goes first, so "News_TV.tsh" gives "TV", which no longer matches a suffix.
  std::u16string name = Utf8ToUtf16(ToFsPath(templatePath).stem().string());
  const size_t underscore = name.find(u'_');
  if (underscore != std::u16string::npos) name.erase(0, underscore + 1);
  for (const std::u16string suffix : {u"_TV", u"_NTSC", u"_PAL"}) {
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.erase(name.size() - suffix.size());
      break;
    }
  }
  return name;
}

std::u16string CQBProducer::TemplateInBin(const std::u16string& bin, const std::u16string& stored) {
  // A native absolute path (a template chosen outside the wizard) is kept;
  // the wizard's values begin with a backslash and are appended to Bin.
  if (!stored.empty() && stored[0] == u'/') return stored;
  // The base is normalised as well, because the comparison below works on path components and not
  // on the disk; the template need not exist.
  const fs::path base = ToFsPath(bin).lexically_normal();
  fs::path relative = ToFsPath(stored).relative_path();
  if (relative.empty() || relative.has_root_name()) return {};
  const fs::path joined = (base / relative).lexically_normal();
  // With base /app/Bin, a stored "../x" joins to /app/x, which is "../x" seen from the base; the
  // leading ".." makes the result empty.
  const fs::path inside = joined.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return {};
  return FromFsPath(joined);
}

HRESULT CQBProducer::CopyTemplate(const std::u16string& source, const std::u16string& target) {
  const fs::path to = ToFsPath(target);
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  // The exclusive create claims the name; the copy then fills the claimed file.
  const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // MakeUniqueProjectPath only looked, so the name may have been taken since, and O_EXCL then
  // makes the open fail. Other open failures come back under the same code.
  if (claim < 0) return QB_E_PROJECT_NAMES_TAKEN;
  ::close(claim);
  // After a failed copy the claimed file is removed, which frees its number for the next attempt.
  if (!CopyFileReplacing(source, target, nullptr)) {
    ::unlink(to.c_str());
    return E_FAIL;
  }
  return 0;
}

HRESULT CQBProducer::AddStarterActions() {
  CQBShow* show = controller_->Show();
  if (!show) return E_FAIL;
  const std::u16string bin = controller_->ApplicationFolder();
  const std::u16string picture = controller_->GetActiveCamera(-1) ? std::u16string(u"c:\\Camera.bmp")
                                                                    : bin + u"/InsertContent.jpg";
  const std::u16string black = controller_->ContentFolder() + u"/Effects/Go To Black.bmp";
  CQBEditor* editor = controller_->Editor();
  if (!editor) return E_FAIL;
  HRESULT rc = 0;
  // The picture is added first, at the look-ahead offset, then black at 330. If one cannot be made
  // the other is still tried, and the first failure is returned; a success code without an action
  // counts as E_FAIL.
  for (auto [file, offset] : {std::pair<std::u16string, float>{picture, static_cast<float>(controller_->LookAhead())},
                              std::pair<std::u16string, float>{black, kGoToBlackOffset}}) {
    std::unique_ptr<CQBAction> action;
    const HRESULT made = editor->CreateActionFromFile(file, offset, -1, &action);
    if (SUCCEEDED(made) && action) {
      show->Actions().Add(std::move(action));
    } else if (SUCCEEDED(rc)) {
      rc = FAILED(made) ? made : E_FAIL;
    }
  }
  return rc;
}

// The show key decides the source: 4 is blank, 0 is the quick setup, 1 and 3 number a name taken
// from the template, and other keys number the text 11033. After a cancelled close only the
// clean-up at the end runs.
HRESULT CQBProducer::NewProject(bool runWizard) {
  if (!CanChangeProject(kChangeNew)) return E_FAIL;
  HRESULT rc = ClearForNewShow();
  IQBPropertySet* wizard = controller_->Group(CQBTavCtrl::kShowWizard);
  IQBTavUIMgr* view = controller_->View();
  bool wizardSucceeded = false;
  CQBShow* created = nullptr;
  if (SUCCEEDED(rc)) {
    if (view) view->ShowProjectTypeDialog();
    TakeShowWizardSettings();
    if (runWizard) {
      CQBAvsMgr* engine = controller_->EngineManager();
      // Rendering stops for the wizard and resumes only if it was requested before.
      const bool rendering = engine && engine->RenderRequested();
      if (rendering) engine->StopRendering();
      // Only 1 is a finished wizard: a cancelled one (2) passes SUCCEEDED() and
      // would build the last template again.
      wizardSucceeded = RunShowWizard() == kWizardFinished;
      controller_->SetWizardShow(wizardSucceeded);
      if (!wizardSucceeded && controller_->ShowKey() == 0) controller_->SetShowKey(4);
      if (rendering) engine->StartRendering();
    } else {
      controller_->SetShowKey(4);
    }
    // A wizard that did not finish makes the blank show; the group keeps its answers.
    const int32_t key = runWizard && !wizardSucceeded ? 4 : controller_->ShowKey();
    auto made = std::make_unique<CQBShow>(controller_);
    // The mark is set before the controller takes the show over, and `created` clears it at the
    // end after success and failure alike.
    made->SetLoading(true);
    controller_->ReplaceShow(std::move(made));
    CQBShow* show = controller_->Show();
    created = show;
    // Key 4 ignores a stored template, and an empty template name sends the other keys to the
    // blank branch too.
    const std::u16string templ = key != 4 ? ReadText(wizard, "ShowTemplate") : std::u16string();
    std::u16string path;
    if (!templ.empty()) {
      // The quick-setup file has one fixed name and is replaced on each run, so it is neither
      // numbered nor claimed below.
      if (key == 0) {
        path = FromFsPath(ToFsPath(ProjectFolder()) / Utf16ToUtf8(ControlString(11031) + u".tsh"));
      } else {
        const std::u16string base = key == 1 || key == 3 ? TemplateBaseName(templ) : ControlString(11033);
        rc = MakeUniqueProjectPath(ProjectFolder(), base, &path);
      }
      if (SUCCEEDED(rc)) {
        const fs::path source = ToFsPath(TemplateInBin(controller_->ApplicationFolder(), templ));
        if (key == 0) {
          std::error_code ec;
          fs::create_directories(ToFsPath(path).parent_path(), ec);
          rc = CopyFileReplacing(FromFsPath(source), path, nullptr) ? 0 : E_FAIL;
        } else {
          rc = CopyTemplate(FromFsPath(source), path);
        }
        if (wizardSucceeded && key == 2 && view) {
          view->ShowBusyWindow(ControlString(11032).c_str());
          view->UpdateWindows();
        }
        if (SUCCEEDED(rc)) rc = show->Open(path);
        // The numbered copy is this run's: discarding the new show deletes
        // it. It has no takes to record again, whatever the template held.
        if (SUCCEEDED(rc) && key != 0) {
          show->ClaimFiles();
          show->SetRerecordState(0);
        }
        CoachMessages(kTemplateCoachMessages, 4);
      }
    } else {
      rc = MakeUniqueProjectPath(ProjectFolder(), ControlString(11033), &path);
      if (SUCCEEDED(rc)) rc = show->Load(path);
      if (SUCCEEDED(rc)) {
        // The result is dropped on purpose of the flow: a blank project opens even if a starter
        // action could not be made. The actions come before RecalculateTimes so that their times
        // are included.
        if (!controller_->ShowAdvancedActionWindow()) AddStarterActions();
        show->RecalculateTimes(0, -1);
        show->SetState(0);
      }
      CoachMessages(kBlankCoachMessages, 2);
    }
  }
  controller_->SetWizardShow(false);
  // Runs while the show is still marked as loading. The lines after it are not conditional on
  // `rc`, so the busy window and the batch are ended after a failure too.
  if (SUCCEEDED(rc)) rc = PresentShow();
  if (created) created->SetLoading(false);
  if (view) view->HideBusyWindow();
  EndBatch();
  return rc;
}

HRESULT CQBProducer::OpenProject(const std::u16string& path) {
  // 1 passes SUCCEEDED(), so a caller that must know of a refusal has to compare with it.
  if (!CanChangeProject(kChangeOpen)) return 1;
  HRESULT rc = ClearForNewShow();
  if (FAILED(rc)) return rc;
  controller_->ReplaceShow(std::make_unique<CQBShow>(controller_));
  CQBShow* show = controller_->Show();
  show->SetLoading(true);
  rc = show->Open(path);
  if (SUCCEEDED(rc)) {
    TakeShowWizardSettings();
    rc = PresentShow();
  }
  // From here on the steps also run after a failed open, because the old show is already replaced
  // and the batch must end; `rc` keeps the first result.
  if (IQBTavUIMgr* view = controller_->View()) view->HideBusyWindow();
  show->CheckMissingMedia(1);
  if (CQBDirector* director = controller_->Director()) director->ResetSeekMarks();
  EndBatch();
  if (CQBAvsMgr* engine = controller_->EngineManager()) engine->StartRendering();
  show->SetLoading(false);
  return rc;
}

// Expects the new show to be in the controller and loaded; without a show it does nothing and
// returns 0.
HRESULT CQBProducer::PresentShow() {
  CQBShow* show = controller_->Show();
  if (!show) return 0;
  if (IQBTavUIMgr* view = controller_->View()) {
    view->BeginTeleprompterUpdate();
    for (int32_t i = 0; i < show->Actions().Count(); ++i) view->AddTeleprompterAction(show->Actions().GetAction(i), 1);
    view->SetShow(show->GetPropertySet());
    view->EndTeleprompterUpdate();
    if (CQBEditor* editor = controller_->Editor()) {
      editor->LeaveShowMode();
    } else {
      view->LeaveShowMode();
    }
  }
  if (CQBDirector* director = controller_->Director()) {
    director->SetScriptPosition(0, false);
    director->SetScrollSpeed(show->ScrollSpeed());
  }
  show->UpdateAdvanceAmount();
  if (controller_->IsReady() && !controller_->IsClipLoadedManual()) controller_->RestartInputPreview(-1);
  CQBInputCtrl* inputs = controller_->InputControl();
  if (inputs) inputs->RefreshTakes();
  // A show keyed with the other keyer restarts the inputs with its own.
  if (show->GetKeyerVersion() != controller_->KeyerVersion()) {
    // The setting is written before the restart so that StartInputs already finds the show's keyer
    // version.
    controller_->SetKeyerVersionSetting(show->GetKeyerVersion());
    controller_->StopInputs(true);
    Sleep(1500);
    controller_->StartInputs();
  }
  if (inputs && controller_->MonitorsAttached()) {
    int32_t mask = 0;
    inputs->GetConnectedInputs(&mask);
  }
  return 0;
}

HRESULT CQBProducer::ExportProject(const std::u16string& path, int32_t flags,
                                   IQBTavCtrl_ExportNotification* notification) {
  // The exporter is kept between calls, so Reset must come before the new destination and flags. A
  // refused destination returns before Start.
  if (!exporter_) exporter_ = std::make_unique<CQBShowExporter>(controller_);
  exporter_->Reset();
  exporter_->SetNotification(notification);
  if (!exporter_->SetDestination(path)) return QB_E_EXPORT_PATH_TOO_LONG;
  exporter_->SetFlags(flags);
  return exporter_->Start();
}

HRESULT CQBProducer::MeasureExport(const std::u16string& path, int32_t flags, QBExportSizes* sizes) {
  // Shares the exporter with ExportProject and prepares it the same way, but passes no
  // notification and calls Measure in place of Start.
  if (!exporter_) exporter_ = std::make_unique<CQBShowExporter>(controller_);
  exporter_->Reset();
  if (!exporter_->SetDestination(path)) return QB_E_EXPORT_PATH_TOO_LONG;
  exporter_->SetFlags(flags);
  return exporter_->Measure(sizes);
}

HRESULT CQBProducer::EndExport() {
  // Without an earlier export or measurement there is nothing to end, and the call still succeeds.
  if (exporter_) exporter_->EndExport();
  return 0;
}
