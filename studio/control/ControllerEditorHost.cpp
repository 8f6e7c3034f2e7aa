// The controller as the show editor's host: the editor and its undo items
// reach the show, the settings, the selection, the inputs, the view and the
// dragged snap source through it. One editor per controller, made on first
// use; the edits it recorded go with it (and with every show replaced).
#include <new>

#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/show/Action.h"
#include "studio/show/CameraContent.h"
#include "studio/show/Content.h"
#include "studio/show/Editor.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "studio/show/SyncMedia.h"

// Passes the editor's questions and orders on to one controller, mostly by reading its fields or
// calling the method that does the work. The host holds a plain pointer to the controller, which
// owns both the host and the editor, so it must not be used after the controller is gone. Calls
// for the view do nothing while there is no view, and a missing input control gives no camera.
// Editor() makes the host before the editor, because the editor is built on it.
class QBControllerEditorHost final : public IQBEditorHost {
 public:
  explicit QBControllerEditorHost(CQBTavCtrl* c) : c_(c) {}

  IQBShowHost* ShowHost() override { return c_; }
  CQBShow* Show() override { return c_->Show(); }

  bool SnapOn() override { return c_->snap_ != 0; }
  float SnapDistance() override { return c_->snapDistance_; }
  bool RippleOn() override { return c_->ripple_ != 0; }
  bool ShowAdvActionWnd() override { return c_->showAdvActionWnd_ != 0; }
  bool DefaultEffectSetting(std::u16string* path) override {
    if (!path) return false;
    *path = c_->defaultEffect_.Value();
    return true;
  }
  // Reading the request also clears it, so a second call gets 0 until a new request is made.
  int32_t TakeDefaultEffectRequest() override {
    const int32_t request = c_->defaultEffectRequest_;
    c_->defaultEffectRequest_ = 0;
    return request;
  }

  int32_t ShowMessage(UINT textId, UINT captionId, UINT flags) override {
    return c_->ShowMessage(textId, captionId, flags);
  }
  HRESULT StopRendering() override { return c_->StopRendering(); }
  HRESULT StartRendering() override { return c_->StartRendering(); }

  bool HasLiveCamera() override { return GetLiveContent(CurrentInput()) != nullptr; }
  int32_t CurrentInput() override { return c_->GetCurrentInput(); }
  CQBContent* GetLiveContent(int32_t input) override {
    CQBInputCtrl* inputs = c_->InputControl();
    return inputs ? inputs->Camera(input) : nullptr;
  }

  // The controller's CreateContent returns 0 even if it built nothing, so success is judged by the
  // pointer here. Sync media ends in E_FAIL, because no pointer for it is passed on.
  HRESULT CreateContent(IQBPropertySet* set, int32_t type, CQBContent** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!set) return E_INVALIDARG;
    c_->CreateContent(set, type, out, nullptr);
    return *out ? 0 : E_FAIL;
  }

  bool IsSelectedAction(CQBAction* action) override { return action && c_->SelectedAction() == action; }
  bool SelectionIsEffect() override { return c_->SelectionKind() == 2; }
  CQBEffect* CurrentEffect() override {
    CQBAction* current = c_->CurrentAction();
    return current ? current->Effect() : nullptr;
  }
  CQBEffect* RunningEffect() override { return c_->RunningEffect(); }
  void FinishCurrentAction() override { c_->FinishCurrentAction(false, true); }
  void ClearSelection() override { c_->ClearSelection(); }
  void ResetPreview() override { c_->ResetPreview(); }
  void ClearSoundSelection() override { c_->ClearSoundSelection(); }
  void ClearSyncMediaSelection() override { c_->ClearLinkSelection(); }

  bool DirectorIdle() override { return (c_->DirectorMode() & kDirectorIdle) != 0; }
  // The mask 0x0E covers the bits 2, 4 and 8: a mode of 4 makes the host busy, a mode of 1 alone
  // does not. Pending, loaded or running items and a current action count as busy too.
  bool Busy() override {
    return (c_->DirectorMode() & 0x0E) != 0 || c_->PendingContent() || c_->LoadedContent() || c_->RunningEffect() ||
           c_->CurrentAction();
  }
  bool LiveStreamingOn() override { return c_->liveStreamingOn_ != 0; }
  bool InBulkEdit() override { return c_->bulkDepth_ != 0; }
  // Bulk editing is on or off and is not counted, so one call with false ends it however often it
  // was switched on.
  void SetBulkEdit(bool on) override { c_->bulkDepth_ = on ? 1 : 0; }

  void EnableTransport(int32_t a, int32_t b, int32_t rerecord, int32_t live, int32_t stop) override {
    if (IQBTavUIMgr* ui = c_->View()) ui->EnableTransport(a != 0, b != 0, rerecord != 0, live != 0, stop != 0);
  }
  void RemoveTeleprompterAction(CQBAction* action) override {
    if (IQBTavUIMgr* ui = c_->View()) ui->RemoveTeleprompterAction(action);
  }
  void AddTeleprompterAction(CQBAction* action, bool isNew) override {
    if (IQBTavUIMgr* ui = c_->View()) ui->AddTeleprompterAction(action, isNew ? 1 : 0);
  }
  void UpdateTeleprompterAction(CQBAction* action) override {
    if (IQBTavUIMgr* ui = c_->View()) ui->UpdateTeleprompterAction(action);
  }
  void EnableFrameWindow(bool on) override {
    if (IQBTavUIMgr* ui = c_->View()) ui->EnableFrameWindow(on);
  }
  void ViewLeaveShowMode() override {
    if (IQBTavUIMgr* ui = c_->View()) ui->LeaveShowMode();
  }
  void ViewEnterShowMode() override {
    if (IQBTavUIMgr* ui = c_->View()) ui->EnterShowMode();
  }

  // The controller keeps ownership of the dragged content and effect. The pointers are good only
  // until the next LoadSnapSource or ResetSnap.
  CQBContent* DraggedContent() override { return c_->snapContent_.get(); }
  CQBEffect* DraggedEffect() override { return c_->snapEffect_.get(); }

 private:
  CQBTavCtrl* c_;
};

// These deletes need the complete types, which the includes above supply; deleting a type that is
// only declared could skip its destructor.
void CQBTavCtrl::EditDeleter::operator()(CQBEditor* p) const { delete p; }
void CQBTavCtrl::EditDeleter::operator()(IQBEditorHost* p) const { delete p; }
void CQBTavCtrl::EditDeleter::operator()(CQBContent* p) const { delete p; }
void CQBTavCtrl::EditDeleter::operator()(CQBEffect* p) const { delete p; }
void CQBTavCtrl::EditDeleter::operator()(CQBAction* p) const { delete p; }

IQBEditorHost* CQBTavCtrl::EditorHost() {
  // Called for its side effect of making the host. The host can be there even if the editor could
  // not be allocated.
  Editor();
  return editorHost_.get();
}

// Null when an allocation fails; whatever is still lacking is tried again on the next call.
CQBEditor* CQBTavCtrl::Editor() {
  if (!editor_) {
    if (!editorHost_) editorHost_.reset(new (std::nothrow) QBControllerEditorHost(this));
    if (editorHost_) editor_.reset(new (std::nothrow) CQBEditor(editorHost_.get()));
  }
  return editor_.get();
}

void CQBTavCtrl::DropEdits() {
  // Recorded edits refer to the show's actions and to this editor.
  if (editor_) {
    // An editor is made only on an existing host, so editorHost_ needs no test of its own here.
    if (UndoRedoable* undo = editorHost_->UndoManager()) undo->Reset();
  }
  // The snap source and the opened action are dropped even if no editor was ever made.
  ResetSnap();
  DiscardOpenedAction();
}
