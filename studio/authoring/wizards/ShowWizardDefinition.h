// The show wizard's definition document: element lookup by backslash paths,
// element texts, the Package mark, the description markup and the rule for
// paths the document names below the program's Bin folder. The document is
// read only (platform/xml: no network, no entity expansion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml/XmlDocument.h"

namespace wizard {

using Element = XmlDocument::Element;

// Follows the path's components ('\' separated, leading ones ignored) from
// start: each component matches the first child of that exact name. True when
// the first component was found; *out is the deepest element reached.
bool FindChildByPath(const Element* start, std::string_view path, const Element** out);

// Empties *text, then on a successful lookup copies the element's whole text
// (at most `most` characters). Returns the lookup's result.
bool GetChildText(const Element* start, std::string_view path, std::u16string* text, size_t most = SIZE_MAX);

// True when the element carries an attribute named "Package", whatever its value.
bool IsPackageElement(const Element& element);

// "[t]...[/t]" title, "[b]...[/b]" body, "[f]...[/f]" footer, each from the
// first opening tag to the first closing tag after it. A missing title or
// footer is empty; a missing body is the whole text.
struct DescriptionSections {
  std::u16string title, body, footer;
};
DescriptionSections SplitDescriptionMarkup(std::u16string_view text);

// A document path ("\Wizard\Shows\A.tsh") appended to the Bin folder, '\'
// read as '/' and "." / ".." resolved. Empty when the value is empty or would
// leave the Bin folder.
std::string ResolveBinPath(const std::string& binFolder, std::u16string_view value);

}  // namespace wizard
