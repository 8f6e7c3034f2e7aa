/*
 * Looks up a structure type by name, then walks its field table to attach each field that fits the
 * record to a new property set, which it hangs under the parent.
 */
#include "studio/engine/BoundChildSet.h"

#include <cstdint>

#include "studio/properties/StructTypes.h"

IQBPropertySet* MakeBoundChildSet(IQBPropertySet* parent, const char* name, void* record, size_t size) {
  if (!parent) return nullptr;
  RegisterStructTypes();  // once per process; later calls hand out the same descriptors
  QBType_STRUCT* type = GetStructType(name);
  IQBPropertySet* child = nullptr;
  // The type is tested first, so an unknown name creates no set.
  if (!type || CreatePropertySet(&child) < 0) return nullptr;
  auto* bytes = static_cast<uint8_t*>(record);
  for (int32_t i = 0; i < type->GetFieldCount(); ++i) {
    const QBStructField* f = type->GetField(i);
    // Skips fields reaching beyond the caller's record: offset 8 with size 4 needs size 12 or
    // more.
    if (!f || f->offset < 0 || f->size <= 0 || f->offset + f->size > static_cast<int32_t>(size)) continue;
    child->AssignProp(f->typeId, 0, f->atom, bytes + f->offset, static_cast<uint32_t>(f->size));
  }
  parent->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName(name), &child, sizeof(child));
  return child;
}
