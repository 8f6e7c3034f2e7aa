// The undo item of one move step of an action; its anchors are float bits.
#include <bit>

#include "studio/show/Action.h"
#include "studio/show/UndoRedoAction.h"

UndoRedoActionMove::UndoRedoActionMove(CQBEditor* editor, CQBAction* action, float delta)
    : UndoRedoAction(editor, action) {
  const float old = action ? action->GetActOffset() : 0.0f;
  value3_ = std::bit_cast<int32_t>(old + delta);
  value4_ = std::bit_cast<int32_t>(old);
}

float UndoRedoActionMove::NewAnchor() const { return std::bit_cast<float>(value3_); }
float UndoRedoActionMove::OldAnchor() const { return std::bit_cast<float>(value4_); }

HRESULT UndoRedoActionMove::Do() { return Result(editor_->MoveAction(action_, NewAnchor())); }

void UndoRedoActionMove::Undo() { editor_->MoveAction(action_, OldAnchor()); }
