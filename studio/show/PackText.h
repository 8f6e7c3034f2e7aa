// A text of the language pack by its string id, for the show's own boxes.
#pragma once

#include <string>

#include "platform/resources/Resources.h"
#include "studio/core/String.h"

// Empty when the pack has no such string.
inline std::u16string ShowPackText(UINT id) {
  Quelbrook::String text;
  if (!text.LoadString(GetResourcePackModule(), id)) return {};
  return std::u16string(text.GetString());
}

// The pack's text, or `fallback` when the pack has none.
inline std::u16string ShowPackText(UINT id, const char16_t* fallback) {
  std::u16string text = ShowPackText(id);
  return text.empty() ? std::u16string(fallback) : text;
}
