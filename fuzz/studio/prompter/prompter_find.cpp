// Random text, needle, start and flags through the script search: a match
// is where the needle is, inside the text, and a plain scan agrees with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "studio/prompter/ScriptSearch.h"

// The input is cut into flags, a start, a needle and the text behind it, and one FindInScript call
// runs on them. Its answer must be -1 or a place where the whole needle fits. With matchCase set
// the units there must equal the needle, and without the whole flag too the answer must equal that
// of find or rfind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t flags = data[0];
  const int32_t start = static_cast<int8_t>(data[1]) * 4;
  const size_t needleUnits = 1 + data[2] % 8;
  std::u16string all((size - 3) / 2, u'\0');
  std::memcpy(all.data(), data + 3, all.size() * 2);
  if (all.size() < needleUnits) return 0;
  const std::u16string needle = all.substr(0, needleUnits), text = all.substr(needleUnits);
  const bool down = flags & 1, whole = flags & 2, matchCase = flags & 4;
  const int32_t at = Quelbrook::FindInScript(text, start, needle, down, matchCase, whole);
  if (at < -1 || (at >= 0 && static_cast<size_t>(at) + needle.size() > text.size())) __builtin_trap();
  if (at >= 0 && matchCase && text.compare(static_cast<size_t>(at), needle.size(), needle) != 0) __builtin_trap();
  if (matchCase && !whole && needle.size() <= text.size()) {
    const int64_t last = static_cast<int64_t>(text.size() - needle.size());
    // The plain scan starts from the nearest possible place: with 10 units of text and a needle of
    // 3, last is 7, so start 508 becomes 7 and -4 becomes 0.
    const int64_t from = start < 0 ? 0 : start > last ? last : start;
    int64_t expect = -1;
    if (down) {
      const size_t hit = text.find(needle, static_cast<size_t>(from));
      expect = hit == std::u16string::npos ? -1 : static_cast<int64_t>(hit);
    } else {
      const size_t hit = text.rfind(needle, static_cast<size_t>(from));
      expect = hit == std::u16string::npos ? -1 : static_cast<int64_t>(hit);
    }
    if (expect != at) __builtin_trap();
  }
  return 0;
}
