// QBSplineMasterProp: one track of a spline, the key values of one (possibly
// dotted) property name across the points, in time order, and the target set
// it is bound to. The track does not own its values (their points do).
//
// Lifecycle: made and owned by the spline while it builds; destroyed (and
// unbound) by the next rebuild or the spline's destruction.
#pragma once

#include <cstdint>
#include <vector>

#include "studio/properties/PropertySet.h"

class QBSplineValue;

struct QBSplineMasterProp {
  static constexpr int32_t kMaxPath = 10;

  QBSplineMasterProp() = default;
  ~QBSplineMasterProp() { Bind(nullptr); }
  QBSplineMasterProp(const QBSplineMasterProp&) = delete;
  QBSplineMasterProp& operator=(const QBSplineMasterProp&) = delete;

  // Track order: path length, then the bytes of the path's atoms.
  bool operator<(const QBSplineMasterProp& other) const;

  // Sorts the values by time and links each to its neighbours (the ends to
  // themselves).
  void SortAndLink();
  // The value with the largest time not above x, or null before the first.
  const QBSplineValue* FindSegment(double x) const;

  // Binds to `target` when its leaf property has the track's type (and, for
  // texts, its size); null unbinds. True when bound to it afterwards.
  bool Bind(IQBPropertySet* target);
  // Writes the value into `explicitTarget`, or into the bound target.
  HRESULT Write(IQBPropertySet* explicitTarget, int32_t writeType, const void* data, uint32_t length);

  QBAtom path[kMaxPath] = {};
  int32_t pathLength = 0;
  QBAtom leaf = 0;
  QBAtom atom = 0;
  int32_t type = 0;
  uint32_t size = 0;
  std::vector<QBSplineValue*> values;
  IQBPropertySet* target = nullptr;  // referenced
  void* direct = nullptr;            // the target's bytes, pinned
  uint32_t directLength = 0;
};
