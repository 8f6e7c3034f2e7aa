/*
 * Gathers recorded takes in two steps. CollectStreamTakes adds a descriptor's takes behind those
 * already in the collector, so it can be run for several descriptors in turn. BuildTakeList then
 * reads the collector, sorts and merges the takes in memory and replaces the target's list. Both
 * skip an entry that is not exactly one record long and carry on with the next.
 */
#include "studio/show/TakeList.h"

#include <algorithm>
#include <vector>

#include "studio/properties/Atom.h"
#include "studio/show/ShowAtom.h"

namespace {

// A take record counts only at its exact length (a longer value would be cut to fit).
bool ReadTake(IQBPropertySet* set, uint32_t index, QBTakeListRecord* out) {
  int32_t type = 0;
  uint32_t length = 0;
  if (set->GetProp(&type, index, ShowAtom<"Take">(), nullptr, &length) != 0 || type != QBATOM_DATA ||
      length != sizeof(*out))
    return false;
  return set->GetProp(&type, index, ShowAtom<"Take">(), out, &length) == 0 && length == sizeof(*out);
}

// A read with a null type pointer asks for the number of entries and not for a value; a failed
// read counts as none.
uint32_t EntryCount(IQBPropertySet* set, QBAtom atom) {
  uint32_t count = 0, length = sizeof(count);
  if (set->GetProp(nullptr, 0, atom, &count, &length) != 0 || length != sizeof(count)) return 0;
  return count;
}

}  // namespace

HRESULT CollectStreamTakes(IQBPropertySet* descriptor, IQBPropertySet* collector) {
  if (!descriptor || !collector) return E_POINTER;
  uint32_t next = EntryCount(collector, ShowAtom<"Take">());
  const QBAtom streamAtom = ShowAtom<"StreamProperty">();
  const uint32_t streams = EntryCount(descriptor, streamAtom);
  for (uint32_t s = 0; s < streams; ++s) {
    IQBPropertySet* stream = nullptr;
    int32_t type = 0;
    uint32_t length = sizeof(stream);
    if (descriptor->GetProp(&type, s, streamAtom, &stream, &length) != 0 || type != QBATOM_PROPERTYSET ||
        length != sizeof(stream) || !stream)
      continue;
    const uint32_t takes = EntryCount(stream, ShowAtom<"Take">());
    for (uint32_t t = 0; t < takes; ++t) {
      QBTakeListRecord take{};
      if (!ReadTake(stream, t, &take)) continue;
      // The index moves on only after a successful write, so a skipped or failed record leaves no
      // hole in the list.
      if (collector->SetProp(QBATOM_DATA, next, ShowAtom<"Take">(), &take, sizeof(take)) == 0) ++next;
    }
    stream->Release();
  }
  return 0;
}

HRESULT BuildTakeList(IQBPropertySet* collector, IQBPropertySet* target, int64_t totalLength, int32_t* hasGaps) {
  // Gaps are assumed until a single covering stretch is found, so an early return reports them
  // too.
  if (hasGaps) *hasGaps = 1;
  if (!collector || !target) return E_POINTER;
  std::vector<QBTakeListRecord> takes;
  const uint32_t count = EntryCount(collector, ShowAtom<"Take">());
  takes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    QBTakeListRecord take{};
    if (ReadTake(collector, i, &take)) takes.push_back(take);
  }
  std::stable_sort(takes.begin(), takes.end(),
                   [](const QBTakeListRecord& a, const QBTakeListRecord& b) { return a.firstStart < b.firstStart; });
  std::vector<QBTakeListRecord> merged;
  for (const QBTakeListRecord& q : takes) {
    if (!merged.empty()) {
      QBTakeListRecord& p = merged.back();
      // Because of the sorting, a take needs comparing only with the last merged stretch. Takes
      // 0-100, 50-200 and 300-400 become 0-200 and 300-400. The stretch keeps the number and
      // offsets of its first take; only lastStart grows.
      if (q.firstStart >= p.firstStart && q.firstStart <= p.lastStart) {
        if (q.lastStart > p.lastStart) p.lastStart = q.lastStart;
        continue;
      }
    }
    // Reached only by a take that no earlier stretch has absorbed.
    if (q.firstStart == 0 && q.lastStart == 0) continue;
    merged.push_back(q);
  }
  // With a total of 100000000, the one stretch must start by 1666666 and reach at least 98333334.
  // lastStart is where the last block begins, so it lies before the end even in a full recording.
  if (hasGaps && merged.size() == 1 && merged[0].firstStart <= kTakeListSlack &&
      merged[0].lastStart >= totalLength - kTakeListSlack)
    *hasGaps = 0;
  const QBAtom atom = ShowAtom<"Take">();
  const uint32_t old = EntryCount(target, atom);
  // The old entries go first, because a shorter new list would leave their tail behind it.
  if (old) target->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
  for (size_t i = 0; i < merged.size(); ++i) {
    HRESULT hr = target->SetProp(QBATOM_DATA, static_cast<uint32_t>(i), atom, &merged[i], sizeof(merged[i]));
    // A failed write ends the call with the old list gone and the entries before this one already
    // written.
    if (hr != 0) return hr;
  }
  return 0;
}
