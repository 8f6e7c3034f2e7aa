// Keyboard remapping of the title editor's typing: while a keyboard mode
// of the Arabic family is on, a typed key of a Latin keyboard becomes the
// character its key carries in that layout.
#pragma once

#include <cstdint>

namespace KeyboardRemap {

// The languages of the keyboard modes 1, 3 and 4; 0 for any other mode.
int32_t LanguageOfMode(int32_t mode);
// The character of the key in the language's table (the key itself when
// the table has none; every key for a language without a table).
uint16_t Map(uint16_t key, int32_t language);

}  // namespace KeyboardRemap
