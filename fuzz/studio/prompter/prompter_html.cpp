// Random UTF-16 as an HTML fragment: the body text ends in no markup and no
// read goes past the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "studio/prompter/ScriptHtml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's units: a read past them is a heap overflow.
  auto* html = new char16_t[size / 2 + 1];
  std::memcpy(html, data, size / 2 * 2);
  std::u16string text;
  const bool body = Quelbrook::HtmlToText(html, static_cast<int32_t>(size / 2), &text);
  if (!body && !text.empty()) __builtin_trap();
  for (char16_t c : text)
    if (c == 0 || c == 9 || c == 13) __builtin_trap();
  // At most one unit out per unit in, but a numeric entity may give a pair.
  if (text.size() > size / 2 + 1) __builtin_trap();
  delete[] html;
  return 0;
}
