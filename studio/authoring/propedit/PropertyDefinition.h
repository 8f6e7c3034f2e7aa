// The definition record of an editable property: a stored 1568-byte layout
// (label, description, editor hint, default, minimum, maximum, type code,
// value size, flags, caption text) that a property set may carry beside a
// value and that code also builds in memory. Records read from outside are
// taken through FromBytes, which keeps every text inside its field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Types.h"

namespace authoring {

struct QBPropertyDefinition {
  static constexpr size_t kNameChars = 64;
  static constexpr size_t kDescriptionChars = 256;
  static constexpr size_t kTextChars = 258;
  static constexpr size_t kFieldBytes = 128;
  // Hints.
  static constexpr int32_t kHintText = 0, kHintNatural = 1, kHintFlags = 2, kHintMinOrMax = 3;
  // Flags.
  static constexpr uint32_t kHasDefault = 1, kHasMaximum = 2, kHasMinimum = 4;

  char16_t name[kNameChars];
  char16_t description[kDescriptionChars];
  int32_t hint;
  int32_t reserved1;
  uint8_t defaultValue[kFieldBytes];
  uint8_t minimum[kFieldBytes];
  uint8_t maximum[kFieldBytes];
  uint8_t reserved2[8];
  int32_t typeCode;
  int32_t valueSize;
  uint32_t flags;
  char16_t text[kTextChars];

  // `length` bytes of a stored record over a zeroed one (longer input is
  // cut); the label, description and text end inside their fields.
  static QBPropertyDefinition FromBytes(const void* bytes, size_t length);
  static QBPropertyDefinition Zeroed();

  std::u16string Name() const { return Field(name, kNameChars); }
  std::u16string Description() const { return Field(description, kDescriptionChars); }
  std::u16string Text() const { return Field(text, kTextChars); }
  // The text split at "|".
  std::vector<std::u16string> TextParts() const;
  // Bytes of the value compared and copied from the default, minimum and maximum.
  size_t FieldValueBytes() const;

  static std::u16string Field(const char16_t* chars, size_t count);
};
static_assert(sizeof(QBPropertyDefinition) == 1568);
static_assert(offsetof(QBPropertyDefinition, description) == 128);
static_assert(offsetof(QBPropertyDefinition, hint) == 640);
static_assert(offsetof(QBPropertyDefinition, defaultValue) == 648);
static_assert(offsetof(QBPropertyDefinition, minimum) == 776);
static_assert(offsetof(QBPropertyDefinition, maximum) == 904);
static_assert(offsetof(QBPropertyDefinition, typeCode) == 1040);
static_assert(offsetof(QBPropertyDefinition, valueSize) == 1044);
static_assert(offsetof(QBPropertyDefinition, flags) == 1048);
static_assert(offsetof(QBPropertyDefinition, text) == 1052);

// Copies text into a fixed field, terminated (cut to count - 1 characters).
void SetField(char16_t* chars, size_t count, const std::u16string& text);

}  // namespace authoring
