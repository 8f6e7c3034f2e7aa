/*
 * Builds definition records from raw bytes and reads or writes their fixed-size fields so that no
 * text or value length runs past its field.
 */
#include "studio/authoring/propedit/PropertyDefinition.h"

#include <algorithm>
#include <cstring>

namespace authoring {

QBPropertyDefinition QBPropertyDefinition::Zeroed() {
  QBPropertyDefinition d;
  std::memset(&d, 0, sizeof d);
  return d;
}

QBPropertyDefinition QBPropertyDefinition::FromBytes(const void* bytes, size_t length) {
  QBPropertyDefinition d = Zeroed();
  // Fields beyond a short record stay zero: 1048 bytes of input leave `flags` at 0, so no default
  // or limits apply.
  if (bytes) std::memcpy(&d, bytes, std::min(length, sizeof d));
  d.name[kNameChars - 1] = 0;
  d.description[kDescriptionChars - 1] = 0;
  d.text[kTextChars - 1] = 0;
  return d;
}

std::u16string QBPropertyDefinition::Field(const char16_t* chars, size_t count) {
  size_t n = 0;
  while (n < count && chars[n]) ++n;
  return std::u16string(chars, n);
}

// Empty parts are kept: "a||b" gives three parts, and an empty text gives one empty part.
std::vector<std::u16string> QBPropertyDefinition::TextParts() const {
  std::vector<std::u16string> parts;
  const std::u16string all = Text();
  size_t start = 0;
  for (;;) {
    const size_t bar = all.find(u'|', start);
    parts.push_back(all.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  return parts;
}

size_t QBPropertyDefinition::FieldValueBytes() const {
  // A stored size of 200 is cut to 128, and -1 counts as 0.
  return valueSize <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(valueSize), kFieldBytes);
}

void SetField(char16_t* chars, size_t count, const std::u16string& text) {
  // `count` must be at least 1, since 0 would wrap around.
  const size_t n = std::min(text.size(), count - 1);
  std::memcpy(chars, text.data(), n * sizeof(char16_t));
  std::memset(chars + n, 0, (count - n) * sizeof(char16_t));
}

}  // namespace authoring
