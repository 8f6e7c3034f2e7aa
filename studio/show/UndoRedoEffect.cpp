// The undo item that replaces an action's effect.
#include "studio/show/Action.h"
#include "studio/show/Show.h"
#include "studio/show/UndoRedoAction.h"

UndoRedoActionChgEffect::UndoRedoActionChgEffect(CQBEditor* editor, CQBAction* action, const std::u16string& path,
                                                 float position, int32_t sourceIndex)
    : UndoRedoAction(editor, action) {
  SetPath(path);
  position_ = static_cast<int32_t>(position);
  value1_ = sourceIndex;
  value2_ = action ? action->Track() : -1;
  value3_ = FileTypeOfPath(path_);
}

UndoRedoActionChgEffect::~UndoRedoActionChgEffect() {
  if (second_) second_->Release();
}

// The copy and the new effect are made before the old effect is deleted; if the copy fails, the
// action keeps the effect it had.
void UndoRedoActionChgEffect::Install(IQBPropertySet* set) {
  IQBPropertySet* copy = CopyEditSet(set);
  if (!copy) return;
  auto effect = std::make_unique<CQBEffect>(Host()->ShowHost(), copy);
  copy->Release();
  action_->DeleteEffect();
  action_->SetEffect(std::move(effect));
}

void UndoRedoActionChgEffect::RefreshEffect() {
  Refresh();
  // The selected effect object has been replaced, so it is selected again to point the selection
  // at the new one.
  if (Host()->SelectionIsEffect() && Host()->IsSelectedAction(action_)) Host()->SelectEffect(action_);
}

HRESULT UndoRedoActionChgEffect::Do() {
  if (!InList()) return Result(E_FAIL);
  if (pathTooLong_) return Result(E_INVALIDARG);
  // Kept once: on a redo the saved set must stay the one from before the first Do.
  if (!kept_ && action_->Effect()) {
    IQBPropertySet* set = action_->Effect()->GetPropertySet();
    Keep(set);
    if (set) set->Release();
  }
  {
    // The bracket ends before RefreshEffect, so rendering runs again by then; the early return
    // below restarts it as well.
    RenderBracket bracket(Host());
    if (second_) {
      Install(second_);
    } else {
      HRESULT hr = editor_->ApplyFile(action_, path_, value1_, -1, 1);
      if (FAILED(hr)) return Result(hr);
      // The set of the effect just made is saved, so a redo goes through Install instead of the
      // path.
      if (CQBEffect* effect = action_->Effect()) {
        IQBPropertySet* set = effect->GetPropertySet();
        second_ = CopyEditSet(set);
        if (set) set->Release();
      }
    }
  }
  RefreshEffect();
  return Result(0);
}

void UndoRedoActionChgEffect::Undo() {
  if (!kept_ || !InList()) return;
  {
    RenderBracket bracket(Host());
    Install(kept_);
  }
  RefreshEffect();
}
