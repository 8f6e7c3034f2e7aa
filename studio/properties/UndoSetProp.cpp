/*
 * Changes one property-set entry in a way that can be undone and done again. Do captures the slot
 * count and the present value before it writes; Undo uses that capture to choose between writing
 * back and removing. The item holds a reference to the set and, when the captured value is a child
 * set, one to that child as well.
 */
#include "studio/properties/UndoSetProp.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t kChildSetType = QBATOM_PROPERTYSET;

}  // namespace

bool UndoRedoSetProp::Value::Allocate(uint32_t n) {
  Free();
  // 16 bytes still fit inline; 17 go to the heap.
  if (n > sizeof inlineBytes) {
    heap = new (std::nothrow) uint8_t[n];
    if (!heap) return false;
  }
  length = n;
  return true;
}

void UndoRedoSetProp::Value::Free() {
  delete[] heap;
  heap = nullptr;
  length = 0;
}

UndoRedoSetProp::UndoRedoSetProp(IQBPropertySet* set, int32_t type, uint32_t index, QBAtom atom, const void* data,
                                 uint32_t length)
    : m_set(set), m_type(type), m_index(index), m_atom(atom) {
  if (m_set) m_set->AddRef();
  if (m_new.Allocate(data ? length : 0) && data && length) memcpy(m_new.Bytes(), data, length);
}

UndoRedoSetProp::~UndoRedoSetProp() {
  ReleaseOldChild();
  m_old.Free();
  m_new.Free();
  if (m_set) m_set->Release();
}

// A child set read from the set came with a reference.
void UndoRedoSetProp::ReleaseOldChild() {
  if (m_hadOld && m_oldType == kChildSetType && m_old.length == sizeof(void*)) {
    IQBPropertySet* child = nullptr;
    memcpy(&child, m_old.Bytes(), sizeof child);
    if (child) child->Release();
  }
  m_hadOld = false;
}

HRESULT UndoRedoSetProp::Do() {
  if (!m_set) return E_POINTER;
  // A repeated Do captures afresh, so the child reference must be released while the old bytes
  // still hold its pointer.
  ReleaseOldChild();
  m_old.Free();
  uint32_t slots = 0, slotsLength = sizeof slots;
  m_propertyExisted = SUCCEEDED(m_set->GetProp(nullptr, 0, m_atom, &slots, &slotsLength));
  m_slotsBefore = m_propertyExisted ? slots : 0;
  int32_t type = 0;
  uint32_t length = 0;
  if (SUCCEEDED(m_set->GetProp(&type, m_index, m_atom, nullptr, &length)) && m_old.Allocate(length)) {
    uint32_t got = length;
    if (SUCCEEDED(m_set->GetProp(&type, m_index, m_atom, length ? m_old.Bytes() : nullptr, &got))) {
      m_old.length = got;
      m_oldType = type;
      m_hadOld = true;
    }
  }
  HRESULT hr = m_set->SetProp(m_type, m_index, m_atom, m_new.length ? m_new.Bytes() : nullptr, m_new.length);
  m_done = true;
  return hr;
}

void UndoRedoSetProp::Undo() {
  if (!m_done || !m_set) return;
  if (m_hadOld) {
    m_set->SetProp(m_oldType, m_index, m_atom, m_old.length ? m_old.Bytes() : nullptr, m_old.length);
    return;
  }
  if (m_index == QBPS_DEFAULT_INDEX) return;  // a default entry is not removed by index
  // With 2 slots before, a write at index 4 is undone by removing slots 2 and up; a write at index
  // 1, empty until then, clears slot 1 alone.
  if (!m_propertyExisted) {
    m_set->RemoveProp(m_atom, 0, QBPS_DEFAULT_INDEX, true);
  } else if (m_index >= m_slotsBefore) {
    m_set->RemoveProp(m_atom, m_slotsBefore, QBPS_DEFAULT_INDEX, true);
  } else {
    m_set->RemoveProp(m_atom, m_index, m_index, false);
  }
}
