// Fills a message text's "%s" places with the given texts, in order.
//
// The texts come from a table a caller may replace, so they are never used
// as printf formats: only "%s" (and "%%") are replaced, every other
// character is copied as it stands, and a "%s" with no text left stays as
// it is. The result is cut to `limit` characters.
#pragma once

#include <initializer_list>
#include <string>

namespace sysconfig {

std::u16string FormatMessageText(const std::u16string& format, std::initializer_list<std::u16string> texts,
                                 size_t limit);

}  // namespace sysconfig
