/*
 * Converts lists of file names between UTF-16 strings and two byte forms, a DROPFILES block and
 * URI list text. The writers build their output front to back, while the readers treat their input
 * as unchecked bytes. ReadDropFilesBlock refuses a block as a whole at the first fault, whereas
 * ReadUriList drops a bad line and goes on. In both readers, names that arrive as bytes are turned
 * into UTF-16 only after IsUtf8 has accepted them.
 */
#include "platform/ui/DropFilesBlock.h"

#include <cstring>

#include "platform/win32/WideChar.h"

namespace plvui {
namespace {

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      // Leads C0 and C1 could only start overlong forms of values below 0x80, so the two-byte
      // range begins at C2.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, value = c & 0x07;
    } else {
      return false;
    }
    // n - i counts the lead byte too: a three-byte lead with only two bytes left gives 2 <= 2 and
    // fails before reading past the end.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      value = (value << 6) | (d & 0x3F);
    }
    // E2 82 AC builds 0x02, 0x82, 0x20AC and passes; E0 80 80 builds 0, which is below 0x800, and
    // fails.
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path of one URI, or empty when it is not a usable local file.
std::string LocalPath(const std::string& uri) {
  if (uri.size() < 6 || (uri.compare(0, 5, "file:") != 0 && uri.compare(0, 5, "FILE:") != 0)) return {};
  std::string rest = uri.substr(5);
  if (rest.compare(0, 2, "//") == 0) {
    const size_t slash = rest.find('/', 2);
    if (slash == std::string::npos) return {};
    const std::string host = rest.substr(2, slash - 2);
    if (!host.empty() && host != "localhost") return {};
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return {};
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size()) return {};
      const int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
      if (hi < 0 || lo < 0) return {};
      const char decoded = static_cast<char>(hi * 16 + lo);
      if (decoded == '\0') return {};
      path.push_back(decoded);
      i += 2;
    } else if (c == '?' || c == '#') {
      break;
    } else if (static_cast<unsigned char>(c) <= 0x20) {
      return {};
    } else {
      path.push_back(c);
    }
  }
  // Checked after decoding, since one character may span several escapes, as in %C3%A9.
  if (!IsUtf8(path)) return {};
  return path;
}

}  // namespace

// A wide block for the single name "ab" takes 20 + 6 + 2 = 28 bytes. An empty string among the
// paths would read back as the end of the list.
std::string MakeDropFilesBlock(const std::vector<std::u16string>& paths, bool wide) {
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = wide ? TRUE : FALSE;
  std::string block(sizeof header, '\0');
  std::memcpy(block.data(), &header, sizeof header);
  for (const std::u16string& path : paths) {
    if (wide) {
      const size_t at = block.size();
      block.resize(at + (path.size() + 1) * 2, '\0');
      std::memcpy(block.data() + at, path.data(), path.size() * 2);
    } else {
      block += Utf16ToUtf8(path);
      block.push_back('\0');
    }
  }
  block.append(wide ? 2 : 1, '\0');
  return block;
}

namespace {

bool ReadNames(const void* block, size_t size, std::vector<std::u16string>* paths) {
  if (!block || size < sizeof(DROPFILES)) return false;
  DROPFILES header;
  std::memcpy(&header, block, sizeof header);
  // Ensures at < size below, so the unsigned size - at cannot wrap.
  if (header.pFiles < sizeof(DROPFILES) || header.pFiles >= size) return false;
  const auto* bytes = static_cast<const unsigned char*>(block);
  size_t at = header.pFiles;
  if (header.fWide) {
    // Names of 16-bit units; the list must end with an empty name inside the block.
    for (;;) {
      std::u16string name;
      for (;;) {
        if (size - at < 2) return false;
        char16_t unit;
        std::memcpy(&unit, bytes + at, 2);
        at += 2;
        if (unit == 0) break;
        name.push_back(unit);
      }
      if (name.empty()) return true;
      paths->push_back(std::move(name));
    }
  }
  for (;;) {
    std::string name;
    for (;;) {
      if (at >= size) return false;
      const char c = static_cast<char>(bytes[at++]);
      if (c == '\0') break;
      name.push_back(c);
    }
    if (name.empty()) return true;
    if (!IsUtf8(name)) return false;
    paths->push_back(Utf8ToUtf16(name));
  }
}

}  // namespace

// Names are gathered in a local list, so a fault halfway leaves the caller none of them.
bool ReadDropFilesBlock(const void* block, size_t size, std::vector<std::u16string>* paths) {
  std::vector<std::u16string> names;
  const bool whole = ReadNames(block, size, &names);
  if (whole) *paths = std::move(names);
  else paths->clear();
  return whole;
}

std::string MakeUriList(const std::vector<std::u16string>& paths) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::u16string& path : paths) {
    out += "file://";
    for (const char c : Utf16ToUtf8(path)) {
      const auto u = static_cast<unsigned char>(c);
      const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '/' ||
                         u == '-' || u == '_' || u == '.' || u == '~';
      if (plain) {
        out.push_back(c);
      } else {
        out.push_back('%');
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 15]);
      }
    }
    out += "\r\n";
  }
  return out;
}

std::vector<std::u16string> ReadUriList(const std::string& text) {
  std::vector<std::u16string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline; start then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string path = LocalPath(line);
    if (!path.empty()) paths.push_back(Utf8ToUtf16(path));
  }
  return paths;
}

}  // namespace plvui
