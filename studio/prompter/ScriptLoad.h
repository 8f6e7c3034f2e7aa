// Loading a script into the teleprompter as the main view does when a show
// opens: clear, set the font, insert the text (the default script when none),
// re-wrap, tell the window once, scroll to the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quelbrook {

class CD3DTeleprompter;

void SetTeleprompterText(CD3DTeleprompter& prompter, const std::u16string* text, int32_t height,
                         const std::u16string& face, uint32_t flags);

// The largest script file read (16 MiB, some 3,000 hours of reading); a
// larger one is refused whole.
constexpr size_t kMaxScriptFileBytes = size_t{16} << 20;

// UTF-8 script file content as the teleprompter's text: CR LF becomes LF,
// NUL units are dropped (the text is handled with its length, a NUL would end
// it for every C-string reader downstream).
std::u16string ScriptTextFromUtf8(std::string_view bytes);

}  // namespace Quelbrook
