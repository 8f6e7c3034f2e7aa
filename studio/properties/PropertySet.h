// The property set: named properties (atoms), each a sparse row of typed
// entries by index; child sets held by reference; a recursive lock;
// enumeration; change listeners; pins and property locks; the binary form.
#pragma once

#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"
#include "studio/properties/Atom.h"
#include "studio/properties/Notification.h"
#include "studio/properties/PropertySetResults.h"

struct IQBPropertyLock;

// {7DEA8745-598C-4DCF-BD94-E18B5D2AE8F7}
inline constexpr IID IID_IQBPropertySet = {0x7DEA8745, 0x598C, 0x4DCF, {0xBD, 0x94, 0xE1, 0x8B, 0x5D, 0x2A, 0xE8, 0xF7}};
// {5EE9F454-B1B5-440B-91AC-9ACE91DC4790}
inline constexpr CLSID CLSID_CQBPropertySet = {0x5EE9F454, 0xB1B5, 0x440B, {0x91, 0xAC, 0x9A, 0xCE, 0x91, 0xDC, 0x47, 0x90}};

// Index of the default entry: the value reads of an index without a value get.
constexpr uint32_t QBPS_DEFAULT_INDEX = 0xFFFFFFFFu;
// Entry slots a property may hold; higher indexes fail with QBPS_E_BEYOND_END.
constexpr uint32_t QBPS_MAX_SLOTS = 1000000;

struct QBPropertySetInfo {
  uint32_t flags;          // QBPSINFO_*
  uint32_t propertyCount;
  uint32_t state;          // QBPSSTATE_*
};
constexpr uint32_t QBPSINFO_HAS_PROPERTIES = 1;  // count is valid
constexpr uint32_t QBPSINFO_HAS_STATE = 2;       // state is not 0
constexpr uint32_t QBPSSTATE_READONLY = 1;
constexpr uint32_t QBPSSTATE_ENUMERATING = 2;
constexpr uint32_t QBPSSTATE_HAS_LISTENERS = 4;

// CopyFrom flags.
constexpr uint32_t QBPS_COPY_OVERWRITE = 1;
constexpr uint32_t QBPS_COPY_CLEAR = 2;
constexpr uint32_t QBPS_COPY_DEEP = 4;

// LoadBinary flags.
constexpr uint32_t QBPS_LOAD_NAMES_ONLY = 1;      // names and read-only bits, no entries
constexpr uint32_t QBPS_LOAD_SIGNATURE_READ = 2;  // the 16 signature bytes were consumed
constexpr uint32_t QBPS_LOAD_CLEAR = 4;           // clear first, then as QBPS_LOAD_ALL
constexpr uint32_t QBPS_LOAD_ALL = 8;             // also properties that already have values
constexpr uint32_t QBPS_LOAD_CHILDREN = 16;       // read child sets

// AccessPropData and LockProperty flags.
constexpr uint32_t QBPS_ACCESS_WRITE = 2;   // AccessPropData: write access
constexpr uint32_t QBPS_LOCK_EXCLUSIVE = 2;  // LockProperty: exclusive, else shared
constexpr uint32_t QBPS_LOCK_NOWAIT = 4;     // LockProperty: fail with QBPS_E_BUSY instead of waiting

// Every operation returns 0 or a failure code unless stated.
struct IQBPropertySet : IUnknown {
  virtual HRESULT GetInfo(QBPropertySetInfo* info) = 0;
  virtual HRESULT CopyFrom(IQBPropertySet* source, uint32_t flags) = 0;
  // Removes every entry value; properties, their flags, listeners, locks and
  // default entries stay.
  virtual HRESULT Clear() = 0;
  // Entries first..last (last QBPS_DEFAULT_INDEX: to the end); with `remove`
  // later entries move down and an emptied property is removed, without it the
  // entries lose their values in place.
  virtual HRESULT RemoveProp(QBAtom atom, uint32_t first, uint32_t last, bool remove) = 0;
  // Atom 0: the whole set.
  virtual HRESULT SetReadOnly(QBAtom atom, bool readOnly) = 0;
  // 1 when any property has an entry slot, else 0.
  virtual HRESULT HasEntries() = 0;
  virtual HRESULT CheckSignature(const void* header) = 0;
  virtual HRESULT LoadBinary(IStream* stream, uint32_t flags) = 0;
  virtual HRESULT SaveBinary(IStream* stream) = 0;
  // Stores a copy of the value. A child set (PROPERTYSET, sizeof(void*)
  // bytes holding an IQBPropertySet*) gets a reference.
  virtual HRESULT SetProp(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length) = 0;
  // With a null type: the number of entry slots as 4 bytes (*length >= 4).
  // With a null buffer: the value's length. Otherwise copies at most *length
  // bytes (a longer value is cut) and sets *length to the bytes copied; a
  // child set comes with a reference the caller releases.
  virtual HRESULT GetProp(int32_t* type, uint32_t index, QBAtom atom, void* buffer, uint32_t* length) = 0;
  virtual HRESULT AssignReadOnlyProp(int32_t type, uint32_t index, QBAtom atom, void* buffer, uint32_t length) = 0;
  // Binds the entry to the caller's buffer: reads and writes go to it.
  virtual HRESULT AssignProp(int32_t type, uint32_t index, QBAtom atom, void* buffer, uint32_t length) = 0;
  virtual HRESULT BeginEnum() = 0;
  virtual HRESULT EndEnum() = 0;
  // The entry `index` of the property at `position` (ascending atom order).
  virtual HRESULT GetPropAt(uint32_t position, int32_t* type, uint32_t index, QBAtom* atom, void* buffer,
                            uint32_t* length) = 0;
  virtual HRESULT GetPropInfoAt(uint32_t position, uint32_t* slotCount, QBAtom* atom) = 0;
  // *result: 0 equal, -1 this set is smaller, 1 greater.
  virtual HRESULT Compare(IQBPropertySet* other, int32_t* result) = 0;
  // true takes the set's lock (waiting), false gives it back; always 0.
  virtual HRESULT Lock(bool lock) = 0;
  // Pins an entry and hands out the address of its bytes.
  virtual HRESULT AccessPropData(uint32_t flags, int32_t* type, uint32_t index, QBAtom atom, void** data,
                                 uint32_t* length) = 0;
  virtual HRESULT ReleasePropData(uint32_t index, QBAtom atom) = 0;
  // Takes the property's lock. `lock` (may be null) receives the lock object;
  // the hold is given back by its Release. With an index other than
  // QBPS_DEFAULT_INDEX the entry's type, address and length are filled in.
  virtual HRESULT LockProperty(uint32_t flags, IQBPropertyLock** lock, int32_t* type, uint32_t index, QBAtom atom,
                               void** data, uint32_t* length) = 0;
  // 0 when the property (atom 0: every property) is neither locked nor pinned
  // at that index (QBPS_DEFAULT_INDEX: any index).
  virtual HRESULT CheckPropFree(uint32_t index, QBAtom atom) = 0;
  // Atom above 0: that property; atom 0: the whole set, or with
  // QBNOTIFY_FLAG_GLOBAL every set of the process.
  virtual HRESULT AddNotification(QBPropertyNotification* listener, uint32_t cookie, QBAtom atom, uint32_t flags) = 0;
  // Removes the first registration of the listener from the same list.
  virtual HRESULT RemoveNotification(QBPropertyNotification* listener, QBAtom atom, uint32_t flags) = 0;
  virtual HRESULT Notify(int32_t kind, QBAtom atom) = 0;

 protected:
  ~IQBPropertySet() = default;
};

// Operation numbers of IQBPropertySet.
enum IQBPropertySetOperation : int32_t {
  kPsQueryInterface, kPsAddRef, kPsRelease, kPsGetInfo, kPsCopyFrom, kPsClear, kPsRemoveProp, kPsSetReadOnly,
  kPsHasEntries, kPsCheckSignature, kPsLoadBinary, kPsSaveBinary, kPsSetProp, kPsGetProp, kPsAssignReadOnlyProp,
  kPsAssignProp, kPsBeginEnum, kPsEndEnum, kPsGetPropAt, kPsGetPropInfoAt, kPsCompare, kPsLock, kPsAccessPropData,
  kPsReleasePropData, kPsLockProperty, kPsCheckPropFree, kPsAddNotification, kPsRemoveNotification, kPsNotify,
};

// A new, empty CQBPropertySet with one reference.
HRESULT CreatePropertySet(IQBPropertySet** out);

// A new set whose entries are bound in place to the fields of `structure`
// (a record of the registered structure type `structTypeId`); the caller
// keeps the record alive while the set lives.
HRESULT PropertySetFromStruct(const void* structure, int32_t structTypeId, IQBPropertySet** out);
