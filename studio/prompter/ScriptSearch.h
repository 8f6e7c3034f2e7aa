// Text search over the script: a plain scan from a start index towards one
// end, case-sensitive or by the simple lower-case mapping of each unit, with
// whole-word matches bounded by the script's word classes (a space is code
// 32; a word character is A-Z, a-z, 0-9, '_' or any code above 128).
#pragma once

#include <cstdint>
#include <string_view>

namespace Quelbrook {

bool IsScriptWordChar(char16_t c);
// The first character of the word run at p (after spaces before it), or p
// for a character of neither class; FindWordEnd mirrors it.
int32_t FindWordStart(std::u16string_view text, int32_t p);
int32_t FindWordEnd(std::u16string_view text, int32_t p);

// Where the first match of `needle` lies searching from `start` (clamped to
// [0, text length - needle length]) down to the last possible start or up
// to 0, both ends included; -1 when none (or for an empty needle).
int32_t FindInScript(std::u16string_view text, int32_t start, std::u16string_view needle, bool down,
                     bool matchCase, bool wholeWord);

}  // namespace Quelbrook
