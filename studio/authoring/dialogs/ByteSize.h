// Byte counts as the export and publishing dialogs show them: the size in
// the largest fitting unit with one decimal ("1.5 MB", "12 KB": a zero
// decimal is dropped with its point) and the exact count grouped by three
// digits ("1,536 bytes"). The unit names are strings 14235-14238.
#pragma once

#include <cstdint>
#include <string>

namespace authoring {

struct ByteSizeUnits {
  std::u16string gib, mib, kib, bytes;
};

// The language library's unit strings.
ByteSizeUnits LoadByteSizeUnits();
// A negative count is shown as 0.
void FormatByteSize(int64_t count, const ByteSizeUnits& units, std::u16string* size, std::u16string* exact);
void FormatByteSize(int64_t count, std::u16string* size, std::u16string* exact);

}  // namespace authoring
