// The editable-property definition the property editors show: a 1568-byte
// descriptor (dotted path, name atom, type, size, value, owner set) and the
// QBEditableProperty built from one, which reads its current value from the
// owner set. A list owns its properties; each holds a reference to its owner.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "studio/properties/PropertySet.h"

struct QBEditablePropertyDescriptor {
  static constexpr int32_t kPathChars = 256;
  static constexpr int32_t kValueBytes = 1024;
  WCHAR path[kPathChars];  // dotted property path, terminated
  QBAtom atom;             // the property's name atom
  int32_t type;            // value-type id
  int32_t size;            // bytes of value used
  uint32_t flags;
  IQBPropertySet* owner;  // not referenced by the descriptor
  uint8_t value[kValueBytes];
  uint8_t reserved[8];
};
static_assert(sizeof(QBEditablePropertyDescriptor) == 1568);

// Flags of the default descriptor the spline makes for a parameter.
constexpr uint32_t QBEDITABLE_DEFAULT_FLAGS = 0x10000;

class QBEditableProperty {
 public:
  explicit QBEditableProperty(const QBEditablePropertyDescriptor& descriptor);
  ~QBEditableProperty();
  QBEditableProperty(const QBEditableProperty&) = delete;
  QBEditableProperty& operator=(const QBEditableProperty&) = delete;

  // The owner's current value of index 0 (at most *length bytes); without an
  // owner the descriptor's value.
  HRESULT GetValue(void* buffer, uint32_t* length) const;
  const QBEditablePropertyDescriptor& Descriptor() const { return descriptor_; }

 private:
  QBEditablePropertyDescriptor descriptor_;
};

class QBEditablePropertyList {
 public:
  void Append(std::unique_ptr<QBEditableProperty> property) { items_.push_back(std::move(property)); }
  size_t Count() const { return items_.size(); }
  const QBEditableProperty& At(size_t i) const { return *items_[i]; }

 private:
  std::vector<std::unique_ptr<QBEditableProperty>> items_;
};
