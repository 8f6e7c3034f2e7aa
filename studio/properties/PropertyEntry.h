// The records inside a property set: entries, properties and listener
// registrations. Used by the set, its lock objects and its binary form.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "studio/properties/Atom.h"
#include "studio/properties/Notification.h"

struct IQBPropertySet;
class CQBPropertyLock;

// One registration of a listener. Lists hold it by shared pointer so a
// dispatch can walk a snapshot while other threads add or remove; a removed
// registration is marked and no longer called.
struct QBListenerRegistration {
  QBPropertyNotification* listener;
  uint32_t cookie;
  IQBPropertySet* owner;  // the set whose reference the registration holds
  std::atomic<bool> removed{false};
};
using QBRegistrationPtr = std::shared_ptr<QBListenerRegistration>;
using QBRegistrationList = std::vector<QBRegistrationPtr>;

// One typed value. Up to 16 bytes live inline, longer values in a heap block
// of a multiple of 16 bytes; a negative length is a caller-bound buffer of
// -length bytes.
struct QBPropertyEntry {
  static constexpr int32_t kInline = 16;

  uint32_t type = 0;  // 0: empty
  uint32_t pins = 0;
  int32_t length = 0;
  union {
    alignas(8) uint8_t bytes[kInline];
    struct {
      uint32_t capacity;
      uint8_t* data;
    } block;
    uint8_t* bound;
  } value = {};

  QBPropertyEntry() = default;
  QBPropertyEntry(const QBPropertyEntry&) = delete;
  QBPropertyEntry& operator=(const QBPropertyEntry&) = delete;
  ~QBPropertyEntry() { FreeBlock(); }

  bool IsBound() const { return length < 0; }
  bool HasBlock() const { return length > kInline; }
  uint32_t Size() const { return length < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(length)) : static_cast<uint32_t>(length); }
  uint8_t* Data() { return length < 0 ? value.bound : (length > kInline ? value.block.data : value.bytes); }
  const uint8_t* Data() const { return length < 0 ? value.bound : (length > kInline ? value.block.data : value.bytes); }

  // The child set held by a PROPERTYSET value of pointer size, or null.
  IQBPropertySet* Child() const {
    if (type != QBATOM_PROPERTYSET || Size() != sizeof(void*)) return nullptr;
    IQBPropertySet* child;
    std::memcpy(&child, Data(), sizeof(child));
    return child;
  }
  bool HoldsChildSlot() const { return type == QBATOM_PROPERTYSET && Size() == sizeof(void*); }

  void FreeBlock() {
    if (length > kInline) delete[] value.block.data;
    if (length > kInline || length < 0) {
      length = 0;
      std::memset(value.bytes, 0, sizeof(value.bytes));
    }
  }
};
using QBEntryPtr = std::unique_ptr<QBPropertyEntry>;

// One property: its entry slots (null for entries that do not exist), the
// default entry, flags, listeners and lock object.
struct QBProperty {
  QBAtom atom = 0;
  uint32_t flags = 0;  // bit 0: read-only
  QBRegistrationList listeners;
  std::vector<QBEntryPtr> entries;
  QBEntryPtr defaultEntry;
  CQBPropertyLock* lock = nullptr;

  bool ReadOnly() const { return (flags & 1) != 0; }
};
using QBPropertyPtr = std::unique_ptr<QBProperty>;
