// The undo items' shared steps: taking an action out of the list, putting
// it back and refreshing it.
#include "studio/show/UndoRedoAction.h"

#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"

// The caller owns the returned reference. A copy that fails halfway is released, so the result is
// either complete or null; null input also gives null, so a caller cannot tell an empty source
// from a failed copy.
IQBPropertySet* CopyEditSet(IQBPropertySet* set) {
  if (!set) return nullptr;
  IQBPropertySet* copy = nullptr;
  if (CreateRegisteredPropertySet(&copy) || !copy) return nullptr;
  if (copy->CopyFrom(set, QBPS_COPY_CLEAR | QBPS_COPY_DEEP)) {
    copy->Release();
    return nullptr;
  }
  return copy;
}

UndoRedoAction::UndoRedoAction(CQBEditor* editor, CQBAction* action) : editor_(editor), action_(action) {}

UndoRedoAction::~UndoRedoAction() {
  if (kept_) kept_->Release();
}

CQBShow* UndoRedoAction::Show() const { return Host() ? Host()->Show() : nullptr; }

bool UndoRedoAction::InList() const {
  CQBShow* show = Show();
  return action_ && show && !held_ && show->Actions().IndexOf(action_) >= 0;
}

// The copy is made before the old set is released, so passing the kept set itself works. A failed
// copy leaves the kept set null.
void UndoRedoAction::Keep(IQBPropertySet* set) {
  IQBPropertySet* copy = CopyEditSet(set);
  if (kept_) kept_->Release();
  kept_ = copy;
}

void UndoRedoAction::SetPath(const std::u16string& path) {
  // A length equal to kEditPathChars already counts as too long; the path is then dropped and Do
  // reports the error.
  pathTooLong_ = path.size() >= kEditPathChars;
  path_ = pathTooLong_ ? std::u16string() : path;
}

void UndoRedoAction::TakeOut() {
  CQBShow* show = Show();
  if (!show || !action_ || held_) return;
  const int32_t index = show->Actions().IndexOf(action_);
  if (index < 0) return;
  if (CQBEffect* effect = action_->Effect()) effect->SuspendTitleSources();
  held_ = show->Actions().RemoveAt(index);
  show->Actions().SetCurrentIndex(-1);
  Host()->RemoveTeleprompterAction(action_);
  // Recalculation starts one before the gap: removing index 4 starts at 3, removing index 0 passes
  // -1.
  editor_->RecalculateFrom(nullptr, index - 1);
}

void UndoRedoAction::PutBack(int32_t start, bool isNew) {
  CQBShow* show = Show();
  if (!show || !held_) return;
  // An action the item held before (a redo or an undone delete) takes its title sources up again.
  if (CQBEffect* effect = !isNew ? action_->Effect() : nullptr) effect->ResumeTitleSources();
  // Ownership moves from held_ to the list, while action_ keeps pointing at the same object.
  const int32_t index = show->Actions().Add(std::move(held_));
  editor_->RecalculateFrom(action_, start < 0 ? index - 1 : start);
  show->SetModified();
  Host()->AddTeleprompterAction(action_, isNew);
}

void UndoRedoAction::Refresh() {
  CQBShow* show = Show();
  Host()->StopActionsAt(-1);
  editor_->RecalculateFrom(action_, 0);
  if (show) show->SetModified();
  Host()->UpdateTeleprompterAction(action_);
}
