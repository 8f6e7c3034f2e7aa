// The title page editor's undo step: CZEBCommit is a snapshot of every
// field text of an action's title page (in visiting order), and
// CZEBTransaction the undo item made of the snapshots before and after an
// edit (Do applies the one after, Undo the one before).
//
// Lifecycle: snapshots are made on the main thread while no editor holds
// the engine, or on the thread that holds it (the lock is recursive); each
// makes and releases a temporary editor. The transaction holds a reference
// to each snapshot.
#pragma once

#include <string>
#include <vector>

#include "studio/core/RefCounted.h"
#include "studio/core/Undo.h"

class CQBAction;
struct IQBPropertySet;

class CZEBCommit : public RefCounted {
 public:
  // `actionSource` null: the controller's current action.
  explicit CZEBCommit(CQBAction* actionSource);
  // The snapshot's texts put into the page and the content again (when they
  // differ from the page's), the action applied.
  HRESULT Apply();
  bool Equals(const CZEBCommit& other) const { return texts_ == other.texts_; }
  const std::vector<std::u16string>& Texts() const { return texts_; }
  const std::u16string& PagePath() const { return pagePath_; }

 protected:
  ~CZEBCommit() override;

 private:
  CQBAction* action_ = nullptr;
  IQBPropertySet* content_ = nullptr;
  std::u16string pagePath_;
  std::vector<std::u16string> texts_;
};

class CZEBTransaction : public UndoRedoable::UndoRedoItem {
 public:
  CZEBTransaction(CZEBCommit* before, CZEBCommit* after);
  HRESULT Do() override;
  void Undo() override;

 protected:
  ~CZEBTransaction() override;

 private:
  CZEBCommit* before_;
  CZEBCommit* after_;
};
