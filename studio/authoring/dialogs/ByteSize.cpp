/*
 * Turns a byte count into two texts, a short one in a scaled unit and an exact one with grouped
 * digits. Either output pointer may be null to skip that text.
 */
#include "studio/authoring/dialogs/ByteSize.h"

#include "platform/win32/WideChar.h"
#include "studio/authoring/dialogs/DialogCommon.h"

namespace authoring {

ByteSizeUnits LoadByteSizeUnits() {
  // Initialisation is positional, so the ids must follow the member order of ByteSizeUnits,
  // largest unit first.
  return {LoadDialogText(14235), LoadDialogText(14236), LoadDialogText(14237), LoadDialogText(14238)};
}

void FormatByteSize(int64_t count, const ByteSizeUnits& units, std::u16string* size, std::u16string* exact) {
  const uint64_t n = count < 0 ? 0 : static_cast<uint64_t>(count);
  const std::u16string* unit = &units.bytes;
  uint64_t divisor = 1;
  // The unit is picked from the unrounded count in steps of 1024.
  if (n >= (uint64_t{1} << 30)) unit = &units.gib, divisor = uint64_t{1} << 30;
  else if (n >= (uint64_t{1} << 20)) unit = &units.mib, divisor = uint64_t{1} << 20;
  else if (n >= 1024) unit = &units.kib, divisor = 1024;
  if (size) {
    // Tenths, rounded half up, in 128 bits so that the largest counts do not overflow.
    const unsigned __int128 tenths = (static_cast<unsigned __int128>(n) * 10 + divisor / 2) / divisor;
    // For 1536 the tenths are (15360 + 512) / 1024 = 15, giving "1.5"; 12288 gives 120, shown as
    // "12".
    std::string text = std::to_string(static_cast<uint64_t>(tenths / 10));
    if (const auto digit = static_cast<unsigned>(tenths % 10); digit != 0) text += "." + std::to_string(digit);
    *size = Utf8ToUtf16(text) + u" " + *unit;
  }
  if (exact) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
      // A comma goes in wherever a multiple of three digits remains: "1536" gets one at i = 1,
      // while i > 0 keeps "536" from starting with one.
      if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    *exact = Utf8ToUtf16(grouped) + u" " + units.bytes;
  }
}

void FormatByteSize(int64_t count, std::u16string* size, std::u16string* exact) {
  FormatByteSize(count, LoadByteSizeUnits(), size, exact);
}

}  // namespace authoring
