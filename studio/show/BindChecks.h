// Binding typed members over stored sets: a stored value of another type or
// length counts as absent.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "studio/properties/Notification.h"
#include "studio/properties/PropertySet.h"

namespace showbind {

// Empties the entry when its value is not of `type` (and, with a non-zero
// `length`, that length; wide text needs an even length), so that binding
// writes the member's own value.
inline void DropMismatched(IQBPropertySet* set, QBAtom atom, uint32_t index, int32_t type, uint32_t length) {
  int32_t stored = 0;
  uint32_t size = 0;
  if (set->GetProp(&stored, index, atom, nullptr, &size)) return;
  bool ok = stored == type;
  if (ok && length) ok = size == length;
  if (ok && type == QBATOM_WCSTRING) ok = size % 2 == 0;
  if (!ok) set->RemoveProp(atom, index, index, false);
}

template <typename M>
void BindChecked(M& member, IQBPropertySet* set, int32_t type, uint32_t length) {
  DropMismatched(set, member.GetKey(), member.GetIndex(), type, length);
  member.Bind(set, true);
}

// The 32-bit integer of an entry, when it holds exactly 4 bytes.
inline bool ReadInt32(IQBPropertySet* set, QBAtom atom, uint32_t index, int32_t* out) {
  if (!set) return false;
  int32_t type = 0;
  int32_t value = 0;
  uint32_t length = 0;
  if (set->GetProp(&type, index, atom, nullptr, &length) || length != 4) return false;
  length = 4;
  if (set->GetProp(&type, index, atom, &value, &length) || length != 4) return false;
  *out = value;
  return true;
}

// The wide text of an entry (trailing NULs dropped), when it holds wide text.
inline bool ReadWide(IQBPropertySet* set, QBAtom atom, std::u16string* out) {
  if (!set) return false;
  int32_t type = 0;
  uint32_t length = 0;
  if (set->GetProp(&type, 0, atom, nullptr, &length) != 0 || type != QBATOM_WCSTRING || length % 2 != 0) return false;
  std::u16string text(length / 2, u'\0');
  if (length && set->GetProp(&type, 0, atom, text.data(), &length) != 0) return false;
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  *out = text;
  return true;
}

// The float32 of an entry, when it holds one.
inline bool ReadFloat(IQBPropertySet* set, QBAtom atom, uint32_t index, float* out) {
  if (!set) return false;
  int32_t type = 0;
  float value = 0;
  uint32_t length = 0;
  if (set->GetProp(&type, index, atom, nullptr, &length) || length != 4 || type != QBATOM_FLOAT32) return false;
  length = 4;
  if (set->GetProp(&type, index, atom, &value, &length)) return false;
  *out = value;
  return true;
}

// A stored integer becomes the float32 of its value; another type or length counts as absent.
template <typename M>
void BindFloatKey(M& member, IQBPropertySet* set) {
  const QBAtom atom = member.GetKey();
  int32_t type = 0;
  uint32_t length = 0;
  if (set->GetProp(&type, 0, atom, nullptr, &length) == 0 && type != QBATOM_FLOAT32) {
    int32_t value = 0;
    const bool integer = (type == QBATOM_INT32 || type == QBATOM_UINT32 || type == QBATOM_INTEGER) &&
                         showbind::ReadInt32(set, atom, 0, &value);
    set->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
    if (integer) {
      const float converted = static_cast<float>(value);
      set->SetProp(QBATOM_FLOAT32, 0, atom, &converted, 4);
    }
  }
  BindChecked(member, set, QBATOM_FLOAT32, 4);
}

// An older boolean key: a 1-byte value is a boolean byte, any other length a
// 32-bit value meaning true when it is the atom TRUE.
inline bool TakeLegacyFlag(IQBPropertySet* set, QBAtom atom, int32_t* out) {
  int32_t type = 0;
  uint32_t length = 0;
  if (set->GetProp(&type, 0, atom, nullptr, &length)) return false;
  uint8_t bytes[4] = {};
  uint32_t read = length == 1 ? 1 : 4;
  if (set->GetProp(&type, 0, atom, bytes, &read)) read = 0;
  if (length == 1) {
    *out = read == 1 && bytes[0] != 0;
  } else {
    int32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    *out = read == 4 && value == QBATOM_TRUE;
  }
  set->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
  return true;
}

// Starts or stops listening to every property of `set`; `listening` keeps the state.
inline void ListenToSet(IQBPropertySet* set, QBPropertyNotification* listener, bool on, bool* listening) {
  if (!set || on == *listening) return;
  if (on) {
    *listening = set->AddNotification(listener, 0, 0, 0) == 0;
  } else {
    set->RemoveNotification(listener, 0, 0);
    *listening = false;
  }
}

}  // namespace showbind
