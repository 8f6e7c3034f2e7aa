// One editable parameter of an effect: the definition record stored as an
// entry of the effect's "parameters" set (label, help text, editor hint,
// default, range, value type and size), with the entry's atom and that set,
// as the property editors are given it.
//
// Lifecycle: made by the effect each time its parameters are reset, shared
// with the lists it is handed to; keeps a reference to the "parameters" set.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "studio/properties/PropertySet.h"

class QBEffectParameter {
 public:
  static constexpr size_t kRecordBytes = 1568;
  static constexpr size_t kLabelChars = 64;   // at offset 0
  static constexpr size_t kHelpChars = 256;   // at offset 128

  // `length` bytes of a stored record read into a zeroed record (longer ones are cut).
  QBEffectParameter(const uint8_t* bytes, size_t length, IQBPropertySet* parameters, QBAtom atom);
  ~QBEffectParameter();
  QBEffectParameter(const QBEffectParameter&) = delete;
  QBEffectParameter& operator=(const QBEffectParameter&) = delete;

  const std::array<uint8_t, kRecordBytes>& Record() const { return record_; }
  std::u16string Label() const { return Text(0, kLabelChars); }
  std::u16string Help() const { return Text(128, kHelpChars); }
  int32_t Hint() const { return Int(640); }
  int32_t TypeCode() const { return Int(1040); }
  int32_t ValueSize() const { return Int(1044); }
  int32_t Flags() const { return Int(1048); }
  QBAtom Atom() const { return atom_; }
  // The "parameters" set (not referenced for the caller).
  IQBPropertySet* Owner() const { return owner_; }

 private:
  std::u16string Text(size_t offset, size_t chars) const;
  int32_t Int(size_t offset) const;

  std::array<uint8_t, kRecordBytes> record_{};
  IQBPropertySet* owner_;
  QBAtom atom_;
};

using QBEffectParameterList = std::vector<std::shared_ptr<const QBEffectParameter>>;

// The records of every DATA entry of a "parameters" set, in the set's order.
QBEffectParameterList ReadEffectParameters(IQBPropertySet* parameters);
