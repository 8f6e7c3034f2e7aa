/*
 * Converts GUIDs to and from their braced registry text. One parsing and one formatting template
 * do the work, and the exported overloads choose between WCHAR and char. Parsing checks the whole
 * shape before it converts a digit, and takes both letter cases, while formatting writes upper
 * case.
 */
#include "platform/com/Guid.h"

namespace {

template <typename Char>
int HexDigit(Char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Char>
bool ParseGuid(const Char* t, GUID* out) {
  if (!t) return false;
  // Positions of the hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  static constexpr int kDashes[] = {9, 14, 19, 24};
  if (t[0] != '{') return false;
  // The scan stops at the first mismatch, and a terminator is neither a dash nor a digit, so a
  // short text is never read past its end.
  for (int i = 1; i < 37; ++i) {
    bool dash = false;
    for (int d : kDashes) dash |= (i == d);
    if (dash ? t[i] != '-' : HexDigit(t[i]) < 0) return false;
  }
  if (t[37] != '}' || t[38] != 0) return false;
  auto hex = [&](int pos, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) v = (v << 4) | static_cast<uint32_t>(HexDigit(t[pos + i]));
    return v;
  };
  GUID g;
  g.Data1 = hex(1, 8);
  g.Data2 = static_cast<WORD>(hex(10, 4));
  g.Data3 = static_cast<WORD>(hex(15, 4));
  g.Data4[0] = static_cast<BYTE>(hex(20, 2));
  g.Data4[1] = static_cast<BYTE>(hex(22, 2));
  // The digit pairs start at 25, 27 and so on; i = 5 reads characters 35 and 36, just before the
  // closing brace.
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(hex(25 + 2 * i, 2));
  *out = g;
  return true;
}

template <typename Char>
void FormatGuid(REFGUID g, Char* b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  int p = 0;
  auto put = [&](uint32_t v, int digits) {
    // Highest digit first: 0x1A with two digits shifts by 4, then by 0, giving "1A".
    for (int i = digits - 1; i >= 0; --i) b[p++] = static_cast<Char>(kHex[(v >> (4 * i)) & 0xF]);
  };
  b[p++] = '{';
  put(g.Data1, 8);
  b[p++] = '-';
  put(g.Data2, 4);
  b[p++] = '-';
  put(g.Data3, 4);
  b[p++] = '-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  b[p++] = '-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  b[p++] = '}';
  b[p] = 0;
}

}  // namespace

bool GuidFromString(const WCHAR* text, GUID* out) { return ParseGuid(text, out); }
bool GuidFromString(const char* text, GUID* out) { return ParseGuid(text, out); }
void GuidToString(REFGUID guid, WCHAR* buffer) { FormatGuid(guid, buffer); }
void GuidToString(REFGUID guid, char* buffer) { FormatGuid(guid, buffer); }
