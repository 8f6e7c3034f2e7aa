// Change listeners of property sets.
#pragma once

#include "platform/win32/Types.h"
#include "studio/properties/Atom.h"

struct IQBPropertySet;

// Kinds of notification, as `Notify` takes them.
enum QBNotificationKind : int32_t {
  QBNOTIFY_ADDED = 1,
  QBNOTIFY_REBOUND = 2,
  QBNOTIFY_READ = 3,
  QBNOTIFY_CHANGED = 4,
  QBNOTIFY_REMOVED = 5,
};

// Flag of AddNotification/RemoveNotification with atom 0: the process-wide
// list (every set of the process) instead of the set's own.
constexpr uint32_t QBNOTIFY_FLAG_GLOBAL = 1;

// Listener base. Each callback gets the set, the property's atom and the
// cookie given at registration, runs on the thread that made the change after
// the set's lock was released, and returns 0 to let the dispatch go on; a
// nonzero result stops it and becomes the operation's result (for reads, the
// read fails).
class QBPropertyNotification {
 public:
  // An entry received a value while it was empty.
  virtual HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) { return 0; }
  // An entry bound to a caller's buffer was bound to another buffer, length or type.
  virtual HRESULT OnPropertyRebound(IQBPropertySet* set, QBAtom atom, uint32_t cookie) { return 0; }
  // A value was read.
  virtual HRESULT OnPropertyRead(IQBPropertySet* set, QBAtom atom, uint32_t cookie) { return 0; }
  // A value was stored.
  virtual HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) { return 0; }
  // Entries of the property were removed or cleared.
  virtual HRESULT OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) { return 0; }
  virtual ~QBPropertyNotification() = default;
};
