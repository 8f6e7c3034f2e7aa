// Texts of the language pack by string id, and the product title.
#pragma once

#include <string>

#include "platform/win32/Types.h"

namespace shell {

// The string (at most 511 characters); empty when the pack has none.
std::u16string LoadShellText(UINT id);
// The string with its first "%s" replaced by `argument`.
std::u16string FormatShellText(UINT id, const std::u16string& argument);
// String 13402, "Plovora" without a pack.
std::u16string ProductTitle();

}  // namespace shell
