// CQBPropertySet: the in-memory implementation of IQBPropertySet.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "studio/core/RefCounted.h"
#include "studio/properties/PropertyEntry.h"
#include "studio/properties/PropertySet.h"

// The set's recursive lock, which also knows its owning thread (so a release
// by a thread that does not hold it is refused instead of undefined).
class PropertySetMutex {
 public:
  void lock() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool HeldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  uint32_t depth_ = 0;
};

namespace binaryform {
struct Block;
}

class CQBPropertySet final : public IQBPropertySet, public RefCounted {
 public:
  CQBPropertySet();

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }

  // IQBPropertySet
  HRESULT GetInfo(QBPropertySetInfo* info) override;
  HRESULT CopyFrom(IQBPropertySet* source, uint32_t flags) override;
  HRESULT Clear() override;
  HRESULT RemoveProp(QBAtom atom, uint32_t first, uint32_t last, bool remove) override;
  HRESULT SetReadOnly(QBAtom atom, bool readOnly) override;
  HRESULT HasEntries() override;
  HRESULT CheckSignature(const void* header) override;
  HRESULT LoadBinary(IStream* stream, uint32_t flags) override;
  HRESULT SaveBinary(IStream* stream) override;
  HRESULT SetProp(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length) override;
  HRESULT GetProp(int32_t* type, uint32_t index, QBAtom atom, void* buffer, uint32_t* length) override;
  HRESULT AssignReadOnlyProp(int32_t type, uint32_t index, QBAtom atom, void* buffer, uint32_t length) override;
  HRESULT AssignProp(int32_t type, uint32_t index, QBAtom atom, void* buffer, uint32_t length) override;
  HRESULT BeginEnum() override;
  HRESULT EndEnum() override;
  HRESULT GetPropAt(uint32_t position, int32_t* type, uint32_t index, QBAtom* atom, void* buffer,
                    uint32_t* length) override;
  HRESULT GetPropInfoAt(uint32_t position, uint32_t* slotCount, QBAtom* atom) override;
  HRESULT Compare(IQBPropertySet* other, int32_t* result) override;
  HRESULT Lock(bool lock) override;
  HRESULT AccessPropData(uint32_t flags, int32_t* type, uint32_t index, QBAtom atom, void** data,
                         uint32_t* length) override;
  HRESULT ReleasePropData(uint32_t index, QBAtom atom) override;
  HRESULT LockProperty(uint32_t flags, IQBPropertyLock** lock, int32_t* type, uint32_t index, QBAtom atom,
                       void** data, uint32_t* length) override;
  HRESULT CheckPropFree(uint32_t index, QBAtom atom) override;
  HRESULT AddNotification(QBPropertyNotification* listener, uint32_t cookie, QBAtom atom, uint32_t flags) override;
  HRESULT RemoveNotification(QBPropertyNotification* listener, QBAtom atom, uint32_t flags) override;
  HRESULT Notify(int32_t kind, QBAtom atom) override;

  // For the lock objects and the binary form.
  PropertySetMutex& Mutex() { return mutex_; }
  const std::vector<QBPropertyPtr>& Properties() const { return properties_; }
  bool IsReadOnly() const { return (flags_.load(std::memory_order_relaxed) & 1) != 0; }

 private:
  ~CQBPropertySet() override;

  // The listeners to call for a property, taken under the lock.
  struct Snapshot {
    QBRegistrationList list;
    bool incomplete = false;  // memory ran out while taking it
  };

  QBProperty* Find(QBAtom atom) const;
  // Where `atom` is or would go in properties_ (searched in the dense atoms_).
  size_t Position(QBAtom atom) const;
  bool At(size_t position, QBAtom atom) const { return position < atoms_.size() && atoms_[position] == atom; }
  void ErasePosition(size_t position);
  // Finds or creates (setting *created); null when memory runs out.
  QBProperty* FindOrCreate(QBAtom atom, bool* created = nullptr);
  // The entry a store at `index` writes (created when missing; the default
  // entry only when allowed).
  HRESULT EntryFor(QBProperty* property, uint32_t index, bool allowDefault, QBPropertyEntry** entry);
  // Removes a property that holds nothing at all (after a failed store).
  void DropIfEmpty(QBAtom atom);
  void TakeSnapshot(const QBProperty* property, Snapshot* snapshot) const;
  HRESULT Dispatch(int32_t kind, QBAtom atom, const Snapshot& snapshot);
  // Stores a value; `loading` writes through read-only properties (the
  // binary form restores what it saved).
  HRESULT StoreValue(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length, bool loading);
  // The entry a read of `index` sees (with the default-entry fallback), or the code.
  HRESULT ReadableEntry(const QBProperty* property, uint32_t index, const QBPropertyEntry** entry) const;
  HRESULT ReadEntry(const QBProperty* property, int32_t* type, uint32_t index, void* buffer, uint32_t* length,
                    IQBPropertySet** handedOut) const;
  HRESULT CompareLocked(CQBPropertySet* other, int32_t* result);
  HRESULT CheckFreeLocked(const QBProperty* property, uint32_t index) const;
  void SetPropertyCount() { propertyCount_.store(static_cast<uint32_t>(properties_.size()), std::memory_order_relaxed); }
  void DestroyProperty(QBPropertyPtr property, std::vector<IQBPropertySet*>* release);

  // Binary form (BinaryForm.cpp).
  HRESULT ApplyBlock(const binaryform::Block& block, uint32_t flags);

  PropertySetMutex mutex_;
  std::atomic<uint32_t> flags_{0};  // bit 0: read-only
  std::atomic<uint32_t> enumDepth_{0};
  std::atomic<uint32_t> propertyCount_{0};
  std::vector<QBPropertyPtr> properties_;  // ascending atom
  std::vector<QBAtom> atoms_;              // properties_[i]->atom, kept beside it for searching
  QBRegistrationList listeners_;
  std::atomic<uint32_t> listenerCount_{0};
  uint8_t signature_[16] = {};

  friend class CQBPropertyLock;
  friend struct PropertySetAccess;
};

// The implementation behind an interface pointer, or null when the object is
// not a CQBPropertySet.
CQBPropertySet* AsPropertySet(IQBPropertySet* set);

// Releases the references in `list` (after a lock has been given back).
void ReleaseAll(std::vector<IQBPropertySet*>& list);
