// Script text from an HTML fragment: the body's text with white space
// collapsed, paragraph ends and <br> as line feeds, the character entities
// of markup ("&lt;", "&gt;", "&amp;", "&quot;", "&apos;", numeric ones) as
// their characters, "&nbsp;" a space, other named entities and all tags
// dropped. The text ends at </body>, </html>, a zero code or the input's end.
#pragma once

#include <cstdint>
#include <string>

namespace Quelbrook {

// False (and `out` empty) when the fragment has no body tag.
bool HtmlToText(const char16_t* html, int32_t length, std::u16string* out);

}  // namespace Quelbrook
