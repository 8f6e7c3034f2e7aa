// The ready-made undo item that changes one entry of a property set.
#pragma once

#include <cstdint>

#include "studio/core/Undo.h"
#include "studio/properties/PropertySet.h"

class UndoRedoSetProp : public UndoRedoable::UndoRedoItem {
 public:
  // Keeps a reference to the set and a copy of the new value (inside the
  // item up to 16 bytes, on the heap beyond).
  UndoRedoSetProp(IQBPropertySet* set, int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length);

  // Captures the entry's present value (or that there is none), then writes
  // the new value; returns the write's result.
  HRESULT Do() override;
  // After a Do: writes the captured value back with the type it had. An
  // entry that had no value before is removed again (the whole property when
  // Do created it; the slots Do added; an empty slot is emptied again).
  void Undo() override;

  bool IsNewValueInline() const { return m_new.heap == nullptr; }
  bool IsOldValueInline() const { return m_old.heap == nullptr; }

 protected:
  ~UndoRedoSetProp() override;

 private:
  // A value kept inside the item up to 16 bytes, in a heap copy beyond.
  struct Value {
    uint32_t length = 0;
    uint8_t inlineBytes[16] = {};
    uint8_t* heap = nullptr;
    uint8_t* Bytes() { return heap ? heap : inlineBytes; }
    const uint8_t* Bytes() const { return heap ? heap : inlineBytes; }
    bool Allocate(uint32_t n);
    void Free();
  };
  void ReleaseOldChild();

  IQBPropertySet* m_set;
  int32_t m_type;
  uint32_t m_index;
  QBAtom m_atom;
  Value m_new;
  Value m_old;
  int32_t m_oldType = 0;
  bool m_hadOld = false;
  bool m_propertyExisted = false;
  uint32_t m_slotsBefore = 0;
  bool m_done = false;
};
