// Saving a show that other programs may save too: the write holds the show
// file's lock; a file another program changed since this run read or wrote
// it is merged with when that program only added actions (they join this
// run's list), else the save is refused and the file left as it is.
#include <algorithm>
#include <memory>

#include "studio/core/FileLock.h"
#include "studio/properties/Atom.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowFileIO.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/ShowResults.h"

namespace {

constexpr int kLockWaitMs = 10000;
constexpr uint32_t kReadFlags = QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN;

IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  return CreateRegisteredPropertySet(&set) == 0 ? set : nullptr;
}

IQBPropertySet* CopyOf(IQBPropertySet* source) {
  IQBPropertySet* copy = NewSet();
  if (copy && FAILED(copy->CopyFrom(source, QBPS_COPY_DEEP | QBPS_COPY_OVERWRITE))) {
    copy->Release();
    copy = nullptr;
  }
  return copy;
}

// Removes `atoms` from `set` and from every set below it.
void RemoveEverywhere(IQBPropertySet* set, const std::vector<QBAtom>& atoms, int depth) {
  if (depth > 64) return;
  for (QBAtom atom : atoms) set->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
  uint32_t slots = 0;
  QBAtom atom = 0;
  for (uint32_t position = 0; set->GetPropInfoAt(position, &slots, &atom) == 0; ++position) {
    for (uint32_t i = 0; i < slots; ++i) {
      int32_t type = 0;
      IQBPropertySet* child = nullptr;
      uint32_t length = sizeof(child);
      if (set->GetProp(&type, i, atom, nullptr, &length) || type != QBATOM_PROPERTYSET) break;
      length = sizeof(child);
      if (set->GetProp(&type, i, atom, &child, &length) || !child) continue;
      RemoveEverywhere(child, atoms, depth + 1);
      child->Release();
    }
  }
}

// A copy of `set` without `atoms` (anywhere below it when `deep`); null
// when it cannot be made.
CQBShow::SetCopy CopyWithout(IQBPropertySet* set, const std::vector<QBAtom>& atoms, bool deep) {
  IQBPropertySet* copy = set ? CopyOf(set) : nullptr;
  if (!copy) return {};
  if (deep) {
    RemoveEverywhere(copy, atoms, 0);
  } else {
    for (QBAtom atom : atoms) copy->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
  }
  return CQBShow::SetCopy(copy, [](IQBPropertySet* p) { p->Release(); });
}

// Sets compare by their contents; a copy that could not be made equals nothing.
bool Same(const CQBShow::SetCopy& a, const CQBShow::SetCopy& b) {
  int32_t result = -2;
  return a && b && a->Compare(b.get(), &result) == 0 && result == 0;
}

// An action without the times every change of the list takes again.
CQBShow::SetCopy ActionKey(IQBPropertySet* set) {
  return CopyWithout(set,
                     {ShowAtom<"StartTime">(), ShowAtom<"EndTime">(), ShowAtom<"ContentStartTime">(),
                      ShowAtom<"ContentEndTime">()},
                     true);
}

// The show set without its actions, where the file is, and what every save
// rewrites or what follows from the actions.
CQBShow::SetCopy SettingsKey(IQBPropertySet* set) {
  return CopyWithout(set,
                     {ShowAtom<"Action">(), ShowAtom<"Entries">(), ShowAtom<"State">(), ShowAtom<"Version">(),
                      ShowAtom<"Path">(), ShowAtom<"Filename">(), ShowAtom<"Length">(),
                      ShowAtom<"PublishableState">(), ShowAtom<"SaveCount">()},
                     false);
}

}  // namespace

CQBShow::DiskBaseline CQBShow::BaselineOf(const std::u16string& file, uint64_t fingerprint, IQBPropertySet* set) {
  DiskBaseline baseline;
  baseline.file = file;
  baseline.fingerprint = fingerprint;
  const QBAtom actionAtom = ShowAtom<"Action">();
  for (uint32_t i = 0;; ++i) {
    int32_t type = 0;
    IQBPropertySet* child = nullptr;
    uint32_t length = sizeof(child);
    if (set->GetProp(&type, i, actionAtom, &child, &length) || type != QBATOM_PROPERTYSET) break;
    if (!child) continue;
    baseline.actions.push_back(ActionKey(child));
    child->Release();
  }
  baseline.settings = SettingsKey(set);
  return baseline;
}

void CQBShow::TakeBaseline(DiskBaseline baseline) {
  // A file other than the one a save writes is not followed.
  disk_ = baseline.file == ShowFilePath() ? std::move(baseline) : DiskBaseline();
}

HRESULT CQBShow::WriteShowFile(const std::u16string& file, IQBPropertySet* set) {
  FileLock lock(file, kLockWaitMs);
  if (lock.Busy()) return QBSHOW_E_BUSY;
  if (disk_.file == file && showfile::Fingerprint(file) != disk_.fingerprint && showpaths::FileExists(file)) {
    if (const HRESULT hr = TakeOthersActions(file, set)) return hr;
  }
  uint64_t written = 0;
  const HRESULT hr = showfile::Write(file, set, xmlForm_, &written);
  if (hr == 0) TakeBaseline(BaselineOf(file, written, set));
  return hr;
}

HRESULT CQBShow::TakeOthersActions(const std::u16string& file, IQBPropertySet* set) {
  IQBPropertySet* theirs = NewSet();
  if (!theirs) return E_OUTOFMEMORY;
  if (showfile::Read(file, theirs, xmlForm_, kReadFlags) != 0 || !Same(SettingsKey(theirs), disk_.settings)) {
    theirs->Release();
    return QBSHOW_E_CHANGED;
  }
  // Every action the file held when this run read it is still there as it was.
  const QBAtom actionAtom = ShowAtom<"Action">();
  std::vector<IQBPropertySet*> children;
  std::vector<SetCopy> keys;
  for (uint32_t i = 0;; ++i) {
    int32_t type = 0;
    IQBPropertySet* child = nullptr;
    uint32_t length = sizeof(child);
    if (theirs->GetProp(&type, i, actionAtom, &child, &length) || type != QBATOM_PROPERTYSET) break;
    if (!child) continue;
    children.push_back(child);
    keys.push_back(ActionKey(child));
  }
  std::vector<bool> known(children.size(), false);
  bool merges = true;
  for (const SetCopy& key : disk_.actions) {
    size_t k = 0;
    while (k < keys.size() && (known[k] || !Same(keys[k], key))) ++k;
    if (k == keys.size()) {
      merges = false;
      break;
    }
    known[k] = true;
  }
  // The other program's added actions join this run's list, all of them or
  // (one that cannot be built) none.
  HRESULT hr = merges ? 0 : QBSHOW_E_CHANGED;
  std::vector<std::unique_ptr<CQBAction>> added;
  for (size_t k = 0; hr == 0 && k < children.size(); ++k) {
    if (known[k]) continue;
    IQBPropertySet* copy = CopyOf(children[k]);
    if (!copy) {
      hr = E_OUTOFMEMORY;
      break;
    }
    auto action = std::make_unique<CQBAction>(host_, nullptr);
    if (action->SetPropertySet(copy) != 0) hr = QBSHOW_E_CHANGED;
    copy->Release();
    added.push_back(std::move(action));
  }
  for (IQBPropertySet* child : children) child->Release();
  theirs->Release();
  if (hr) return hr;
  for (std::unique_ptr<CQBAction>& action : added) actions_.Add(std::move(action));
  RecalculateTimes(0, -1);
  RemoveActionChildren();
  entries_ = actions_.Count();
  return actions_.WriteActions(set);
}
