/*
 * Recovers the path from an input record, staying within the payload even if no terminator is
 * there.
 */
#include "flvlib/core/SourceInput.h"

#include <cstring>

#include "platform/win32/WideChar.h"

namespace FLVCore {

std::u16string InputPathOf(const Source::Input& input) {
  const auto* p = reinterpret_cast<const char*>(input.payload);
  if (input.kind == Source::InputAnsiPath)
    return Utf8ToUtf16(std::string_view(p, strnlen(p, sizeof input.payload)));
  if (input.kind != Source::InputWidePath) return {};
  std::u16string path;
  for (size_t i = 0; i + 1 < sizeof input.payload; i += 2) {
    char16_t c;
    // Copied bytewise because the payload need not be aligned for 16-bit units.
    std::memcpy(&c, input.payload + i, 2);
    if (!c) break;
    path.push_back(c);
  }
  return path;
}

}  // namespace FLVCore
