/*
 * Runs a three-way merge on property sets, changing only `into`. Merge gathers the atoms of
 * `before` and `after`, reads the same entry from all four sets and decides from the comparison
 * whether to store, remove or leave it. ReadEntry reports a missing entry as a plain state rather
 * than an error, which lets the decision work on Entry values. Child sets recurse with the four
 * sets in the same roles.
 */
#include "studio/app/SettingsMerge.h"

#include <cstring>
#include <map>
#include <vector>

#include "studio/properties/Nesting.h"
#include "studio/properties/PropertySetResults.h"
#include "studio/properties/ValueType.h"

namespace {

// One entry as read from a set; a child set comes with a reference.
struct Entry {
  bool present = false;
  int32_t type = 0;
  std::vector<uint8_t> bytes;
  IQBPropertySet* child = nullptr;

  Entry() = default;
  // The destructor releases `child`, so a copied Entry would release the same reference twice.
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    if (child) child->Release();
  }
};

HRESULT ReadEntry(IQBPropertySet* set, QBAtom atom, uint32_t index, Entry* out) {
  uint32_t length = 0;
  HRESULT hr = set->GetProp(&out->type, index, atom, nullptr, &length);
  // A missing entry is a normal answer: `present` stays false and the call succeeds.
  if (hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_NO_VALUE || hr == QBPS_E_BEYOND_END) return S_OK;
  if (FAILED(hr)) return hr;
  // The first call only asked for the size; the second fills the buffer and may report another
  // length, to which the bytes are cut below.
  out->bytes.resize(length);
  hr = set->GetProp(&out->type, index, atom, out->bytes.data(), &length);
  if (FAILED(hr)) return hr;
  out->bytes.resize(length);
  out->present = true;
  if (out->type == QBATOM_PROPERTYSET && length == sizeof(void*)) {
    std::memcpy(&out->child, out->bytes.data(), sizeof(void*));
  }
  return S_OK;
}

// Entries holding a child set are unequal here even if both hold the same pointer, because a
// pointer says nothing about the contents.
bool SameValue(const Entry& a, const Entry& b) {
  return a.present == b.present && a.type == b.type && !a.child && !b.child && a.bytes == b.bytes;
}

// Every atom of the set with its number of entry slots.
HRESULT CollectAtoms(IQBPropertySet* set, std::map<QBAtom, uint32_t>* atoms) {
  if (HRESULT hr = set->BeginEnum(); FAILED(hr)) return hr;
  QBPropertySetInfo info = {};
  const uint32_t count =
      (set->GetInfo(&info) == 0 && (info.flags & QBPSINFO_HAS_PROPERTIES)) ? info.propertyCount : 0;
  for (uint32_t position = 0; position < count; ++position) {
    uint32_t slots = 0;
    QBAtom atom = 0;
    if (set->GetPropInfoAt(position, &slots, &atom) != 0) continue;
    // Keeps the larger slot count over the sets collected: 2 slots before and 3 after make Merge
    // visit indexes 0 to 2.
    uint32_t& known = (*atoms)[atom];
    if (slots > known) known = slots;
  }
  set->EndEnum();
  return S_OK;
}

HRESULT Store(IQBPropertySet* into, QBAtom atom, uint32_t index, const Entry& value) {
  if (!value.child) {
    return into->SetProp(value.type, index, atom, value.bytes.data(), static_cast<uint32_t>(value.bytes.size()));
  }
  // A child set is copied deep, so that `into` does not share it with the settings in use. The
  // local reference is released whether or not SetProp succeeds.
  IQBPropertySet* copy = nullptr;
  if (HRESULT hr = CreatePropertySet(&copy); FAILED(hr)) return hr;
  HRESULT hr = copy->CopyFrom(value.child, QBPS_COPY_DEEP | QBPS_COPY_OVERWRITE);
  if (SUCCEEDED(hr)) hr = into->SetProp(QBATOM_PROPERTYSET, index, atom, &copy, sizeof copy);
  copy->Release();
  return hr;
}

// `file` may be null: a set the file did not hold.
HRESULT Merge(IQBPropertySet* file, IQBPropertySet* before, IQBPropertySet* after, IQBPropertySet* into) {
  NestingGuard nesting;
  if (nesting.TooDeep()) return QBPS_E_INVALIDARG;
  // Atoms found only in `file` or `into` are not collected, so what another process added is not
  // touched.
  std::map<QBAtom, uint32_t> atoms;
  if (HRESULT hr = CollectAtoms(before, &atoms); FAILED(hr)) return hr;
  if (HRESULT hr = CollectAtoms(after, &atoms); FAILED(hr)) return hr;
  for (const auto& [atom, slots] : atoms) {
    for (uint32_t index = 0; index < slots; ++index) {
      Entry read, was, now, current;
      if (HRESULT hr = ReadEntry(before, atom, index, &was); FAILED(hr)) return hr;
      if (HRESULT hr = ReadEntry(after, atom, index, &now); FAILED(hr)) return hr;
      if (HRESULT hr = ReadEntry(into, atom, index, &current); FAILED(hr)) return hr;
      if (file) {
        if (HRESULT hr = ReadEntry(file, atom, index, &read); FAILED(hr)) return hr;
      }
      HRESULT hr = S_OK;
      if (was.child && now.child) {
        if (current.child) {
          // Merged in place through the pointer read from `into`. `read.child` is null when the
          // file had no such child, which Merge accepts.
          hr = Merge(read.child, was.child, now.child, current.child);
        } else if (!current.present && !read.present) {
          hr = Store(into, atom, index, now);
        }
      } else if (SameValue(was, now)) {
        // Unchanged here: filled in only where neither file ever had it.
        if (now.present && !read.present && !current.present) hr = Store(into, atom, index, now);
      } else if (!now.present) {
        if (current.present) hr = into->RemoveProp(atom, index, index, false);
      } else {
        // This process's change wins: before 5, after 7 and 6 in `into` ends as 7. Had after still
        // been 5, the 6 would stay.
        hr = Store(into, atom, index, now);
      }
      // A read-only entry is passed over and the merge goes on; other failures stop it, leaving
      // the entries already merged changed.
      if (FAILED(hr) && hr != QBPS_E_READONLY) return hr;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT MergePropertySetChanges(IQBPropertySet* file, IQBPropertySet* before, IQBPropertySet* after,
                                IQBPropertySet* into) {
  if (!file || !before || !after || !into) return E_INVALIDARG;
  return Merge(file, before, after, into);
}
