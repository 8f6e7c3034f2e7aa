// CopyFrom and Compare of CQBPropertySet.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "studio/properties/CQBPropertySet.h"
#include "studio/properties/Nesting.h"

namespace {

// The codes that mean a slot holds nothing; CopyFrom carries on after them but stops on other
// errors from its own set.
bool IsMissing(HRESULT hr) { return hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_NO_VALUE || hr == QBPS_E_BEYOND_END; }

// Both sets' locks for a scope, taken without risk of a lock-order deadlock.
class BothHeld {
 public:
  // When a set is compared with itself both references name one mutex, which is then locked and
  // unlocked once, as std::lock needs distinct mutexes.
  BothHeld(PropertySetMutex& a, PropertySetMutex& b) : a_(a), b_(b), same_(&a == &b) {
    if (same_) {
      a_.lock();
    } else {
      std::lock(a_, b_);
    }
  }
  ~BothHeld() {
    a_.unlock();
    if (!same_) b_.unlock();
  }
  BothHeld(const BothHeld&) = delete;
  BothHeld& operator=(const BothHeld&) = delete;

 private:
  PropertySetMutex& a_;
  PropertySetMutex& b_;
  bool same_;
};

// The common prefix decides first, then the shorter value sorts lower: {1,2} against {1,2,0} gives
// -1, while {2} against {1,9} gives 1. This is byte order, not numeric order: a little-endian 256
// sorts before 1.
int32_t CompareBytes(const QBPropertyEntry& a, const QBPropertyEntry& b) {
  uint32_t n = std::min(a.Size(), b.Size());
  int c = n ? std::memcmp(a.Data(), b.Data(), n) : 0;
  if (c) return c < 0 ? -1 : 1;
  if (a.Size() == b.Size()) return 0;
  return a.Size() < b.Size() ? -1 : 1;
}

}  // namespace

// Entries are visited from the last position and index down. Clearing implies overwriting; without
// either, a present value that is not a child set is kept. A deep copy recurses through the
// children's CopyFrom with the same flags, and the nesting guard bounds that recursion.
HRESULT CQBPropertySet::CopyFrom(IQBPropertySet* source, uint32_t flags) {
  if (source == static_cast<IQBPropertySet*>(this)) return 0;
  NestingGuard nesting;
  if (nesting.TooDeep()) return QBPS_E_INVALIDARG;
  bool clear = (flags & QBPS_COPY_CLEAR) != 0;
  bool overwrite = clear || (flags & QBPS_COPY_OVERWRITE) != 0;
  bool deep = (flags & QBPS_COPY_DEEP) != 0;
  // Clearing comes before the null check, so a null source with the clear flag just empties this
  // set and returns 0.
  if (clear) Clear();
  if (!source) return 0;
  if (HRESULT hr = source->BeginEnum()) return hr;

  HRESULT result = 0;
  QBPropertySetInfo info = {};
  uint32_t count = (source->GetInfo(&info) == 0 && (info.flags & QBPSINFO_HAS_PROPERTIES)) ? info.propertyCount : 0;
  std::vector<uint8_t> scratch;
  for (uint32_t position = count; position-- > 0 && result >= 0;) {
    uint32_t slots = 0;
    QBAtom atom = 0;
    if (source->GetPropInfoAt(position, &slots, &atom) != 0) continue;
    for (uint32_t index = slots; index-- > 0;) {
      IQBPropertySet* mine = nullptr;  // this set's child at (atom, index)
      if (!clear) {
        int32_t type = 0;
        uint8_t holder[sizeof(void*)] = {};
        uint32_t length = sizeof(holder);
        HRESULT hr = GetProp(&type, index, atom, holder, &length);
        if (hr == 0) {
          if (type == QBATOM_PROPERTYSET && length == sizeof(void*)) {
            // GetProp handed out a reference with this pointer, so each later way out of the
            // iteration has to release `mine`.
            std::memcpy(&mine, holder, sizeof(mine));
          } else if (!overwrite) {
            continue;
          }
        } else if (!IsMissing(hr)) {
          result = hr;
          break;
        }
      }
      int32_t type = 0;
      uint32_t length = 0;
      // The first call asks only for the length, the second fetches the bytes into the scratch
      // buffer, which is reused between entries.
      HRESULT hr = source->GetPropAt(position, &type, index, nullptr, nullptr, &length);
      if (hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_NO_VALUE) {
        if (mine) mine->Release();
        continue;
      }
      if (hr == 0) {
        try {
          // Capacity grows in steps of 256: a length of 10 gives 256, and 256 gives 512.
          if (scratch.size() < length) scratch.resize((static_cast<size_t>(length) + 256) & ~static_cast<size_t>(255));
        } catch (const std::bad_alloc&) {
          hr = QBPS_E_OUTOFMEMORY;
        }
      }
      if (hr == 0) hr = source->GetPropAt(position, &type, index, nullptr, scratch.data(), &length);
      if (hr) {
        if (mine) mine->Release();
        result = hr;
        break;
      }
      if (type != QBATOM_PROPERTYSET || length != sizeof(void*)) {
        hr = SetProp(type, index, atom, scratch.data(), length);
        // A read-only refusal counts as success, so a protected property keeps its value and the
        // copy goes on with the next entry.
        if (hr == QBPS_E_READONLY) hr = 0;
      } else {
        IQBPropertySet* theirs;
        std::memcpy(&theirs, scratch.data(), sizeof(theirs));
        // A shallow copy stores the source's own child pointer, null included, so both sets share
        // the child. A deep copy skips a null child and leaves this set's slot as it is.
        if (!deep) {
          hr = SetProp(QBATOM_PROPERTYSET, index, atom, &theirs, sizeof(theirs));
          if (hr == QBPS_E_READONLY) hr = 0;
        } else if (theirs) {
          // An existing child is merged into in place; otherwise a new one is filled first and
          // stored only if that succeeded. If both sets already share the child, the nested
          // CopyFrom returns at once on its self check.
          IQBPropertySet* target = mine;
          bool created = false;
          if (!target) {
            hr = CreatePropertySet(&target);
            created = hr == 0;
          }
          if (hr == 0) hr = target->CopyFrom(theirs, flags);
          if (created) {
            if (hr == 0) {
              hr = SetProp(QBATOM_PROPERTYSET, index, atom, &target, sizeof(target));
              if (hr == QBPS_E_READONLY) hr = 0;
            }
            target->Release();
          }
        }
        if (theirs) theirs->Release();
      }
      if (mine) mine->Release();
      result = hr;
      if (hr < 0) break;
    }
  }
  source->EndEnum();
  return result;
}

// Gives -1, 0 or 1 in `result`, a null `other` counting as an empty set. Only sets that
// AsPropertySet recognises can be compared, because the walk reads their private members.
HRESULT CQBPropertySet::Compare(IQBPropertySet* other, int32_t* result) {
  if (!result) return QBPS_E_INVALIDARG;
  if (!other) {
    *result = HasEntries() ? 1 : 0;
    return 0;
  }
  CQBPropertySet* o = AsPropertySet(other);
  if (!o) return QBPS_E_SIGNATURE;
  if (!HasEntries() && !o->HasEntries()) {
    *result = 0;
    return 0;
  }
  *result = -2;
  // From here a failure, in this set or in a nested child, leaves the result at -2, which no
  // finished comparison yields.
  NestingGuard nesting;
  if (nesting.TooDeep()) return QBPS_E_INVALIDARG;
  BothHeld held(mutex_, o->mutex_);
  return CompareLocked(o, result);
}

// Missing entries (no value and no default) sort before present ones.
HRESULT CQBPropertySet::CompareLocked(CQBPropertySet* o, int32_t* result) {
  const auto& mine = properties_;
  const auto& theirs = o->properties_;
  size_t i = 0;
  for (;; ++i) {
    if (i == mine.size() || i == theirs.size()) {
      *result = mine.size() == theirs.size() ? 0 : (i == mine.size() ? -1 : 1);
      return 0;
    }
    const QBProperty& a = *mine[i];
    const QBProperty& b = *theirs[i];
    if (a.atom != b.atom) {
      *result = b.atom < a.atom ? 1 : -1;
      return 0;
    }
    size_t slots = std::min(a.entries.size(), b.entries.size());
    for (size_t j = 0; j < slots; ++j) {
      const QBPropertyEntry* ea = nullptr;
      const QBPropertyEntry* eb = nullptr;
      bool hasA = ReadableEntry(&a, static_cast<uint32_t>(j), &ea) == 0;
      bool hasB = o->ReadableEntry(&b, static_cast<uint32_t>(j), &eb) == 0;
      if (hasA != hasB) {
        *result = hasA ? 1 : -1;
        return 0;
      }
      // Two missing entries count as equal.
      if (!hasA) continue;
      if (ea->type != eb->type) {
        *result = eb->type < ea->type ? 1 : -1;
        return 0;
      }
      int32_t c;
      // Child sets are compared by content, since their stored bytes are only pointers. A null
      // child equals an empty one, so null against a child with entries gives -1.
      if (ea->HoldsChildSlot() && eb->HoldsChildSlot()) {
        IQBPropertySet* ca = ea->Child();
        IQBPropertySet* cb = eb->Child();
        if (!ca || !cb) {
          c = 0;
          if (ca) c = ca->HasEntries() ? 1 : 0;
          if (cb) c = cb->HasEntries() ? -1 : 0;
        } else if (HRESULT hr = ca->Compare(cb, &c)) {
          return hr;
        }
      } else {
        c = CompareBytes(*ea, *eb);
      }
      if (c) {
        *result = c;
        return 0;
      }
    }
    // Reached only when all shared slots match: values {1,9} against {1} give 1, but {1} against
    // {2,0} was already settled by the first slot.
    if (a.entries.size() != b.entries.size()) {
      *result = a.entries.size() > b.entries.size() ? 1 : -1;
      return 0;
    }
  }
}
