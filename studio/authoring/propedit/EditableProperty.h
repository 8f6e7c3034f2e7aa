// An editable property: a definition record bound to the property it
// describes, reached from a root set by a dotted path and an entry index.
// The set holding the path's last atom is found once, at construction,
// without creating anything.
//
// Lifecycle: reference counted (count 1 at construction); holds a reference
// to the holder set until it goes. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "studio/authoring/propedit/PropertyDefinition.h"
#include "studio/core/RefCounted.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"

class QBType;

namespace authoring {

class QBEditableProperty : public RefCounted {
 public:
  // Largest value an editor's buffers hold with room for a terminator.
  static constexpr int32_t kMaxValueSize = 1022;

  QBEditableProperty(const QBPropertyDefinition& definition, IQBPropertySet* root, const char* path, uint32_t index);

  const QBPropertyDefinition& Definition() const { return definition_; }
  IQBPropertySet* Holder() const { return holder_; }
  QBAtom Atom() const { return path_.LastAtom(); }
  uint32_t Index() const { return index_; }
  const QBType* Type() const { return type_; }
  // A value size the buffers hold and a type with a descriptor: an editor may attach.
  bool Editable() const;

  // Reads the entry into `buffer` (the definition's value size); a wide
  // string ends inside it.
  HRESULT GetValue(void* buffer) const;
  HRESULT SetValue(const void* buffer) const;
  std::u16string FormatValue(const void* value) const;
  HRESULT ParseValue(const std::u16string& text, void* value) const;

 protected:
  ~QBEditableProperty() override;

 private:
  QBPropertyDefinition definition_;
  QBDottedAtom path_;
  uint32_t index_;
  IQBPropertySet* holder_ = nullptr;
  const QBType* type_ = nullptr;
};

}  // namespace authoring
