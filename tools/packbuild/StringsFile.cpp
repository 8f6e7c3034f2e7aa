/*
 * Reads a strings file in which each line holds a name, a decimal id and a quoted text, parted by
 * blanks. ReadStringsFile splits the line and ParseQuoted turns the text into UTF-16. The first
 * bad line ends the reading with a message naming file and line, and entries read before it stay
 * in the output. Repeated names or ids pass here; the pack builder's main rejects them.
 */
#include "tools/packbuild/StringsFile.h"

#include <charconv>
#include <fstream>

#include "platform/resources/PackFormat.h"

namespace packbuild {
namespace {

// Names become C++ constants in the generated header, so they keep to ASCII identifier characters.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the quoted text starting at line[pos] == '"'; returns the error or "".
std::string ParseQuoted(std::string_view line, size_t pos, std::u16string* text) {
  std::string utf8;
  std::u16string result;
  // Converts the plain bytes gathered so far as one run, since a character may span several bytes.
  // It must run before an escape's unit is appended, to keep the text in order.
  auto flush = [&]() {
    std::u16string wide;
    if (!plv::resources::PackUtf8ToUtf16(utf8, &wide)) return false;
    result += wide;
    utf8.clear();
    return true;
  };
  ++pos;
  while (true) {
    if (pos >= line.size()) return "the text has no closing quote";
    char c = line[pos++];
    if (c == '"') break;
    if (c != '\\') {
      utf8.push_back(c);
      continue;
    }
    if (pos >= line.size()) return "a '\\' ends the line";
    char e = line[pos++];
    char16_t unit = 0;
    switch (e) {
      case 'n': unit = u'\n'; break;
      case 'r': unit = u'\r'; break;
      case 't': unit = u'\t'; break;
      case '0': unit = 0; break;
      case '\\': unit = u'\\'; break;
      case '"': unit = u'"'; break;
      case 'u': {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
          // A line that ends early counts as a bad digit, so nothing past its end is read.
          int h = pos < line.size() ? HexValue(line[pos]) : -1;
          if (h < 0) return "\\u needs four hexadecimal digits";
          v = v * 16 + static_cast<uint32_t>(h);
          ++pos;
        }
        unit = static_cast<char16_t>(v);
        break;
      }
      default:
        return std::string("unknown escape \\") + e;
    }
    if (!flush()) return "the text is not UTF-8";
    result.push_back(unit);
  }
  if (!flush()) return "the text is not UTF-8";
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos != line.size()) return "text after the closing quote";
  // Counts UTF-16 units after escapes are resolved, not bytes of the line.
  if (result.size() > 0xFFFF) return "the text is longer than 65535 units";
  *text = std::move(result);
  return "";
}

}  // namespace

bool ReadStringsFile(const std::string& path, std::vector<StringEntry>* out, std::string* message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *message = path + ": cannot open";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The file is opened in binary mode, so a CRLF line still carries its '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = path + ":" + std::to_string(number);
    size_t pos = 0;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size() || line[pos] == '#' || line.compare(pos, 2, "//") == 0) continue;
    StringEntry entry;
    entry.where = where;
    if (!IsIdentStart(line[pos])) {
      *message = where + ": a line starts with a name (IDS_...)";
      return false;
    }
    size_t start = pos;
    while (pos < line.size() && IsIdentChar(line[pos])) ++pos;
    entry.name = line.substr(start, pos - start);
    size_t blanks = pos;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    uint32_t id = 0;
    auto [end, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), id);
    // from_chars takes digits only, with no sign or leading blank. 70000 parses but fails the
    // range test, and pos == blanks means no blank followed the name.
    if (pos == blanks || ec != std::errc() || id > 0xFFFF || end == line.data() + pos) {
      *message = where + ": the name is followed by a string id (0-65535)";
      return false;
    }
    entry.id = id;
    pos = static_cast<size_t>(end - line.data());
    size_t afterId = pos;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    // An id such as 12x stops at the x and fails here, as no blank follows the digits.
    if (pos == afterId || pos >= line.size() || line[pos] != '"') {
      *message = where + ": the id is followed by a quoted text";
      return false;
    }
    // The text must be the last thing on its line; even a trailing comment is an error.
    std::string error = ParseQuoted(line, pos, &entry.text);
    if (!error.empty()) {
      *message = where + ": " + error;
      return false;
    }
    out->push_back(std::move(entry));
  }
  return true;
}

}  // namespace packbuild
