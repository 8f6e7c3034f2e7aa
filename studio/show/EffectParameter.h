// One editable property of an effect: a 1568-byte definition record (label,
// help text, editor hint, default, range, value type and size, caption
// text) with the atom it edits, the set the record came from and the set
// whose entry 0 of that atom holds the value. The effect's "parameters"
// records edit the effect's own set; the effect and its entries build the
// others in memory.
//
// Lifecycle: made by the effect each time its parameters are reset or its
// editable list is asked for, shared with the lists it is handed to; keeps a
// reference to both sets.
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
  static constexpr size_t kTextChars = 258;   // at offset 1052

  // `length` bytes of a stored record read into a zeroed record (longer ones
  // are cut); `owner` is the set the record came from, `holder` the set
  // holding the value (either may be null).
  QBEffectParameter(const uint8_t* bytes, size_t length, IQBPropertySet* owner, QBAtom atom,
                    IQBPropertySet* holder);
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
  // The set the record came from (not referenced for the caller).
  IQBPropertySet* Owner() const { return owner_; }
  // The set holding the edited value (not referenced for the caller).
  IQBPropertySet* Holder() const { return holder_; }
  // The same property with its label and help text replaced (each cut to
  // end inside its field).
  std::shared_ptr<const QBEffectParameter> Relabelled(const std::u16string& label, const std::u16string& help) const;

 private:
  std::u16string Text(size_t offset, size_t chars) const;
  int32_t Int(size_t offset) const;

  std::array<uint8_t, kRecordBytes> record_{};
  IQBPropertySet* owner_;
  IQBPropertySet* holder_;
  QBAtom atom_;
};

using QBEffectParameterList = std::vector<std::shared_ptr<const QBEffectParameter>>;

// The records of every DATA entry of a "parameters" set, in the set's order,
// each editing its atom in `holder`.
QBEffectParameterList ReadEffectParameters(IQBPropertySet* parameters, IQBPropertySet* holder);

// The fields of a record built in memory; the texts end inside their fields.
struct QBEffectParameterFields {
  std::u16string label;
  std::u16string help;
  std::u16string text;
  int32_t hint = 0;
  int32_t type = 0;
  int32_t size = 0;
  uint32_t flags = 0;
};
std::array<uint8_t, QBEffectParameter::kRecordBytes> MakeEffectParameterRecord(const QBEffectParameterFields& fields);
