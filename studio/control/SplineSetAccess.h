// Small reads of property-set entries shared by the spline's parts.
#pragma once

#include <cstdint>
#include <string>

#include "studio/properties/PropertySet.h"

// Longest formula or time-remap text a spline reads; a longer one is refused.
constexpr size_t kMaxSplineText = 1023;

enum class SplineTextRead { kText, kInt32, kNone, kTooLong };

// Index `index` of `atom` as narrow text (STRING, NAME or wide text), or
// whether it is an int32 entry.
SplineTextRead ReadSplineText(IQBPropertySet* set, QBAtom atom, uint32_t index, std::string* text);
// The child set at `index` of `atom` (referenced), or null.
IQBPropertySet* ReadChildSet(IQBPropertySet* set, QBAtom atom, uint32_t index);
// The bytes of an entry that is not a child set (at most *length); false
// for a child set or a missing entry.
bool ReadValueBytes(IQBPropertySet* set, QBAtom atom, uint32_t index, int32_t* type, void* buffer,
                    uint32_t* length);
// Index 0 of `atom` as a double (float64, float32 or an integer); false when absent.
bool ReadNumber(IQBPropertySet* set, QBAtom atom, double* value);
