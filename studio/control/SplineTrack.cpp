/*
 * Orders the keys of one track, finds the key that governs a given time and carries results to the
 * target set. SortAndLink must run before FindSegment, which relies on ascending times. Bind takes
 * a reference and, where the set allows it, a pinned pointer to the property's bytes, which Write
 * then uses instead of SetProp.
 */
#include "studio/control/SplineTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "studio/control/SplineValue.h"

bool QBSplineMasterProp::operator<(const QBSplineMasterProp& other) const {
  if (pathLength != other.pathLength) return pathLength < other.pathLength;
  // The order is bytewise, not numeric: on a little-endian machine atom 256 sorts before atom 1.
  // It only has to be consistent.
  return std::memcmp(path, other.path, sizeof(QBAtom) * static_cast<size_t>(pathLength)) < 0;
}

void QBSplineMasterProp::SortAndLink() {
  std::stable_sort(values.begin(), values.end(),
                   [](const QBSplineValue* a, const QBSplineValue* b) { return a->time < b->time; });
  for (size_t i = 0; i < values.size(); ++i) {
    values[i]->previous = i > 0 ? values[i - 1] : values[i];
    values[i]->next = i + 1 < values.size() ? values[i + 1] : values[i];
  }
}

namespace {

// The value with the largest time not above x within [lo, hi], where
// values[lo].time <= x.
const QBSplineValue* Search(const std::vector<QBSplineValue*>& v, size_t lo, size_t hi, double x) {
  while (lo < hi) {
    // Rounding up is needed for progress: with lo 3 and hi 4, rounding down gives mid 3, and lo =
    // mid would loop forever.
    size_t mid = lo + (hi - lo + 1) / 2;
    if (x < v[mid]->time) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  return v[lo];
}

}  // namespace

const QBSplineValue* QBSplineMasterProp::FindSegment(double x) const {
  size_t n = values.size();
  if (n == 0 || std::isnan(x) || x < values[0]->time) return nullptr;
  if (x >= values[n - 1]->time) return values[n - 1];
  if (n <= 8) return Search(values, 0, n - 1, x);
  // Long tracks: guess the position from the time, search near it.
  double last = values[n - 1]->time;
  // With 11 keys ending at time 10, x = 4.2 gives c = 4 and the window 2 to 7. Unevenly spaced
  // keys only make the guess poorer, since the searches below cover both sides of the window.
  double guess = last > 0 ? x / last * static_cast<double>(n - 1) : 0.0;
  size_t c = guess > 0 ? static_cast<size_t>(std::min(guess, static_cast<double>(n - 1))) : 0;
  if (values[c]->time == x) return values[c];
  size_t low = c < 3 ? 0 : c - 2;
  size_t high = c + 3 >= n ? n - 1 : c + 3;
  if (x < values[low]->time) return Search(values, 0, low, x);
  if (x < values[high]->time) return Search(values, low, high, x);
  return Search(values, high, n - 1, x);
}

bool QBSplineMasterProp::Bind(IQBPropertySet* newTarget) {
  if (newTarget && newTarget == target) return true;
  if (newTarget) {
    // The new set is checked before the old one is released, so a refusal leaves the present
    // binding intact.
    int32_t stored = 0;
    uint32_t length = 0;
    if (newTarget->GetProp(&stored, 0, leaf, nullptr, &length) != 0) return false;
    bool typeMatches = stored == type || (type == QBATOM_DATA && stored == QBATOM_POINTER);
    if (!typeMatches) return false;
    if ((type == QBATOM_STRING || type == QBATOM_WCSTRING) && length != size) return false;
  }
  if (target) {
    // The pin goes first, while the reference still keeps the set alive.
    if (direct) target->ReleasePropData(0, leaf);
    target->Release();
  }
  target = newTarget;
  direct = nullptr;
  directLength = 0;
  if (!target) return false;
  target->AddRef();
  int32_t stored = 0;
  void* data = nullptr;
  uint32_t length = 0;
  if (target->AccessPropData(QBPS_ACCESS_WRITE, &stored, 0, leaf, &data, &length) == 0) {
    direct = data;
    directLength = length;
  }
  return true;
}

HRESULT QBSplineMasterProp::Write(IQBPropertySet* explicitTarget, int32_t writeType, const void* data,
                                  uint32_t length) {
  if (explicitTarget) return explicitTarget->SetProp(writeType, 0, leaf, data, length);
  if (!target) return 0;
  if (direct && directLength == length) {
    // Equal bytes cause no notification. A changed value is stored behind the set's back, so
    // Notify has to be called here.
    if (std::memcmp(direct, data, length) == 0) return 0;
    std::memcpy(direct, data, length);
    return target->Notify(QBNOTIFY_CHANGED, leaf);
  }
  return target->SetProp(writeType, 0, leaf, data, length);
}
