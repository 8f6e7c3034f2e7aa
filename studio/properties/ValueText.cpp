/*
 * Converts UTF-16 text to numbers and numbers to narrow text. Most parsing goes through the
 * platform's Wcs functions, with one helper settling the end pointer; unsigned 64-bit parsing is
 * done by hand. Formatting uses std::to_chars, which ignores the locale and writes no terminator,
 * so the end pointer it returns gives the length.
 */
#include "studio/properties/ValueText.h"

#include <charconv>

#include "platform/win32/WideChar.h"

namespace valuetext {
namespace {

int32_t DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Larger than any base used here, so the digit test in ToUInt64 stops on such a character.
  return 99;
}

template <typename Parse>
auto WithEnd(const WCHAR* text, const WCHAR** end, Parse parse) {
  WCHAR* stop = nullptr;
  auto v = parse(text, &stop);
  // A parser that leaves stop null counts as having used nothing.
  if (end) *end = stop ? stop : text;
  return v;
}

}  // namespace

int32_t ToInt32(const WCHAR* text, const WCHAR** end) {
  return WithEnd(text, end, [](const WCHAR* t, WCHAR** e) { return WcsToL(t, e, 0); });
}

uint32_t ToUInt32(const WCHAR* text, const WCHAR** end) {
  return WithEnd(text, end, [](const WCHAR* t, WCHAR** e) { return WcsToUL(t, e, 0); });
}

int64_t ToInt64(const WCHAR* text, const WCHAR** end) {
  return WithEnd(text, end, [](const WCHAR* t, WCHAR** e) { return WcsToI64(t, e, 0); });
}

double ToDouble(const WCHAR* text, const WCHAR** end) {
  return WithEnd(text, end, [](const WCHAR* t, WCHAR** e) { return WcsToD(t, e); });
}

// As _wcstoui64: a '-' negates modulo 2^64, out-of-range values give the maximum.
uint64_t ToUInt64(const WCHAR* text, const WCHAR** end) {
  // Set first, so text without digits reports its start, before any white space or sign.
  if (end) *end = text;
  const WCHAR* p = text;
  while (IsWSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  uint64_t base = 10;
  // The prefix needs a hex digit after it: "0xZ" reads as octal 0 and ends at the x.
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == u'0') {
    base = 8;
  }
  const WCHAR* digits = p;
  uint64_t value = 0;
  bool overflow = false;
  for (; static_cast<uint64_t>(DigitValue(*p)) < base; ++p) {
    auto d = static_cast<uint64_t>(DigitValue(*p));
    // Tested before multiplying: in base 10, 1844674407370955161 still takes a 5 but not a 6. The
    // loop runs on, so *end passes the remaining digits.
    if (value > (UINT64_MAX - d) / base) overflow = true;
    value = value * base + d;
  }
  if (p == digits) return 0;
  if (end) *end = p;
  if (overflow) return UINT64_MAX;
  return negative ? 0 - value : value;
}

std::string FromInt(int64_t value) {
  char b[32];
  auto r = std::to_chars(b, b + sizeof(b), value);
  return std::string(b, r.ptr);
}

std::string FromUInt(uint64_t value) {
  char b[32];
  auto r = std::to_chars(b, b + sizeof(b), value);
  return std::string(b, r.ptr);
}

std::string FromDoubleG20(double value) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof(b), value, std::chars_format::general, 20);
  return std::string(b, r.ptr);
}

std::string FromDoubleF6(double value) {
  // The largest double has 309 integer digits; sign, point and six decimals make 317.
  char b[400];
  auto r = std::to_chars(b, b + sizeof(b), value, std::chars_format::fixed, 6);
  return std::string(b, r.ptr);
}

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

int32_t HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace valuetext
