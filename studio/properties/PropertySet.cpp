/*
 * Stores properties in two parallel arrays sorted by atom, properties_ and atoms_, where each
 * property has a row of entries and may have a default entry, listeners and a lock. Reads and
 * writes of values work under mutex_, take a snapshot there, and call Dispatch once the scope has
 * given the mutex back; its result becomes the caller's. Entries own a reference to a child set
 * they hold. References that fall due are set aside under the mutex and released after it, since a
 * last release can run a whole child set's destructor.
 */
#include <algorithm>
#include <new>

#include "platform/win32/ResultCodes.h"
#include "studio/properties/CQBPropertyLock.h"
#include "studio/properties/CQBPropertySet.h"
#include "studio/properties/ErrorReport.h"

namespace {

// CheckSignature compares all 16 bytes, so the trailing spaces count.
constexpr uint8_t kSignature[16] = {'Q', 'B', 'P', 'R', 'O', 'P', 'S', 'T', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The buffer needs QBATOM_NAME_BUFFER bytes. It is emptied first, so the text is valid even if no
// name gets written.
const char* AtomText(QBAtom atom, char* buffer) {
  buffer[0] = 0;
  NameFromAtom(atom, buffer);
  return buffer;
}

// Holds the set's lock for a scope; Unlock gives it back early.
class Held {
 public:
  explicit Held(PropertySetMutex& m) : m_(m) { m_.lock(); }
  ~Held() {
    if (held_) m_.unlock();
  }
  void Unlock() {
    if (held_) {
      held_ = false;
      m_.unlock();
    }
  }

 private:
  PropertySetMutex& m_;
  bool held_ = true;
};

// Queues a reference to give back once the lock is released (at once when the
// queue cannot grow).
void Defer(std::vector<IQBPropertySet*>* release, IQBPropertySet* set) {
  try {
    release->push_back(set);
  } catch (const std::bad_alloc&) {
    set->Release();
  }
}

// Resets an entry in place: value and child reference dropped, type, pins and
// length 0. The child (if any) is appended to `release`.
void ResetEntry(QBPropertyEntry* entry, std::vector<IQBPropertySet*>* release) {
  // The child has to be read first: Child depends on the type and value that the next lines clear.
  if (IQBPropertySet* child = entry->Child()) Defer(release, child);
  entry->FreeBlock();
  entry->type = 0;
  entry->pins = 0;
  entry->length = 0;
}

// Leaves the entry as it is, so the caller must destroy it afterwards, or the same reference would
// be given back twice. Null slots are allowed.
void CollectChild(const QBEntryPtr& entry, std::vector<IQBPropertySet*>* release) {
  if (entry) {
    if (IQBPropertySet* child = entry->Child()) Defer(release, child);
  }
}

}  // namespace

// Clearing the list lets a caller fill it again, as RemoveProp does for its second pass.
void ReleaseAll(std::vector<IQBPropertySet*>& list) {
  for (IQBPropertySet* s : list) s->Release();
  list.clear();
}

// Gives null for a null pointer and for a set of another implementation.
CQBPropertySet* AsPropertySet(IQBPropertySet* set) { return dynamic_cast<CQBPropertySet*>(set); }

HRESULT CreatePropertySet(IQBPropertySet** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CQBPropertySet;
  return *out ? S_OK : E_OUTOFMEMORY;
}

CQBPropertySet::CQBPropertySet() = default;

CQBPropertySet::~CQBPropertySet() {
  std::vector<IQBPropertySet*> release;
  // Each property leaves both arrays before it is destroyed, so they stay in step throughout. The
  // children are released only when the arrays are empty.
  while (!properties_.empty()) {
    QBPropertyPtr last = std::move(properties_.back());
    properties_.pop_back();
    atoms_.pop_back();
    DestroyProperty(std::move(last), &release);
  }
  ReleaseAll(release);
}

void CQBPropertySet::DestroyProperty(QBPropertyPtr property, std::vector<IQBPropertySet*>* release) {
  for (const QBEntryPtr& e : property->entries) CollectChild(e, release);
  CollectChild(property->defaultEntry, release);
  for (const QBRegistrationPtr& r : property->listeners) {
    // The exchange lets exactly one party see false, so the owner's reference is given back once
    // even if the registration is being removed elsewhere.
    if (!r->removed.exchange(true) && r->owner) Defer(release, r->owner);
  }
  if (CQBPropertyLock* lock = property->lock) {
    property->lock = nullptr;
    // Detaching must come first: Release keeps the lock object alive for as long as it still
    // points to a property.
    lock->DetachProperty();
    lock->Release();
  }
}

HRESULT CQBPropertySet::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IQBPropertySet) {
    AddRef();
    *object = static_cast<IQBPropertySet*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Gives the slot where the atom is or would be inserted: with atoms 3, 7 and 9, atom 7 gives 1, 8
// gives 2 and 10 gives 3. Callers therefore test At before using the slot.
size_t CQBPropertySet::Position(QBAtom atom) const {
  return static_cast<size_t>(std::lower_bound(atoms_.begin(), atoms_.end(), atom) - atoms_.begin());
}

// Both arrays must lose the same slot, or later lookups would pair atoms with the wrong
// properties.
void CQBPropertySet::ErasePosition(size_t position) {
  properties_.erase(properties_.begin() + static_cast<std::ptrdiff_t>(position));
  atoms_.erase(atoms_.begin() + static_cast<std::ptrdiff_t>(position));
  SetPropertyCount();
}

QBProperty* CQBPropertySet::Find(QBAtom atom) const {
  size_t at = Position(atom);
  return At(at, atom) ? properties_[at].get() : nullptr;
}

// Call with mutex_ held. The returned pointer survives later inserts, since the array moves only
// the owning pointers, but not the removal of the property. Null means out of memory.
QBProperty* CQBPropertySet::FindOrCreate(QBAtom atom, bool* created) {
  size_t at = Position(atom);
  if (At(at, atom)) return properties_[at].get();
  if (created) *created = true;
  try {
    auto property = std::make_unique<QBProperty>();
    property->atom = atom;
    QBProperty* raw = property.get();
    // With room reserved in both, the inserts below cannot fail.
    if (properties_.size() == properties_.capacity()) properties_.reserve(std::max<size_t>(8, 2 * properties_.size()));
    // Capacity starts at 8 and doubles, so a full array of 8 grows to 16. If the second insert
    // could throw, properties_ would be one longer than atoms_.
    if (atoms_.size() == atoms_.capacity()) atoms_.reserve(std::max<size_t>(8, 2 * atoms_.size()));
    properties_.insert(properties_.begin() + static_cast<std::ptrdiff_t>(at), std::move(property));
    atoms_.insert(atoms_.begin() + static_cast<std::ptrdiff_t>(at), atom);
    SetPropertyCount();
    return raw;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Undoes a FindOrCreate whose store then failed. A property that still has a default entry,
// listeners, a lock or flags stays, because dropping it would lose that state.
void CQBPropertySet::DropIfEmpty(QBAtom atom) {
  size_t at = Position(atom);
  if (!At(at, atom)) return;
  const QBProperty& p = *properties_[at];
  if (!p.entries.empty() || p.defaultEntry || !p.listeners.empty() || p.lock || p.flags) return;
  ErasePosition(at);
}

HRESULT CQBPropertySet::GetInfo(QBPropertySetInfo* info) {
  if (!info) return QBPS_E_INVALIDARG;
  // Read without mutex_, so the count and the state bits may come from slightly different moments.
  uint32_t count = propertyCount_.load(std::memory_order_relaxed);
  uint32_t state = 0;
  if (IsReadOnly()) state |= QBPSSTATE_READONLY;
  if (enumDepth_.load(std::memory_order_relaxed)) state |= QBPSSTATE_ENUMERATING;
  if (listenerCount_.load(std::memory_order_relaxed)) state |= QBPSSTATE_HAS_LISTENERS;
  info->flags = (count ? QBPSINFO_HAS_PROPERTIES : 0) | (state ? QBPSINFO_HAS_STATE : 0);
  info->propertyCount = count;
  info->state = state;
  return 0;
}

// Finds or makes the entry to write. A slot inside the row may be null and is filled on demand; an
// index past the end grows the row, so index 5 in a row of 2 gives 6 slots, with 2 to 4 left null.
HRESULT CQBPropertySet::EntryFor(QBProperty* property, uint32_t index, bool allowDefault, QBPropertyEntry** entry) {
  try {
    if (index < property->entries.size()) {
      QBEntryPtr& slot = property->entries[index];
      if (!slot) slot = std::make_unique<QBPropertyEntry>();
      *entry = slot.get();
    } else if (index == QBPS_DEFAULT_INDEX && allowDefault) {
      if (!property->defaultEntry) property->defaultEntry = std::make_unique<QBPropertyEntry>();
      *entry = property->defaultEntry.get();
    } else if (index >= QBPS_MAX_SLOTS) {
      return QBPS_E_BEYOND_END;
    } else {
      // Allocated before the resize, so running out of memory leaves the row at its old length.
      auto fresh = std::make_unique<QBPropertyEntry>();
      property->entries.resize(static_cast<size_t>(index) + 1);
      *entry = fresh.get();
      property->entries[index] = std::move(fresh);
    }
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  return 0;
}

HRESULT CQBPropertySet::SetProp(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length) {
  return StoreValue(type, index, atom, data, length, false);
}

HRESULT CQBPropertySet::StoreValue(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length,
                                   bool loading) {
  if (!data) length = 0;
  if (atom < 0) return QBPS_E_INVALIDARG;
  // The entry keeps its length as a signed 32-bit number whose negative values mark bound buffers,
  // so larger values cannot be represented.
  if (length > static_cast<uint32_t>(INT32_MAX)) return QBPS_E_OUTOFMEMORY;
  char name[QBATOM_NAME_BUFFER];
  // Loading skips both read-only checks, this one for the set and the later one for the property.
  if (!loading && IsReadOnly()) {
    return QB_ERROR_REPORT(QBPS_E_READONLY, "Trying to SetProp() the property \"%s\" in a read-only property set",
                           AtomText(atom, name));
  }
  Snapshot snapshot;
  IQBPropertySet* oldChild = nullptr;
  bool wasEmpty;
  {
    Held held(mutex_);
    bool created = false;
    QBProperty* property = FindOrCreate(atom, &created);
    if (!property) return QBPS_E_OUTOFMEMORY;
    // A failing store leaves no new, empty property behind.
    auto fail = [&](HRESULT code) {
      if (created) DropIfEmpty(atom);
      return code;
    };
    if (!loading && property->ReadOnly()) {
      return QB_ERROR_REPORT(QBPS_E_READONLY,
                             "Trying to SetProp() the property \"%s\" in the property set \"%s\" which is a read-only "
                             "property",
                             AtomText(atom, name), "");
    }
    // A lock that is only waited for also counts as not free here.
    if (property->lock && property->lock->State() != QBLOCK_FREE) return QBPS_E_LOCKED;

    QBPropertyEntry* entry = nullptr;
    if (HRESULT hr = EntryFor(property, index, true, &entry)) return fail(hr);

    // A pinned entry can be overwritten only by a value of the same type and size.
    if (entry->pins && (length != entry->Size() || static_cast<uint32_t>(type) != entry->type)) return QBPS_E_LOCKED;
    // Noted before the value is overwritten. Its reference is dropped only after the new child has
    // gained one, so storing the same child again cannot free it.
    oldChild = entry->Child();
    wasEmpty = entry->type == 0;

    // A bound entry is written straight into the caller's buffer. It keeps its size: 4 bytes
    // stored into a 10-byte buffer leave the other 6 as they were.
    if (entry->IsBound()) {
      if (length > entry->Size()) return QBPS_E_BUFFER_TOO_SMALL;
      if (static_cast<uint32_t>(type) != entry->type) return QBPS_E_TYPE_MISMATCH;
      if (length) std::memmove(entry->value.bound, data, length);
    } else if (length > static_cast<uint32_t>(QBPropertyEntry::kInline)) {
      // Rounds up to a multiple of 16, so 17 gives 32 and 32 stays 32. The slack lets a slightly
      // longer value reuse the block.
      uint32_t capacity = (length + 15u) & ~15u;
      if (entry->HasBlock() && entry->value.block.capacity >= length) {
        std::memmove(entry->value.block.data, data, length);
      } else {
        auto* block = new (std::nothrow) uint8_t[capacity];
        if (!block) return fail(QBPS_E_OUTOFMEMORY);
        // Copied before the old block is freed, because data may point into it. A failed
        // allocation above leaves the old value untouched.
        std::memcpy(block, data, length);
        entry->FreeBlock();
        entry->value.block.capacity = capacity;
        entry->value.block.data = block;
      }
      entry->length = static_cast<int32_t>(length);
    } else {
      // The detour through a local copy is needed because data may point into the storage that
      // FreeBlock gives up.
      uint8_t bytes[QBPropertyEntry::kInline];
      if (length) std::memcpy(bytes, data, length);
      entry->FreeBlock();
      if (length) std::memcpy(entry->value.bytes, bytes, length);
      entry->length = static_cast<int32_t>(length);
    }
    // Set before Child is asked again, so that it judges the new value by its new type.
    entry->type = static_cast<uint32_t>(type);
    if (IQBPropertySet* child = entry->Child()) child->AddRef();
    TakeSnapshot(property, &snapshot);
  }
  if (oldChild) oldChild->Release();
  // A nonzero result from the first notification ends the call before QBNOTIFY_CHANGED is sent,
  // but the value stays stored.
  if (wasEmpty) {
    if (HRESULT hr = Dispatch(QBNOTIFY_ADDED, atom, snapshot)) return hr;
  }
  return Dispatch(QBNOTIFY_CHANGED, atom, snapshot);
}

// An empty slot falls back to the default entry. Without one, the code tells the cases apart: in a
// row of 2, an empty index 1 gives QBPS_E_NO_VALUE and index 5 gives QBPS_E_BEYOND_END.
HRESULT CQBPropertySet::ReadableEntry(const QBProperty* property, uint32_t index,
                                      const QBPropertyEntry** entry) const {
  const QBPropertyEntry* e = nullptr;
  HRESULT missing;
  if (index < property->entries.size()) {
    e = property->entries[index].get();
    missing = QBPS_E_NO_VALUE;
  } else {
    missing = QBPS_E_BEYOND_END;
  }
  if (!e || e->type == 0) {
    e = property->defaultEntry.get();
    if (!e || e->type == 0) return missing;
  }
  *entry = e;
  return 0;
}

HRESULT CQBPropertySet::ReadEntry(const QBProperty* property, int32_t* type, uint32_t index, void* buffer,
                                  uint32_t* length, IQBPropertySet** handedOut) const {
  if (!length) return QBPS_E_INVALIDARG;
  // A null type asks for the number of slots instead of a value, and the index is ignored.
  if (!type) {
    if (*length < 4) return QBPS_E_INVALIDARG;
    *length = 4;
    if (buffer) {
      auto count = static_cast<uint32_t>(property->entries.size());
      std::memcpy(buffer, &count, 4);
    }
    return 0;
  }
  const QBPropertyEntry* entry;
  if (HRESULT hr = ReadableEntry(property, index, &entry)) return hr;
  *type = static_cast<int32_t>(entry->type);
  // A null buffer asks for type and size only, as the PropertyFile constructor does before it
  // allocates.
  if (!buffer) {
    *length = entry->Size();
    return 0;
  }
  // The child goes out with its own reference, which the caller must release. A buffer too small
  // for a pointer gets plain bytes below and no reference.
  if (entry->HoldsChildSlot() && *length >= sizeof(void*)) {
    IQBPropertySet* child = entry->Child();
    if (child) child->AddRef();
    std::memcpy(buffer, &child, sizeof(child));
    *length = sizeof(void*);
    *handedOut = child;
    return 0;
  }
  // A short buffer is not an error: 4 bytes of room for a 10-byte value copies 4 and reports 4.
  uint32_t n = std::min(*length, entry->Size());
  if (n) std::memcpy(buffer, entry->Data(), n);
  *length = n;
  return 0;
}

HRESULT CQBPropertySet::GetProp(int32_t* type, uint32_t index, QBAtom atom, void* buffer, uint32_t* length) {
  Snapshot snapshot;
  IQBPropertySet* handedOut = nullptr;
  {
    Held held(mutex_);
    QBProperty* property = Find(atom);
    if (!property) return QBPS_E_NO_PROPERTY;
    // Shared holds do not stop reads, only an exclusive one does, and that includes reads by the
    // thread that holds it.
    if (property->lock && property->lock->State() == QBLOCK_EXCLUSIVE) return QBPS_E_LOCKED;
    if (HRESULT hr = ReadEntry(property, type, index, buffer, length, &handedOut)) return hr;
    TakeSnapshot(property, &snapshot);
  }
  HRESULT hr = Dispatch(QBNOTIFY_READ, atom, snapshot);
  // On a nonzero result the caller will not expect a reference, so it is taken back and the
  // pointer in the buffer is nulled.
  if (hr && handedOut) {
    handedOut->Release();
    IQBPropertySet* none = nullptr;
    std::memcpy(buffer, &none, sizeof(none));
  }
  return hr;
}

// Binds the entry to the caller's buffer instead of copying, so the buffer must outlive the
// binding. A zero length binds nothing and leaves an empty value of the given type.
HRESULT CQBPropertySet::AssignProp(int32_t type, uint32_t index, QBAtom atom, void* buffer, uint32_t length) {
  if (atom < 0 || (!buffer && length) || length > static_cast<uint32_t>(INT32_MAX)) return QBPS_E_INVALIDARG;
  char name[QBATOM_NAME_BUFFER];
  if (IsReadOnly()) {
    return QB_ERROR_REPORT(QBPS_E_READONLY, "Trying to AssignProp() the property \"%s\" in a read-only property set",
                           AtomText(atom, name));
  }
  Snapshot snapshot;
  IQBPropertySet* oldChild = nullptr;
  bool hadType;
  bool rebound;
  {
    Held held(mutex_);
    bool created = false;
    QBProperty* property = FindOrCreate(atom, &created);
    if (!property) return QBPS_E_OUTOFMEMORY;
    auto fail = [&](HRESULT code) {
      if (created) DropIfEmpty(atom);
      return code;
    };
    if (property->ReadOnly()) {
      return QB_ERROR_REPORT(QBPS_E_READONLY, "Trying to AssignProp() the property \"%s\" which is a read-only property",
                             AtomText(atom, name));
    }
    if (property->lock && property->lock->State() != QBLOCK_FREE) return QBPS_E_LOCKED;
    QBPropertyEntry* entry = nullptr;
    if (HRESULT hr = EntryFor(property, index, false, &entry)) return fail(hr);
    // Stricter than StoreValue: a pinned entry is refused even for the same type and size, since
    // its storage would move.
    if (entry->pins) return QBPS_E_LOCKED;
    oldChild = entry->Child();
    hadType = entry->type != 0;
    // Worked out before the entry changes. Only an entry that was already bound counts, and only
    // if its buffer, size or type differs; binding the same buffer again sends just
    // QBNOTIFY_CHANGED.
    rebound = hadType && entry->IsBound() &&
              (entry->value.bound != buffer || entry->Size() != length || entry->type != static_cast<uint32_t>(type));
    entry->FreeBlock();
    entry->type = static_cast<uint32_t>(type);
    if (length) {
      entry->value.bound = static_cast<uint8_t*>(buffer);
      // The sign marks the entry as bound: 12 bytes are stored as -12. The length check at the top
      // keeps the negation in range.
      entry->length = -static_cast<int32_t>(length);
    } else {
      entry->length = 0;
    }
    // A child pointer in the caller's buffer is held like a stored one.
    if (IQBPropertySet* child = entry->Child()) child->AddRef();
    TakeSnapshot(property, &snapshot);
  }
  if (oldChild) oldChild->Release();
  if (!hadType) {
    if (HRESULT hr = Dispatch(QBNOTIFY_ADDED, atom, snapshot)) return hr;
  } else if (rebound) {
    if (HRESULT hr = Dispatch(QBNOTIFY_REBOUND, atom, snapshot)) return hr;
  }
  return Dispatch(QBNOTIFY_CHANGED, atom, snapshot);
}

HRESULT CQBPropertySet::AssignReadOnlyProp(int32_t type, uint32_t index, QBAtom atom, void* buffer, uint32_t length) {
  HRESULT hr = AssignProp(type, index, atom, buffer, length);
  // The flag has to follow the assignment, because AssignProp refuses a read-only property. A
  // second call for the same atom therefore fails with QBPS_E_READONLY.
  SetReadOnly(atom, true);
  return hr;
}

HRESULT CQBPropertySet::SetReadOnly(QBAtom atom, bool readOnly) {
  if (atom < 0) return QBPS_E_INVALIDARG;
  Held held(mutex_);
  // Atom 0 stands for the set as a whole.
  if (atom == 0) {
    if (readOnly) {
      flags_.fetch_or(1u);
    } else {
      flags_.fetch_and(~1u);
    }
    return 0;
  }
  // May create a property without entries just to carry the flag.
  QBProperty* property = FindOrCreate(atom);
  if (!property) return QBPS_E_OUTOFMEMORY;
  property->flags = readOnly ? (property->flags | 1u) : (property->flags & ~1u);
  return 0;
}

// The range includes last. In a row of 5, first 1 and last 2 give end 3: with remove set, two
// slots go and the old slot 3 moves to 1; otherwise both are emptied in place and the row stays 5
// long.
HRESULT CQBPropertySet::RemoveProp(QBAtom atom, uint32_t first, uint32_t last, bool remove) {
  if (last < first) return QBPS_E_BAD_RANGE;
  Snapshot snapshot;
  std::vector<IQBPropertySet*> release;
  bool emptied;
  {
    Held held(mutex_);
    QBProperty* property = Find(atom);
    if (!property) return 0;
    if (property->lock && property->lock->State() != QBLOCK_FREE) return QBPS_E_LOCKED;
    auto& entries = property->entries;
    size_t n = entries.size();
    if (first < n) {
      // The last index QBPS_DEFAULT_INDEX reaches to the end of the row.
      size_t end = last == QBPS_DEFAULT_INDEX ? n : std::min<size_t>(n, static_cast<size_t>(last) + 1);
      // Checks the whole range before changing anything, so a pinned entry refuses the call
      // without leaving half of it done.
      for (size_t i = first; i < end; ++i) {
        if (entries[i] && entries[i]->pins) return QBPS_E_LOCKED;
      }
      if (remove) {
        for (size_t i = first; i < end; ++i) CollectChild(entries[i], &release);
        entries.erase(entries.begin() + first, entries.begin() + static_cast<std::ptrdiff_t>(end));
      } else {
        for (size_t i = end; i-- > first;) {
          if (entries[i]) ResetEntry(entries[i].get(), &release);
        }
      }
    }
    // Resetting keeps the slots, so only erasing them, or a row that had none, leads to the second
    // pass.
    emptied = entries.empty();
    TakeSnapshot(property, &snapshot);
  }
  ReleaseAll(release);
  HRESULT hr = Dispatch(QBNOTIFY_REMOVED, atom, snapshot);
  if (emptied) {
    QBPropertyPtr gone;
    {
      Held held(mutex_);
      size_t at = Position(atom);
      // The mutex was free during Dispatch, so entries may have been stored or the lock taken
      // since; both are checked again. If the property goes, its default entry and listeners go
      // with it.
      if (At(at, atom) && properties_[at]->entries.empty() &&
          !(properties_[at]->lock && properties_[at]->lock->State() != QBLOCK_FREE)) {
        gone = std::move(properties_[at]);
        ErasePosition(at);
        DestroyProperty(std::move(gone), &release);
      }
    }
    ReleaseAll(release);
  }
  return hr;
}

// Empties the rows but keeps the properties with their default entries, flags and listeners.
// Properties pinned or locked after the first check are skipped, and the result is still 0.
HRESULT CQBPropertySet::Clear() {
  if (HRESULT hr = CheckPropFree(0, 0)) return hr;
  std::vector<IQBPropertySet*> release;
  {
    Held held(mutex_);
    for (size_t i = properties_.size(); i-- > 0;) {
      QBProperty* property = properties_[i].get();
      // A pin taken since the check keeps its property's entries.
      bool pinned = false;
      for (const QBEntryPtr& e : property->entries) pinned = pinned || (e && e->pins);
      if (pinned || (property->lock && property->lock->State() != QBLOCK_FREE)) continue;
      for (const QBEntryPtr& e : property->entries) CollectChild(e, &release);
      property->entries.clear();
    }
  }
  ReleaseAll(release);
  return 0;
}

// Answers 1 or 0 rather than an error code. Entries that were reset in place still exist as
// objects and count.
HRESULT CQBPropertySet::HasEntries() {
  Held held(mutex_);
  for (const QBPropertyPtr& p : properties_) {
    for (const QBEntryPtr& e : p->entries) {
      if (e) return 1;
    }
  }
  return 0;
}

HRESULT CQBPropertySet::CheckSignature(const void* header) {
  if (!header) return QBPS_E_INVALIDARG;
  Held held(mutex_);
  // The header must supply sizeof(signature_) bytes. They are kept even when the comparison fails.
  std::memcpy(signature_, header, sizeof(signature_));
  return std::memcmp(signature_, kSignature, sizeof(kSignature)) == 0 ? 0 : QBPS_E_SIGNATURE;
}

HRESULT CQBPropertySet::BeginEnum() {
  // The mutex stays locked on return, so other threads cannot shift positions until EndEnum. Calls
  // made meanwhile lock it again, which relies on the mutex letting its owner do so.
  mutex_.lock();
  enumDepth_.fetch_add(1);
  return 0;
}

HRESULT CQBPropertySet::EndEnum() {
  // Only the thread that began the enumeration can end it, since the mutex belongs to that thread.
  if (!mutex_.HeldByCurrentThread() || enumDepth_.load() == 0) {
    return QB_ERROR_REPORT(QBPS_E_NO_ENUM, "Too many EndEnum() calls");
  }
  enumDepth_.fetch_sub(1);
  mutex_.unlock();
  return 0;
}

// Works like GetProp, but by position in atom order. Inserting or removing a property shifts the
// positions, so a loop over them belongs between BeginEnum and EndEnum.
HRESULT CQBPropertySet::GetPropAt(uint32_t position, int32_t* type, uint32_t index, QBAtom* atom, void* buffer,
                                  uint32_t* length) {
  Snapshot snapshot;
  IQBPropertySet* handedOut = nullptr;
  QBAtom found;
  {
    Held held(mutex_);
    if (position >= properties_.size()) return QBPS_E_BEYOND_END;
    QBProperty* property = properties_[position].get();
    if (property->lock && property->lock->State() == QBLOCK_EXCLUSIVE) return QBPS_E_LOCKED;
    if (HRESULT hr = ReadEntry(property, type, index, buffer, length, &handedOut)) return hr;
    found = property->atom;
    if (atom) *atom = found;
    TakeSnapshot(property, &snapshot);
  }
  HRESULT hr = Dispatch(QBNOTIFY_READ, found, snapshot);
  if (hr && handedOut) {
    handedOut->Release();
    IQBPropertySet* none = nullptr;
    std::memcpy(buffer, &none, sizeof(none));
  }
  return hr;
}

HRESULT CQBPropertySet::GetPropInfoAt(uint32_t position, uint32_t* slotCount, QBAtom* atom) {
  Held held(mutex_);
  if (position >= properties_.size()) return QBPS_E_BEYOND_END;
  const QBProperty* property = properties_[position].get();
  // Counts slots, empty ones included, so a reader must still expect QBPS_E_NO_VALUE for some of
  // them.
  if (slotCount) *slotCount = static_cast<uint32_t>(property->entries.size());
  if (atom) *atom = property->atom;
  return 0;
}

HRESULT CQBPropertySet::Lock(bool lock) {
  if (lock) {
    // Each locking call needs its own unlocking call from the same thread; unlocking from a thread
    // that does not hold the mutex does nothing.
    mutex_.lock();
  } else if (mutex_.HeldByCurrentThread()) {
    mutex_.unlock();
  }
  return 0;
}
