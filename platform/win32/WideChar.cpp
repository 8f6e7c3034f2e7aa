/*
 * Implements C-runtime style string work on 16-bit units, which wchar_t functions cannot do where
 * wchar_t is 32 bits wide. The case-insensitive comparisons fold one unit at a time, so no text is
 * allocated or changed. The integer parsers share ParseInt, which yields sign, magnitude and end,
 * and each then clamps to its own range. The conversions and their length counterparts share one
 * decoder per encoding, so a counted length matches what is written, ill-formed input included.
 * Apart from a C locale created on first use, the functions keep no state.
 */
#include "platform/win32/WideChar.h"

#include <unicode/uchar.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

size_t WcsLen(const WCHAR* s) {
  const WCHAR* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

// The count is tested before the unit is read, so s[max] is never touched and text without a
// terminator is fine.
size_t WcsNLen(const WCHAR* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// Testing *a is enough to stop at either end, since a shorter b differs there. The order is by
// code unit, not code point: surrogates sort below U+E000 to U+FFFF, so U+10000 comes before
// U+FF5E.
int WcsCmp(const WCHAR* a, const WCHAR* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

int WcsNCmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    // Stopping at a shared terminator keeps the loop inside both texts when n is larger than their
    // length.
    if (*a != *b || !*a) return static_cast<int>(*a) - static_cast<int>(*b);
  }
  return 0;
}

WCHAR ToWLower(WCHAR ch) {
  if (ch < 0x80) return (ch >= u'A' && ch <= u'Z') ? static_cast<WCHAR>(ch + 32) : ch;
  // Half of a surrogate pair has no case mapping of its own.
  if (ch >= 0xD800 && ch <= 0xDFFF) return ch;
  UChar32 r = u_tolower(static_cast<UChar32>(ch));
  // A mapping that does not fit one unit is dropped and the character returned as it was.
  return r <= 0xFFFF ? static_cast<WCHAR>(r) : ch;
}

WCHAR ToWUpper(WCHAR ch) {
  if (ch < 0x80) return (ch >= u'a' && ch <= u'z') ? static_cast<WCHAR>(ch - 32) : ch;
  if (ch >= 0xD800 && ch <= 0xDFFF) return ch;
  UChar32 r = u_toupper(static_cast<UChar32>(ch));
  return r <= 0xFFFF ? static_cast<WCHAR>(r) : ch;
}

// Lower-casing affects the order as well as equality: '_' (0x5F) sorts before letters here,
// because 'A' (0x41) is compared as 'a' (0x61).
int WcsICmp(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    WCHAR ca = ToWLower(*a);
    WCHAR cb = ToWLower(*b);
    if (ca != cb || !ca) return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

int WcsNICmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    WCHAR ca = ToWLower(*a);
    WCHAR cb = ToWLower(*b);
    if (ca != cb || !ca) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  return 0;
}

static int AsciiLower(char c) {
  // Going through unsigned char keeps UTF-8 bytes above 0x7F positive, so they sort after ASCII.
  // They are compared exactly.
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

int StrNICmpA(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    const int ca = AsciiLower(*a);
    const int cb = AsciiLower(*b);
    if (ca != cb || !ca) return ca - cb;
  }
  return 0;
}

// The largest size_t serves as "no limit"; the terminator ends the loop first.
int StrICmpA(const char* a, const char* b) { return StrNICmpA(a, b, static_cast<size_t>(-1)); }

const WCHAR* WcsChr(const WCHAR* s, WCHAR ch) {
  for (;; ++s) {
    // The match is tested before the terminator, which is what lets a search for 0 return the end
    // of the text.
    if (*s == ch) return s;
    if (!*s) return nullptr;
  }
}
// The static_cast selects the const overload; without it the function would call itself. Casting
// const away is fine because s came in writable.
WCHAR* WcsChr(WCHAR* s, WCHAR ch) { return const_cast<WCHAR*>(WcsChr(static_cast<const WCHAR*>(s), ch)); }

const WCHAR* WcsRChr(const WCHAR* s, WCHAR ch) {
  const WCHAR* found = nullptr;
  for (;; ++s) {
    if (*s == ch) found = s;
    if (!*s) return found;
  }
}
WCHAR* WcsRChr(WCHAR* s, WCHAR ch) { return const_cast<WCHAR*>(WcsRChr(static_cast<const WCHAR*>(s), ch)); }

// Jumps to each occurrence of the needle's first unit and compares the rest there. Finding "aab"
// in "aaab" fails at index 0 on the third unit, then matches at index 1. The cost can reach the
// product of both lengths.
const WCHAR* WcsStr(const WCHAR* s, const WCHAR* needle) {
  WCHAR first = *needle;
  if (!first) return s;
  // first is not 0 here, so WcsChr cannot return the terminator and ++s stays within the text.
  for (; (s = WcsChr(s, first)) != nullptr; ++s) {
    size_t i = 1;
    while (needle[i] && s[i] == needle[i]) ++i;
    if (!needle[i]) return s;
  }
  return nullptr;
}
WCHAR* WcsStr(WCHAR* s, const WCHAR* needle) {
  return const_cast<WCHAR*>(WcsStr(static_cast<const WCHAR*>(s), needle));
}

const WCHAR* WcsPBrk(const WCHAR* s, const WCHAR* set) {
  for (; *s; ++s) {
    for (const WCHAR* c = set; *c; ++c) {
      if (*c == *s) return s;
    }
  }
  return nullptr;
}
WCHAR* WcsPBrk(WCHAR* s, const WCHAR* set) { return const_cast<WCHAR*>(WcsPBrk(static_cast<const WCHAR*>(s), set)); }

size_t WcsSpn(const WCHAR* s, const WCHAR* set) {
  size_t n = 0;
  for (; s[n]; ++n) {
    const WCHAR* c = set;
    while (*c && *c != s[n]) ++c;
    // Reaching the set's terminator means the unit is not in the set. An empty set therefore gives
    // 0.
    if (!*c) break;
  }
  return n;
}

size_t WcsCSpn(const WCHAR* s, const WCHAR* set) {
  size_t n = 0;
  for (; s[n]; ++n) {
    const WCHAR* c = set;
    while (*c && *c != s[n]) ++c;
    // The opposite test to WcsSpn: "ab=c" with the set "=" gives 2, and an empty set gives the
    // whole length.
    if (*c) break;
  }
  return n;
}

WCHAR* WcsCpyN(WCHAR* dest, const WCHAR* src, size_t destCount) {
  if (destCount == 0) return dest;
  size_t i = 0;
  // Leaves room for the terminator: destCount 4 turns "hello" into "hel", and 1 stores the
  // terminator alone. Unlike strncpy, the rest of dest is not filled.
  for (; i + 1 < destCount && src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

bool IsWSpace(WCHAR ch) {
  if (ch <= 0x20) return ch == 0x20 || (ch >= 0x09 && ch <= 0x0D);
  if (ch < 0x85) return false;
  switch (ch) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return ch >= 0x2000 && ch <= 0x200A;
  }
}

namespace {

int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Larger than the highest base, 36, so the digit loop in ParseInt stops at anything that is not
  // a digit or letter, the terminator included.
  return 99;
}

// Parses the magnitude; *overflow is set when it does not fit 64 bits.
struct ParsedInt {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  const WCHAR* end = nullptr;  // s when no digits
};

ParsedInt ParseInt(const WCHAR* s, int base) {
  ParsedInt r;
  r.end = s;
  // An unsupported base yields magnitude 0 with end at s, so the callers return 0 just as for text
  // without digits.
  if (base < 0 || base == 1 || base > 36) return r;
  const WCHAR* p = s;
  while (IsWSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') {
    r.negative = *p == u'-';
    ++p;
  }
  // The prefix counts only when a hex digit follows. "0xg" is read as the single digit 0 with end
  // at the x.
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    // The leading 0 is not skipped, so "0" alone still counts as a digit. "010" gives 8, and "08"
    // gives 0 with end at the 8.
    base = p[0] == u'0' ? 8 : 10;
  }
  const WCHAR* digits = p;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    // Tests for room before multiplying. In base 10, 1844674407370955161 can still take a final 5,
    // giving UINT64_MAX, but not a 6. The loop runs on after an overflow so that end lands behind
    // the last digit.
    if (r.magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      r.overflow = true;
    } else {
      r.magnitude = r.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  if (p != digits) r.end = p;
  return r;
}

void SetEnd(WCHAR** end, const WCHAR* at) {
  if (end) *end = const_cast<WCHAR*>(at);
}

}  // namespace

int32_t WcsToL(const WCHAR* s, WCHAR** end, int base) {
  ParsedInt r = ParseInt(s, base);
  SetEnd(end, r.end);
  if (r.negative) {
    // The negative side reaches one further than the positive, so 0x80000000 itself is allowed. It
    // is negated in 64 bits because 2147483648 does not fit int32_t.
    if (r.overflow || r.magnitude > 0x80000000ull) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(r.magnitude));
  }
  if (r.overflow || r.magnitude > 0x7FFFFFFFull) return INT32_MAX;
  return static_cast<int32_t>(r.magnitude);
}

uint32_t WcsToUL(const WCHAR* s, WCHAR** end, int base) {
  ParsedInt r = ParseInt(s, base);
  SetEnd(end, r.end);
  // The range is checked on the magnitude, before the sign: "-1" gives 0xFFFFFFFF by wrapping,
  // while "-4294967296" saturates to the same value.
  if (r.overflow || r.magnitude > 0xFFFFFFFFull) return UINT32_MAX;
  uint32_t v = static_cast<uint32_t>(r.magnitude);
  return r.negative ? 0u - v : v;
}

int64_t WcsToI64(const WCHAR* s, WCHAR** end, int base) {
  ParsedInt r = ParseInt(s, base);
  SetEnd(end, r.end);
  if (r.negative) {
    if (r.overflow || r.magnitude > 0x8000000000000000ull) return INT64_MIN;
    // Subtracting as unsigned also covers a magnitude of 2^63, which int64_t could not hold before
    // negation.
    return static_cast<int64_t>(0 - r.magnitude);
  }
  if (r.overflow || r.magnitude > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(r.magnitude);
}

int32_t WToI(const WCHAR* s) { return WcsToL(s, nullptr, 10); }

double WcsToD(const WCHAR* s, WCHAR** end) {
  // Created once, on the first call, and kept for the life of the process. It keeps the decimal
  // point a '.' whatever setlocale has chosen.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const WCHAR* p = s;
  while (IsWSpace(*p)) ++p;
  // Only ASCII can belong to a number; copy the candidate run and let the C
  // library parse it under the C locale.
  const WCHAR* q = p;
  while (*q && *q < 0x80 && !IsWSpace(*q)) ++q;
  // One byte per unit, so an offset into narrow is also an offset from p. For "1.5px" strtod_l
  // uses 3 bytes and end points at the p.
  std::string narrow(static_cast<size_t>(q - p), '\0');
  for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<char>(p[i]);
  char* narrowEnd = nullptr;
  double v = strtod_l(narrow.c_str(), &narrowEnd, cLocale);
  size_t used = static_cast<size_t>(narrowEnd - narrow.c_str());
  // With nothing parsed, end goes back to s, before any white space that was skipped.
  SetEnd(end, used ? p + used : s);
  return v;
}

// UTF-8 <-> UTF-16 ---------------------------------------------------------------

namespace {

// Needs i < n. On an error i moves by one byte only, so a broken sequence is tried again from its
// next byte and a valid character after it is not swallowed.
char32_t DecodeUtf8(const unsigned char* t, size_t n, size_t& i) {
  unsigned char b = t[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only encode ASCII in two bytes; above
  // 0xF4 the value would exceed U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (n - i < len) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    unsigned char c = t[i + k];
    // A terminator is no continuation byte, so a sequence cut short by one stops here before
    // anything behind it is read.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects values with a shorter form (E0 80 80 decodes to 0, below 0x800), surrogates (ED A0 80
  // is U+D800) and values past U+10FFFF (F4 90 80 80 is 0x110000).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

size_t Utf8ToUtf16(const char* text, size_t bytes, WCHAR* dest) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  size_t o = 0;
  while (i < bytes) {
    if (t[i] < 0x80) {
      dest[o++] = t[i++];
      continue;
    }
    char32_t cp = DecodeUtf8(t, bytes, i);
    // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00. Four bytes become two units, so the output never outgrows the input.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      dest[o++] = static_cast<WCHAR>(0xD800 + (cp >> 10));
      dest[o++] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
    } else {
      dest[o++] = static_cast<WCHAR>(cp);
    }
  }
  return o;
}

// Must advance exactly as Utf8ToUtf16 does, since a buffer sized from this count is filled by that
// function.
size_t Utf8ToUtf16Length(const char* text, size_t bytes) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  size_t o = 0;
  while (i < bytes) {
    if (t[i] < 0x80) {
      ++i;
      ++o;
      continue;
    }
    o += DecodeUtf8(t, bytes, i) >= 0x10000 ? 2 : 1;
  }
  return o;
}

namespace {

char32_t DecodeUtf16(const WCHAR* t, size_t n, size_t& i) {
  char32_t c = t[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // The second unit is consumed only if it completes the pair. After a lone high surrogate, i
  // stays on the next unit, which is then decoded on its own.
  if (c <= 0xDBFF && i < n && t[i] >= 0xDC00 && t[i] <= 0xDFFF) {
    return 0x10000 + ((c - 0xD800) << 10) + (t[i++] - 0xDC00);
  }
  return 0xFFFD;
}

}  // namespace

size_t EncodeUtf8(char32_t c, char* out) {
  auto* d = reinterpret_cast<unsigned char*>(out);
  if (c < 0x80) {
    d[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    d[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    d[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  // Values past U+10FFFF share this branch because their replacement, U+FFFD, takes three bytes
  // too. U+20AC comes out as E2 82 AC.
  if (c < 0x10000 || c > 0x10FFFF) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    d[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    d[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  d[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  d[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  d[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  d[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

size_t Utf16ToUtf8(const WCHAR* text, size_t units, char* dest) {
  size_t i = 0;
  size_t o = 0;
  while (i < units) {
    if (text[i] < 0x80) {
      dest[o++] = static_cast<char>(text[i++]);
      continue;
    }
    o += EncodeUtf8(DecodeUtf16(text, units, i), dest + o);
  }
  return o;
}

size_t Utf16ToUtf8Length(const WCHAR* text, size_t units) {
  size_t i = 0;
  size_t o = 0;
  while (i < units) {
    char32_t c = DecodeUtf16(text, units, i);
    // A lone surrogate arrives as U+FFFD and counts 3, the same as EncodeUtf8 writes.
    o += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return o;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  // The string starts at the largest possible size and is cut to the units actually written.
  out.resize(Utf8ToUtf16(text.data(), text.size(), out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // Three bytes per unit is the worst case: a surrogate pair needs four bytes for its two units.
  std::string out(text.size() * 3, '\0');
  out.resize(Utf16ToUtf8(text.data(), text.size(), out.data()));
  return out;
}

// Does not check i against n, so the caller must keep i below n. Each call advances i by at least
// one, so a loop over the text ends.
char32_t DecodeUtf8At(const char* text, size_t n, size_t& i) {
  return DecodeUtf8(reinterpret_cast<const unsigned char*>(text), n, i);
}

char32_t DecodeUtf16At(const WCHAR* text, size_t n, size_t& i) { return DecodeUtf16(text, n, i); }
