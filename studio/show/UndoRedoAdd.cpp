// Undo items that add an action (from a file, a copied content set, a pasted
// action set) and the one that deletes an action.
#include <bit>

#include "studio/show/Action.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Show.h"
#include "studio/show/UndoRedoAction.h"

UndoRedoActionAdd::UndoRedoActionAdd(CQBEditor* editor, const std::u16string& path, float position,
                                     int32_t sourceIndex, int32_t track, int32_t contentType, int32_t extra)
    : UndoRedoAction(editor, nullptr) {
  SetPath(path);
  // The fraction is cut off toward zero, so a position of 12.9 is kept as 12.
  position_ = static_cast<int32_t>(position);
  value1_ = sourceIndex;
  value2_ = track;
  value3_ = contentType;
  value4_ = extra;
}

// The first run builds the action; after an Undo, action_ is still set and held_ owns it, so a
// redo puts the same object back and pointers to it stay valid.
HRESULT UndoRedoActionAdd::Do() {
  if (!Show()) return Result(E_FAIL);
  bool isNew = false;
  if (!action_) {
    if (pathTooLong_) return Result(E_INVALIDARG);
    std::unique_ptr<CQBAction> made;
    HRESULT hr = 0;
    if (contenttype::IsOle(value3_)) {
      // An OLE content needs an action to go into, so one is made and placed first. In the other
      // branch the editor makes the action itself.
      made = std::make_unique<CQBAction>(Show() ? Host()->ShowHost() : nullptr);
      made->SetActOffset(static_cast<float>(position_));
      hr = editor_->CreateContent(value3_, path_, made.get(), value1_, value2_, nullptr, false, value4_, nullptr);
    } else {
      hr = editor_->CreateActionFromFile(path_, static_cast<float>(position_), value2_, &made);
    }
    // Failure returns before action_ is set, so a later Do starts the creation again.
    if (FAILED(hr)) return Result(hr);
    // PutBack takes the action from held_, so ownership has to be parked there first; action_
    // stays as the non-owning pointer.
    held_ = std::move(made);
    action_ = held_.get();
    isNew = true;
  }
  PutBack(-1, isNew);
  return Result(0);
}

void UndoRedoActionAdd::Undo() {
  Host()->ResetPreview();
  Host()->ClearSelection();
  TakeOut();
}

UndoRedoActionAddProps::UndoRedoActionAddProps(CQBEditor* editor, IQBPropertySet* set, float position,
                                               int32_t sourceIndex, int32_t track)
    : UndoRedoActionAdd(editor, std::u16string(), position, sourceIndex, track, -1, 0) {
  Keep(set);
  if (kept_) {
    const int32_t type = StoredContentType(kept_);
    // A stored type of 0 becomes -1, the same value the constructor passes to the base.
    value3_ = type ? type : -1;
  }
}

HRESULT UndoRedoActionAddProps::Do() {
  if (!Show()) return Result(E_FAIL);
  bool isNew = false;
  if (!action_) {
    if (!kept_) return Result(E_FAIL);
    auto made = std::make_unique<CQBAction>(Host()->ShowHost());
    made->SetActOffset(static_cast<float>(position_));
    CQBContent* content = nullptr;
    // The content is built from a second copy, so kept_ does not share its set with the live
    // content.
    IQBPropertySet* copy = CopyEditSet(kept_);
    HRESULT hr = copy ? Host()->CreateContent(copy, value3_, &content) : E_OUTOFMEMORY;
    if (copy) copy->Release();
    if (SUCCEEDED(hr)) {
      hr = editor_->CreateContent(value3_, std::u16string(), made.get(), value1_, value2_, nullptr, false, value4_,
                                  content);
    }
    if (FAILED(hr)) return Result(hr);
    held_ = std::move(made);
    action_ = held_.get();
    isNew = true;
  }
  PutBack(0, isNew);
  return Result(0);
}

UndoRedoActionCopy::UndoRedoActionCopy(CQBEditor* editor, IQBPropertySet* set, float position)
    : UndoRedoActionAdd(editor, std::u16string(), position, 0, 0, 0, 0) {
  Keep(set);
}

HRESULT UndoRedoActionCopy::Do() {
  if (!Show()) return Result(E_FAIL);
  bool isNew = false;
  if (!action_) {
    std::unique_ptr<CQBAction> made;
    // With no kept set the copy is null too, which ends in E_FAIL and the message below.
    IQBPropertySet* copy = CopyEditSet(kept_);
    HRESULT hr = copy ? editor_->CreateActionFromSet(copy, static_cast<float>(position_), &made) : E_FAIL;
    if (copy) copy->Release();
    if (FAILED(hr)) {
      Host()->ShowMessage(editormsg::kCopyFailed, editormsg::kCaption, editormsg::kCopyFailedFlags);
      return Result(hr);
    }
    held_ = std::move(made);
    action_ = held_.get();
    isNew = true;
  }
  PutBack(0, isNew);
  return Result(0);
}

UndoRedoActionDel::UndoRedoActionDel(CQBEditor* editor, CQBAction* action) : UndoRedoAction(editor, action) {}

HRESULT UndoRedoActionDel::Do() {
  if (!InList()) return Result(E_FAIL);
  // The float's bits are stored in the integer field, so an anchor of 12.5 comes back exactly,
  // where a numeric conversion would give 12.
  value3_ = std::bit_cast<int32_t>(action_->GetActOffset());
  if (!Host()->InBulkEdit()) {
    Host()->ResetPreview();
    Host()->ClearSelection();
  }
  TakeOut();
  if (CQBShow* show = Show()) show->SetModified();
  return Result(0);
}

void UndoRedoActionDel::Undo() {
  // After a failed Do nothing is held, and Undo leaves the list alone.
  if (!held_) return;
  PutBack(0, false);
  // The saved anchor is applied after PutBack has recalculated the list from 0, so it is set last.
  editor_->MoveAction(action_, std::bit_cast<float>(value3_));
}
