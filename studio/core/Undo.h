// The undo framework: named transactions of undo items, kept as undo steps
// and redo steps by one process-wide manager.
//
// An edit opens a transaction with Begin, adds items (each item performs its
// change when it is added) and closes it with End; nested Begin/End pairs join
// the outermost transaction. Undo runs the newest step's items' Undo in
// reverse order, Redo runs their Do in order. The manager is used on the main
// thread only and has no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "studio/core/RefCounted.h"
#include "studio/core/String.h"

class UndoRedoTransaction;

class UndoRedoable {
 public:
  // One change that can be done and undone. Reference counted, count 1 at
  // creation; Add takes over the creator's reference.
  class UndoRedoItem : public RefCounted {
   public:
    // Performs (or re-performs) the change; negative is a failure.
    virtual HRESULT Do() = 0;
    virtual void Undo() = 0;

    UndoRedoable* GetOwner() const { return m_owner; }
    void SetOwner(UndoRedoable* owner) { m_owner = owner; }

   protected:
    ~UndoRedoItem() override = default;

   private:
    UndoRedoable* m_owner = nullptr;
  };

  UndoRedoable();
  virtual ~UndoRedoable();
  UndoRedoable(const UndoRedoable&) = delete;
  UndoRedoable& operator=(const UndoRedoable&) = delete;

  // Told when an item of this owner takes part in the transaction being built
  // or in an Undo/Redo pass, and when that ends. They do nothing here.
  virtual void ParticipantBegin() {}
  virtual void ParticipantEnd() {}

  // Opens a transaction, or joins the open one. Ignored while recording is
  // off (an item is running, or an Undo or Redo is under way).
  void Begin(const WCHAR* name);
  // The same with the name loaded from the language module by string id.
  void Begin(UINT id);
  // Takes over the caller's reference of a new item, runs its Do and, inside
  // an open transaction, keeps it when Do succeeds.
  void Add(UndoRedoItem* item);
  // Closes one nesting level; the outermost End turns a non-empty
  // transaction into an undo step.
  void End();

  void Undo();
  // Re-applies the next redo step. When an item's Do fails, the items of the
  // step that ran before it are undone again (newest first) and the step
  // stays on the redo list, so the document is as it was before the call.
  void Redo();

  bool CanUndo() const { return !m_undo.empty(); }
  bool CanRedo() const { return !m_redo.empty(); }
  // The name of the newest undo step / next redo step; empty when none.
  Quelbrook::String GetUndoName() const;
  Quelbrook::String GetRedoName() const;

  // -1: no limit. The undo list is trimmed at once.
  void SetMaximum(int32_t count);
  int32_t GetMaximum() const { return m_maximum; }

  // Deletes every undo step and the open transaction; depth 0, recording on.
  void ClearUndo();
  void ClearRedo();
  // ClearRedo, then ClearUndo.
  void Reset();
  // The name several callers use for Reset's undo half.
  void Clear() { ClearUndo(); }

  void SetDirty(bool dirty) { m_modified = dirty; }
  bool IsDirty() const { return m_modified; }

  bool IsRecording() const { return m_recording; }
  int32_t GetDepth() const { return m_depth; }
  size_t GetUndoCount() const { return m_undo.size(); }
  size_t GetRedoCount() const { return m_redo.size(); }

 private:
  void Trim();
  static void AddParticipant(std::vector<UndoRedoable*>& list, UndoRedoable* owner);
  static void EndParticipants(std::vector<UndoRedoable*>& list);

  std::vector<UndoRedoable*> m_participants;
  int32_t m_maximum = -1;
  int32_t m_depth = 0;
  UndoRedoTransaction* m_open = nullptr;
  std::deque<UndoRedoTransaction*> m_undo;  // oldest first
  std::deque<UndoRedoTransaction*> m_redo;  // next to redo at the back
  bool m_recording = true;
  bool m_modified = false;
};

// One undo step: its items in the order added (one reference each), its name
// and the modified flag found when it was opened.
class UndoRedoTransaction {
 public:
  UndoRedoTransaction(const WCHAR* name, bool savedModified) : m_name(name), m_savedModified(savedModified) {}
  ~UndoRedoTransaction();
  UndoRedoTransaction(const UndoRedoTransaction&) = delete;
  UndoRedoTransaction& operator=(const UndoRedoTransaction&) = delete;

  std::vector<UndoRedoable::UndoRedoItem*> items;
  const Quelbrook::String& GetName() const { return m_name; }
  bool GetSavedModified() const { return m_savedModified; }

 private:
  Quelbrook::String m_name;
  bool m_savedModified;
};

namespace TAVISHUTILS {

class UndoRedoMgr : public UndoRedoable {
 public:
  // The manager, created on first use.
  static UndoRedoMgr* Get();
  // Deletes the manager (shutdown); a later Get makes a new one.
  static void Destroy();

  ~UndoRedoMgr() override;
};

}  // namespace TAVISHUTILS
