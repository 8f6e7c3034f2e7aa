/*
 * Reads the field texts of a title page through a short-lived CZebEditor and writes them back
 * later through another one. A snapshot keeps the texts together with the action, so Apply can
 * reopen the same page after the first editor is gone. A transaction only forwards Do and Undo to
 * Apply on the snapshot after or before the edit.
 */
#include "studio/prompter/ZebCommit.h"

#include "studio/control/Controller.h"
#include "studio/properties/PropertySet.h"
#include "studio/show/Actions.h"
#include "studio/show/Show.h"
#include "studio/prompter/ZebEditor.h"
#include "studio/prompter/ZebEditorView.h"

namespace {

// The action still belongs to the controller's show (an undo step may
// outlive the action it was made for).
bool InCurrentShow(CQBAction* action) {
  CQBTavCtrl* controller = GetController();
  CQBShow* show = controller ? controller->Show() : nullptr;
  return action && show && show->Actions().IndexOf(action) >= 0;
}

}  // namespace

CZEBCommit::CZEBCommit(CQBAction* actionSource) {
  CZebEditor* editor = new CZebEditor(actionSource, 0);
  if (SUCCEEDED(editor->Open())) texts_ = editor->CollectTexts();
  action_ = editor->Action();
  pagePath_ = editor->GetPagePath();
  content_ = editor->Content();
  // The snapshot outlives the editor, which drops its own reference when destroyed; this one is
  // given back in the destructor.
  if (content_) content_->AddRef();
  editor->Release();
}

CZEBCommit::~CZEBCommit() {
  if (content_) content_->Release();
}

HRESULT CZEBCommit::Apply() {
  // The preview stops even when the action has left the show and nothing gets applied.
  if (IQBTavCtrl* controller = GetController()) controller->StopPreview();
  if (!InCurrentShow(action_)) return 0;
  CZebEditor* editor = new CZebEditor(action_, 0);
  if (SUCCEEDED(editor->Open())) {
    const std::vector<std::u16string> now = editor->CollectTexts();
    if (now != texts_) {
      for (size_t i = 0; i < texts_.size(); ++i) {
        editor->SelectFieldAt(static_cast<int32_t>(i));
        // SelectFieldAt loads the field's text for this comparison. Commit below writes nothing
        // unless SetFieldText has marked a change.
        if (editor->GetFieldText() != texts_[i]) editor->SetFieldText(texts_[i].c_str());
      }
      editor->Commit();
      if (IZebEditorView* view = GetZebEditorView()) view->ResetTeleprompterActionStates(1, 0);
    }
  }
  editor->Release();
  return 0;
}

CZEBTransaction::CZEBTransaction(CZEBCommit* before, CZEBCommit* after) : before_(before), after_(after) {
  if (before_) before_->AddRef();
  if (after_) after_->AddRef();
}

CZEBTransaction::~CZEBTransaction() {
  if (before_) before_->Release();
  if (after_) after_->Release();
}

HRESULT CZEBTransaction::Do() { return after_ ? after_->Apply() : 0; }

void CZEBTransaction::Undo() {
  if (before_) before_->Apply();
}
