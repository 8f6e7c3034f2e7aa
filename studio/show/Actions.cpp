/*
 * Keeps the actions of a show in anchor order and searches them by position, pointer or effect.
 * The list owns its actions: AddFromSet builds one over a stored set and passes it to Add, which
 * finds its place, and RemoveAt hands ownership back. The order is made only on insertion, and the
 * searches by position rely on it or on the start index given. The current index is set from
 * outside and does not follow insertions or removals.
 */
#include "studio/show/Actions.h"

#include <algorithm>

#include "studio/properties/Atom.h"
#include "studio/show/ShowAtom.h"

CQBActions::~CQBActions() { Clear(); }

// Popping from the back destroys the actions last to first.
void CQBActions::Clear() {
  while (!list_.empty()) list_.pop_back();
  current_ = -1;
}

HRESULT CQBActions::AddFromSet(IQBPropertySet* set) {
  if (!set) return E_INVALIDARG;
  std::unique_ptr<CQBAction> action;
  try {
    action = std::make_unique<CQBAction>(host_, nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // An effect whose contents cannot all be built still counts: the entries keep their stored sets.
  HRESULT hr = action->SetPropertySet(set);
  // A positive code also counts as failure here, and the unique_ptr then deletes the action.
  if (hr) return hr;
  Add(std::move(action));
  return 0;
}

int32_t CQBActions::Add(std::unique_ptr<CQBAction> action) {
  if (!action) return -1;
  // upper_bound finds the place after equal anchors: adding 2 to anchors 1, 2, 2, 5 returns index
  // 3.
  auto at = std::upper_bound(list_.begin(), list_.end(), action,
                             [](const std::unique_ptr<CQBAction>& a, const std::unique_ptr<CQBAction>& b) {
                               return a->CompareByActOffset(*b) < 0;
                             });
  at = list_.insert(at, std::move(action));
  return static_cast<int32_t>(at - list_.begin());
}

std::unique_ptr<CQBAction> CQBActions::RemoveAt(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  std::unique_ptr<CQBAction> out = std::move(list_[static_cast<size_t>(index)]);
  list_.erase(list_.begin() + index);
  return out;
}

HRESULT CQBActions::WriteActions(IQBPropertySet* showSet) {
  if (!showSet) return E_INVALIDARG;
  const QBAtom atom = ShowAtom<"Action">();
  for (int32_t i = 0; i < Count(); ++i) {
    IQBPropertySet* set = list_[static_cast<size_t>(i)]->GetPropertySet();
    // The value stored is the set pointer itself, hence the address of the local. The reference
    // from GetPropertySet is released whether or not the store worked, and the first failure ends
    // the loop with the earlier entries written.
    HRESULT hr = showSet->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(i), atom, &set, sizeof(set));
    if (set) set->Release();
    if (hr) return hr;
  }
  return 0;
}

int32_t CQBActions::IndexOf(const CQBAction* action) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (list_[static_cast<size_t>(i)].get() == action) return i;
  }
  return -1;
}

int32_t CQBActions::FindFirstAfter(float position, int32_t fromIndex) const {
  for (int32_t i = std::max(fromIndex, 0); i < Count(); ++i) {
    if (list_[static_cast<size_t>(i)]->GetActOffset() > position) return i;
  }
  return -1;
}

int32_t CQBActions::FindByEffect(const CQBEffect* effect, int32_t nearIndex) const {
  if (!effect) return -1;
  const int32_t n = Count();
  // An empty list gives 0 here, and the loop below then ends without reading an entry.
  const int32_t from = std::clamp(nearIndex, 0, std::max(n - 1, 0));
  // Both directions are tried at each distance, the later action first. With five actions and
  // nearIndex 3 the order is 3, 4, 2, 1, 0.
  for (int32_t d = 0; from + d < n || from - d >= 0; ++d) {
    if (from + d < n && list_[static_cast<size_t>(from + d)]->Effect() == effect) return from + d;
    if (d > 0 && from - d >= 0 && list_[static_cast<size_t>(from - d)]->Effect() == effect) return from - d;
  }
  return -1;
}

int32_t CQBActions::FindByActOffset(float position, int32_t fromIndex) const {
  for (int32_t i = std::max(fromIndex, 0); i < Count(); ++i) {
    // The floats are compared exactly, so the position must be the stored anchor and not a
    // recomputed one.
    if (list_[static_cast<size_t>(i)]->GetActOffset() == position) return i;
  }
  return -1;
}
