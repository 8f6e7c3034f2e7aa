// A child property set whose entries are bound to the fields of a record,
// by the field table of the record's structure type, and added to a parent
// set under the type's name.
#pragma once

#include <cstddef>

#include "studio/properties/PropertySet.h"

// The child set (one reference for the caller), or null when the type is
// unknown or the set cannot be made. The record must outlive the child set.
IQBPropertySet* MakeBoundChildSet(IQBPropertySet* parent, const char* name, void* record, size_t size);
