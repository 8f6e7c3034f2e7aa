/*
 * Keeps an editor's controls, its value buffers and one property in step. Attach loads the buffers
 * and subscribes to the holder set; user changes go out through Apply or an edit transaction, and
 * outside changes come back through OnPropertyChanged. inApply_ marks the editor's own writes so
 * their echo is ignored, and ready_ decides whether changes are written and the listener told.
 * BeginEdit leaves an undo transaction open that EndEdit must close.
 */
#include "studio/authoring/propedit/EditBase.h"

#include <cstring>

namespace authoring {
namespace {

constexpr UINT kUndoEdit = 15011;
constexpr UINT kUndoRevert = 15012;
constexpr uint32_t kNotifyFlags = 2;

}  // namespace

// Holds its own reference, so the item still works after the editor has detached from the
// property.
CEditBase::EditBaseUndoRedo::EditBaseUndoRedo(QBEditableProperty* property) : property_(property) {
  if (property_) property_->AddRef();
}

CEditBase::EditBaseUndoRedo::~EditBaseUndoRedo() {
  if (property_) property_->Release();
}

HRESULT CEditBase::EditBaseUndoRedo::Do() { return property_ ? property_->SetValue(a) : E_FAIL; }

void CEditBase::EditBaseUndoRedo::Undo() {
  if (property_) property_->SetValue(b);
}

CEditBase::CEditBase() = default;

CEditBase::~CEditBase() { Detach(); }

// The holder and atom come from the property, so the notification is removed before the reference
// is released.
void CEditBase::Detach() {
  if (!property_) return;
  if (IQBPropertySet* holder = property_->Holder()) holder->RemoveNotification(this, property_->Atom(), kNotifyFlags);
  property_->Release();
  property_ = nullptr;
}

void CEditBase::Attach(QBEditableProperty* property) {
  // A value the buffers cannot hold, or of a type without a descriptor, gets no editor.
  if (property && !property->Editable()) property = nullptr;
  // The new reference is taken before Detach, or attaching the same property again could free it
  // when the editor held the last one.
  if (property) property->AddRef();
  Detach();
  property_ = property;
  if (!property_) {
    std::memset(current_, 0, sizeof current_);
    return;
  }
  property_->GetValue(current_);
  // bound_ keeps the value as it was on attach; Revert writes it back later, while current_
  // follows edits.
  property_->GetValue(bound_);
  Setup(property_->Definition());
  if (IQBPropertySet* holder = property_->Holder()) holder->AddNotification(this, 0, property_->Atom(), kNotifyFlags);
  ShowValue(current_);
}

// Skips the editor's own writes, which would otherwise reset the controls in the middle of an
// edit. The listener hears of outside changes only while the editor is ready.
HRESULT CEditBase::OnPropertyChanged(IQBPropertySet*, QBAtom atom, uint32_t) {
  if (!property_ || inApply_ || atom != property_->Atom()) return 0;
  property_->GetValue(current_);
  ShowValue(current_);
  if (ready_) NotifyListener();
  return 0;
}

// Writes straight to the property without an undo item; CommitEdit wraps it in a transaction when
// the change must be undoable.
void CEditBase::Apply() {
  if (!property_) return;
  inApply_ = true;
  ReadValue(current_);
  property_->SetValue(current_);
  inApply_ = false;
}

// Itself undoable: B takes the property's present value and A the one from attach time.
void CEditBase::Revert() {
  if (!property_) return;
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(kUndoRevert);
  auto* item = new EditBaseUndoRedo(property_);
  property_->GetValue(item->b);
  std::memcpy(item->a, bound_, sizeof bound_);
  // The write comes back through OnPropertyChanged: the controls follow it.
  undo->Add(item);
  undo->End();
  inApply_ = false;
}

void CEditBase::ResetToDefault() {
  if (!property_) return;
  // The default fills only kFieldBytes, so the rest of the buffer is cleared of the previous
  // value.
  std::memset(current_, 0, sizeof current_);
  std::memcpy(current_, property_->Definition().defaultValue, QBPropertyDefinition::kFieldBytes);
  ShowValue(current_);
  ApplyIfReady();
}

void CEditBase::NotifyListener() {
  if (listener_) listener_->OnEditorChanged(this);
}

// ready_ is off during the write, so a nested call made by the controls returns at once; the
// listener is told once, afterwards.
void CEditBase::ApplyIfReady() {
  if (!ready_) return;
  ready_ = false;
  Apply();
  ready_ = true;
  NotifyListener();
}

// B is read from the property and A from the controls, so call it before the write if B is to be
// the old value. ReadValue also overwrites current_. ready_ is restored to its earlier state, not
// simply set to true.
CEditBase::EditBaseUndoRedo* CEditBase::ItemFromControls() {
  auto* item = new EditBaseUndoRedo(property_);
  if (property_) property_->GetValue(item->b);
  const bool wasReady = ready_;
  ready_ = false;
  ReadValue(current_);
  ready_ = wasReady;
  std::memcpy(item->a, current_, sizeof current_);
  return item;
}

HRESULT CEditBase::BeginEdit() {
  if (!property_) return E_FAIL;
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  inApply_ = true;
  undo->Begin(kUndoEdit);
  undo->Add(ItemFromControls());
  inApply_ = false;
  return 0;
}

void CEditBase::EndEdit() {
  if (!property_) return;
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  inApply_ = true;
  undo->Add(ItemFromControls());
  undo->End();
  inApply_ = false;
}

// BeginEdit must run before the write: its item records the old value as B, which ApplyIfReady
// would replace.
void CEditBase::CommitEdit() {
  if (!property_) return;
  BeginEdit();
  ApplyIfReady();
  EndEdit();
}

// The limits are 64-bit because 4294967295, the top of the unsigned 32-bit type, does not fit an
// int32_t. For other types low and high are left untouched.
bool IntTypeRange(int32_t type, int64_t* low, int64_t* high) {
  switch (type) {
    case QBATOM_INT8: *low = -128, *high = 127; return true;
    case QBATOM_UINT8: *low = 0, *high = 255; return true;
    case QBATOM_INT16: *low = -32768, *high = 32767; return true;
    case QBATOM_UINT16: *low = 0, *high = 65535; return true;
    case QBATOM_INT32: *low = INT32_MIN, *high = INT32_MAX; return true;
    case QBATOM_UINT32: *low = 0, *high = UINT32_MAX; return true;
    default: return false;
  }
}

// Unsigned 32-bit values above INT32_MAX come out negative: 4294967295 reads as -1. SetIntValue
// stores the same four bytes again, so the round trip loses nothing.
int32_t CEditBase::GetIntValue(const uint8_t* value) const {
  switch (TypeCode()) {
    case QBATOM_INT8: return static_cast<int8_t>(value[0]);
    case QBATOM_UINT8: return value[0];
    case QBATOM_INT16: {
      int16_t v;
      std::memcpy(&v, value, 2);
      return v;
    }
    case QBATOM_UINT16: {
      uint16_t v;
      std::memcpy(&v, value, 2);
      return v;
    }
    case QBATOM_INT32:
    case QBATOM_UINT32: {
      int32_t v;
      std::memcpy(&v, value, 4);
      return v;
    }
    default: return 0;
  }
}

// Narrow types keep only the low bits, so 300 stored as an 8-bit value becomes 44; IntTypeRange
// gives the limits to apply beforehand.
void CEditBase::SetIntValue(uint8_t* value, int32_t v) const {
  switch (TypeCode()) {
    case QBATOM_INT8:
    case QBATOM_UINT8: value[0] = static_cast<uint8_t>(v); break;
    case QBATOM_INT16:
    case QBATOM_UINT16: {
      const uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(value, &w, 2);
      break;
    }
    case QBATOM_INT32:
    case QBATOM_UINT32: std::memcpy(value, &v, 4); break;
    default: break;
  }
}

}  // namespace authoring
