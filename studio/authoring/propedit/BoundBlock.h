// A content's settings block as an editor holds it: the live holder bound to
// the content's set, the record as it was when bound (for Cancel), the
// editor's listener on the set, and the undo steps that write the whole
// record.
//
// Lifecycle: Bind takes a reference of its own on the set (and one for the
// holder); Bind(null) or destruction lets go. Main thread only.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/ui/Controls.h"
#include "studio/core/Undo.h"
#include "studio/properties/Notification.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/show/ContentSettings.h"

namespace authoring {

template <class Holder>
class BoundBlock {
 public:
  using Record = std::remove_cvref_t<decltype(std::declval<Holder>().Get())>;

  BoundBlock() = default;
  BoundBlock(const BoundBlock&) = delete;
  BoundBlock& operator=(const BoundBlock&) = delete;
  ~BoundBlock() {
    StopListening();
    if (set_) set_->Release();
  }

  // Loads the set's record (the defaults when it holds none of the right
  // length), keeps it as the snapshot and listens to the set for `listener`.
  void Bind(QBPropertyNotification* listener, IQBPropertySet* set) {
    StopListening();
    if (set_) set_->Release();
    set_ = set;
    live.Reset();
    if (set) {
      set->AddRef();
      set->AddRef();  // the holder's own
    }
    live.Attach(set);
    snapshot = live.Get();
    if (set_ && listener) {
      set_->AddNotification(listener, 0, 0, 2);
      listener_ = listener;
    }
  }
  void StopListening() {
    if (set_ && listener_) set_->RemoveNotification(listener_, 0, 2);
    listener_ = nullptr;
  }
  // The set's record again; one gone or of another length reads as the defaults.
  void Reload() {
    Record stored;
    if (!set_) return;
    if (live.Read(set_, &stored) == 0) live.Edit() = stored;
    else live.Reset();
  }
  // An undo item writing the whole live record (adding it writes it).
  void AddItem() {
    if (!set_) return;
    const Record record = live.Get();
    TAVISHUTILS::UndoRedoMgr::Get()->Add(
        new UndoRedoSetProp(set_, QBATOM_DATA, 0, live.GetAtom(), &record, sizeof record));
  }
  // One closed transaction of one item.
  void Step(UINT name) {
    if (!set_) return;
    UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
    undo->Begin(name);
    AddItem();
    undo->End();
  }
  // A slider event: the first opens transaction `name` with an item,
  // SB_ENDSCROLL adds the last item and closes it, others write without one.
  void DragStep(WORD code, UINT name) {
    if (!set_) return;
    UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
    if (!dragOpen_) {
      undo->Begin(name);
      AddItem();
      dragOpen_ = true;
    } else if (code == SB_ENDSCROLL) {
      AddItem();
      undo->End();
      dragOpen_ = false;
    } else {
      live.Save();
    }
  }
  // Closes a drag left open (the window going mid-drag).
  void EndDrag() {
    if (!dragOpen_) return;
    TAVISHUTILS::UndoRedoMgr::Get()->End();
    dragOpen_ = false;
  }
  // The defaults as one transaction: an item of the record before, then one of the defaults.
  void ResetStep(UINT name) {
    if (!set_) {
      live.Reset();
      return;
    }
    UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
    undo->Begin(name);
    AddItem();
    live.ResetAndSave();
    AddItem();
    undo->End();
  }

  IQBPropertySet* Set() const { return set_; }
  bool DragOpen() const { return dragOpen_; }

  Holder live;
  Record snapshot{};

 private:
  IQBPropertySet* set_ = nullptr;
  QBPropertyNotification* listener_ = nullptr;
  bool dragOpen_ = false;
};

}  // namespace authoring
