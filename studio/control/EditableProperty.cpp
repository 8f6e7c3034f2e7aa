/*
 * Copies a property descriptor and holds a counted reference to its owner set for as long as the
 * copy lives. Values are read from the owner at each call, or from the copied bytes if there is
 * none.
 */
#include "studio/control/EditableProperty.h"

#include <algorithm>
#include <cstring>

QBEditableProperty::QBEditableProperty(const QBEditablePropertyDescriptor& descriptor) : descriptor_(descriptor) {
  descriptor_.path[QBEditablePropertyDescriptor::kPathChars - 1] = 0;
  // Keeps GetValue's copy inside the 1024 value bytes.
  descriptor_.size = std::clamp(descriptor_.size, 0, QBEditablePropertyDescriptor::kValueBytes);
  if (descriptor_.owner) descriptor_.owner->AddRef();
}

QBEditableProperty::~QBEditableProperty() {
  if (descriptor_.owner) descriptor_.owner->Release();
}

HRESULT QBEditableProperty::GetValue(void* buffer, uint32_t* length) const {
  if (!length) return E_POINTER;
  if (descriptor_.owner) {
    int32_t type = descriptor_.type;
    return descriptor_.owner->GetProp(&type, 0, descriptor_.atom, buffer, length);
  }
  // A null buffer only asks for the size: 16 stored bytes report 16, while a buffer of 4 receives
  // the first 4.
  uint32_t n = std::min(*length, static_cast<uint32_t>(descriptor_.size));
  if (buffer) std::memcpy(buffer, descriptor_.value, n);
  *length = buffer ? n : static_cast<uint32_t>(descriptor_.size);
  return 0;
}
