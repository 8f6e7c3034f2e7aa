// Undo items of show edits: each edit of the action list is done and undone
// by one of these, through the show editor, so an edit and its redo take the
// same path. The first Do keeps what Undo needs (old content, old effect,
// old anchor, removed item) and what Redo needs (the set of what it made,
// the action it made); later Do calls rebuild from those, never from the file.
//
// Lifecycle: made by the edit operations and handed to the undo manager
// (Add runs Do at once); an item that took an action out of the list owns it
// until the action goes back or the item is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "studio/core/Undo.h"
#include "studio/show/Editor.h"

class CQBAction;
class CQBShow;

class UndoRedoAction : public UndoRedoable::UndoRedoItem {
 public:
  HRESULT Do() override { return E_FAIL; }
  void Undo() override {}
  // The result of the last Do.
  HRESULT LastResult() const { return lastResult_; }
  // The action the item edits or made (not owned), or null.
  CQBAction* Action() const { return action_; }

 protected:
  UndoRedoAction(CQBEditor* editor, CQBAction* action);
  ~UndoRedoAction() override;

  IQBEditorHost* Host() const { return editor_->Controller(); }
  CQBShow* Show() const;
  bool InList() const;
  // Keeps a deep copy of `set` as the kept set (null clears).
  void Keep(IQBPropertySet* set);
  // The path of the edit; false (E_INVALIDARG later) when it does not fit the item.
  void SetPath(const std::u16string& path);
  HRESULT Result(HRESULT hr) { return lastResult_ = hr; }
  // The shared steps: take the action out of the list, put it back, refresh it.
  void TakeOut();
  void PutBack(int32_t start, bool isNew);
  void Refresh();

  CQBEditor* editor_;
  CQBAction* action_ = nullptr;
  std::unique_ptr<CQBAction> held_;  // the action while it is out of the list
  IQBPropertySet* kept_ = nullptr;
  int32_t position_ = 0;
  std::u16string path_;
  bool pathTooLong_ = false;
  int32_t value1_ = 0, value2_ = 0, value3_ = 0, value4_ = 0;
  HRESULT lastResult_ = 0;
};

// A deep copy of a set (one reference), or null.
IQBPropertySet* CopyEditSet(IQBPropertySet* set);

// The engine's render loop halted for the scope.
class RenderBracket {
 public:
  explicit RenderBracket(IQBEditorHost* host) : host_(host) {
    if (host_) host_->StopRendering();
  }
  ~RenderBracket() {
    if (host_) host_->StartRendering();
  }
  RenderBracket(const RenderBracket&) = delete;
  RenderBracket& operator=(const RenderBracket&) = delete;

 private:
  IQBEditorHost* host_;
};

class UndoRedoActionAdd : public UndoRedoAction {
 public:
  UndoRedoActionAdd(CQBEditor* editor, const std::u16string& path, float position, int32_t sourceIndex,
                    int32_t track, int32_t contentType, int32_t extra);
  HRESULT Do() override;
  void Undo() override;
};

class UndoRedoActionAddProps : public UndoRedoActionAdd {
 public:
  UndoRedoActionAddProps(CQBEditor* editor, IQBPropertySet* set, float position, int32_t sourceIndex, int32_t track);
  HRESULT Do() override;
};

class UndoRedoActionCopy : public UndoRedoActionAdd {
 public:
  UndoRedoActionCopy(CQBEditor* editor, IQBPropertySet* set, float position);
  HRESULT Do() override;
};

class UndoRedoActionChgMedia : public UndoRedoAction {
 public:
  UndoRedoActionChgMedia(CQBEditor* editor, CQBAction* action, const std::u16string& path, float position,
                         int32_t sourceIndex, int32_t contentType, IQBPropertySet* newSet);
  ~UndoRedoActionChgMedia() override;
  HRESULT Do() override;
  void Undo() override;

 private:
  IQBPropertySet* second_ = nullptr;
};

class UndoRedoActionChgEffect : public UndoRedoAction {
 public:
  UndoRedoActionChgEffect(CQBEditor* editor, CQBAction* action, const std::u16string& path, float position,
                          int32_t sourceIndex);
  ~UndoRedoActionChgEffect() override;
  HRESULT Do() override;
  void Undo() override;

 private:
  void Install(IQBPropertySet* set);
  void RefreshEffect();
  IQBPropertySet* second_ = nullptr;
};

class UndoRedoActionDel : public UndoRedoAction {
 public:
  UndoRedoActionDel(CQBEditor* editor, CQBAction* action);
  HRESULT Do() override;
  void Undo() override;
};

class UndoRedoActionDelMedia : public UndoRedoAction {
 public:
  UndoRedoActionDelMedia(CQBEditor* editor, CQBAction* action, const std::u16string& path, float position,
                         int32_t sourceIndex, int32_t contentType);
  ~UndoRedoActionDelMedia() override;
  HRESULT Do() override;
  void Undo() override;

 private:
  IQBPropertySet* second_ = nullptr;
};

class UndoRedoActionMove : public UndoRedoAction {
 public:
  UndoRedoActionMove(CQBEditor* editor, CQBAction* action, float delta);
  HRESULT Do() override;
  void Undo() override;
  float NewAnchor() const;
  float OldAnchor() const;
};

class UndoRedoSyncMediaBegin : public UndoRedoAction {
 public:
  explicit UndoRedoSyncMediaBegin(CQBEditor* editor) : UndoRedoAction(editor, nullptr) {}
  HRESULT Do() override;
  void Undo() override;
};

class UndoRedoSyncMediaEnd : public UndoRedoAction {
 public:
  explicit UndoRedoSyncMediaEnd(CQBEditor* editor);
  HRESULT Do() override;
  void Undo() override;
};

// Base of the two sync-media kinds; keeps the base's Do and Undo.
class UndoRedoHandleSyncMedia : public UndoRedoAction {
 protected:
  UndoRedoHandleSyncMedia(CQBEditor* editor, CQBAction* action) : UndoRedoAction(editor, action) {}
  HRESULT AddItem();
  HRESULT RemoveItem();
};

class UndoRedoAddSyncMedia : public UndoRedoHandleSyncMedia {
 public:
  UndoRedoAddSyncMedia(CQBEditor* editor, CQBAction* action) : UndoRedoHandleSyncMedia(editor, action) {}
  HRESULT Do() override { return Result(AddItem()); }
  void Undo() override { RemoveItem(); }
};

class UndoRedoDeleteSyncMedia : public UndoRedoHandleSyncMedia {
 public:
  UndoRedoDeleteSyncMedia(CQBEditor* editor, CQBAction* action) : UndoRedoHandleSyncMedia(editor, action) {}
  HRESULT Do() override { return Result(RemoveItem()); }
  void Undo() override { AddItem(); }
};
