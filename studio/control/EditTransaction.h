// One undo transaction of the controller's edits: Begin on construction,
// End on destruction (nested ones join the outer), and items added into it
// (the item's Do runs at once).
//
// Lifecycle: on the stack of one edit operation, main thread only.
#pragma once

#include "studio/core/Undo.h"
#include "studio/show/UndoRedoAction.h"

class QBEditTransaction {
 public:
  QBEditTransaction(UndoRedoable* undo, UINT nameId) : undo_(undo) { undo_->Begin(nameId); }
  QBEditTransaction(UndoRedoable* undo, const WCHAR* name) : undo_(undo) { undo_->Begin(name); }
  ~QBEditTransaction() { undo_->End(); }
  QBEditTransaction(const QBEditTransaction&) = delete;
  QBEditTransaction& operator=(const QBEditTransaction&) = delete;

  // Hands the new item to the undo manager; its Do's result.
  HRESULT Add(UndoRedoAction* item) {
    if (!item) return E_OUTOFMEMORY;
    item->AddRef();
    undo_->Add(item);
    const HRESULT hr = item->LastResult();
    item->Release();
    return hr;
  }

 private:
  UndoRedoable* undo_;
};
