/*
 * Holds the rules of the pack format: how resource types and names are written, how string blocks
 * are laid out, and the UTF-8/UTF-16 conversions both need. Stored entry names and caller
 * arguments go through different entry points but end in the same canonical form, so the two can
 * be compared directly. Parsers write their outputs only on success and otherwise return false.
 * The functions share no state.
 */
#include "platform/resources/PackFormat.h"

#include <cstring>

namespace plv::resources {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale; other letters must match
// exactly.
char16_t FoldUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

// "#<digits>" with a value 1..65535 and no leading zero.
bool ParseNumber(std::u16string_view text, WORD* id) {
  // Two to six characters are "#1" to "#65535". Refusing a leading zero leaves one spelling per
  // number.
  if (text.size() < 2 || text.size() > 6 || text[0] != u'#' || text[1] == u'0') return false;
  uint32_t value = 0;
  for (char16_t c : text.substr(1)) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  // Five digits can still be too much: "#70000" gives 70000, above 65535.
  if (value == 0 || value > 0xFFFF) return false;
  *id = static_cast<WORD>(value);
  return true;
}

std::u16string NumberText(WORD id) {
  std::u16string text = u"#";
  char digits[8];
  int n = 0;
  do {
    // Digits come out last first, so 120 is stored as '0', '2', '1' and the loop below reads them
    // backwards to give "#120".
    digits[n++] = static_cast<char>('0' + id % 10);
    id = static_cast<WORD>(id / 10);
  } while (id != 0);
  while (n > 0) text.push_back(static_cast<char16_t>(digits[--n]));
  return text;
}

// Shared end of both parsers. A text starting with '#' has to be a number and does not fall back
// to being a name.
bool PartFromWide(std::u16string_view text, ResourcePart* out) {
  if (text.empty() || text.size() > kMaxPartLength) return false;
  ResourcePart part;
  if (text[0] == u'#') {
    if (!ParseNumber(text, &part.id)) return false;
    part.canonical = NumberText(part.id);
  } else {
    part.canonical.reserve(text.size());
    for (char16_t c : text) {
      // Without separators inside a part, a joined key "<type>/<name>" can be split in only one
      // way.
      if (c < 0x20 || c == u'/' || c == u'\\') return false;
      part.canonical.push_back(FoldUpper(c));
    }
  }
  *out = std::move(part);
  return true;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool ParseStoredPart(std::string_view text, ResourcePart* out) {
  std::u16string wide;
  // A UTF-16 unit comes from at most three UTF-8 bytes, so 1024 bytes is a cheap first limit that
  // refuses no part of legal length; PartFromWide checks the exact one.
  if (text.size() > kMaxPartLength * 4 || !PackUtf8ToUtf16(text, &wide)) return false;
  return PartFromWide(wide, out);
}

bool ParseCallerPart(LPCWSTR text, ResourcePart* out) {
  if (text == nullptr) return false;
  // An integer resource is a number below 65536 carried in the pointer itself, so it must be
  // recognised before the text is read.
  if (IS_INTRESOURCE(text)) {
    WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(text));
    if (id == 0) return false;
    out->id = id;
    out->canonical = NumberText(id);
    return true;
  }
  // Counting stops at 257 units, enough for PartFromWide to see that the text is too long without
  // reading on to its end.
  size_t n = 0;
  while (n <= kMaxPartLength && text[n] != 0) ++n;
  return PartFromWide(std::u16string_view(text, n), out);
}

bool SplitEntryName(std::string_view entry, std::string_view* type, std::string_view* name) {
  size_t slash = entry.find('/');
  // Only the first slash splits: "A/B/C" gives the name "B/C", which ParseStoredPart then refuses.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= entry.size()) return false;
  *type = entry.substr(0, slash);
  *name = entry.substr(slash + 1);
  return true;
}

// Strings have no offset table, so the walk goes through all earlier ones. With bytes 02 00 41 00
// 42 00 00 00 and index 1, it reads length 2, skips four bytes to 6, reads length 0 and returns
// offset 8, length 0.
bool LocateStringInBlock(const uint8_t* data, size_t size, UINT index, size_t* offset, size_t* length) {
  if (index >= kStringsPerBlock) return false;
  size_t pos = 0;
  for (UINT i = 0;; ++i) {
    // pos stays at or below size because each step is checked before it is taken, so this
    // subtraction cannot wrap.
    if (size - pos < 2) return false;
    size_t units = ReadU16(data + pos);
    pos += 2;
    if ((size - pos) / 2 < units) return false;
    if (i == index) {
      *offset = pos;
      *length = units;
      return true;
    }
    pos += units * 2;
  }
}

bool IsValidStringBlock(const uint8_t* data, size_t size) {
  size_t offset = 0, length = 0;
  // Reaching the last string proves that the 15 before it fit as well. Bytes after it are allowed.
  return LocateStringInBlock(data, size, kStringsPerBlock - 1, &offset, &length);
}

std::vector<uint8_t> EncodeStringBlock(const std::array<std::u16string, kStringsPerBlock>& strings) {
  std::vector<uint8_t> block;
  for (const std::u16string& s : strings) {
    // The length field has 16 bits, so a longer string is cut at 65535 units. An empty string
    // still takes its two length bytes.
    size_t units = s.size() > 0xFFFF ? 0xFFFF : s.size();
    block.push_back(static_cast<uint8_t>(units & 0xFF));
    block.push_back(static_cast<uint8_t>(units >> 8));
    for (size_t i = 0; i < units; ++i) {
      block.push_back(static_cast<uint8_t>(s[i] & 0xFF));
      block.push_back(static_cast<uint8_t>(s[i] >> 8));
    }
  }
  return block;
}

bool PackUtf8ToUtf16(std::string_view text, std::u16string* out) {
  std::u16string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    size_t extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII.
      cp = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (text.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are refused.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Values past 0xFFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  *out = std::move(result);
  return true;
}

std::string PackUtf16ToUtf8(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a pair back into one code point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600. The extra step of i skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      result.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes hold 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
      result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return result;
}

}  // namespace plv::resources
