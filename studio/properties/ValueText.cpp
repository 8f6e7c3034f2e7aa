#include "studio/properties/ValueText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace valuetext {
namespace {

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int32_t DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Magnitude and sign of an integer text, saturated at `limit`.
struct Scanned {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  const WCHAR* end = nullptr;
};

Scanned Scan(const WCHAR* text, uint64_t limit) {
  Scanned s;
  s.end = text;
  const WCHAR* p = text;
  while (IsSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') s.negative = *p++ == u'-';
  int base = 10;
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == u'0') {
    base = 8;
  }
  const WCHAR* digits = p;
  for (; DigitValue(*p) < base; ++p) {
    auto d = static_cast<uint64_t>(DigitValue(*p));
    if (s.magnitude > (limit - d) / static_cast<uint64_t>(base)) {
      s.overflow = true;
    } else {
      s.magnitude = s.magnitude * static_cast<uint64_t>(base) + d;
    }
  }
  if (p != digits) s.end = p;
  return s;
}

template <typename T>
T Signed(const WCHAR* text, const WCHAR** end) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  Scanned s = Scan(text, kMax + 1);
  if (end) *end = s.end;
  if (s.negative) {
    if (s.overflow || s.magnitude > kMax + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(0 - s.magnitude);
  }
  if (s.overflow || s.magnitude > kMax) return std::numeric_limits<T>::max();
  return static_cast<T>(s.magnitude);
}

template <typename T>
T Unsigned(const WCHAR* text, const WCHAR** end) {
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  Scanned s = Scan(text, kMax);
  if (end) *end = s.end;
  if (s.overflow) return std::numeric_limits<T>::max();
  T v = static_cast<T>(s.magnitude);
  return s.negative ? static_cast<T>(0 - v) : v;
}

}  // namespace

int32_t ToInt32(const WCHAR* text, const WCHAR** end) { return Signed<int32_t>(text, end); }
uint32_t ToUInt32(const WCHAR* text, const WCHAR** end) { return Unsigned<uint32_t>(text, end); }
int64_t ToInt64(const WCHAR* text, const WCHAR** end) { return Signed<int64_t>(text, end); }
uint64_t ToUInt64(const WCHAR* text, const WCHAR** end) { return Unsigned<uint64_t>(text, end); }

double ToDouble(const WCHAR* text, const WCHAR** end) {
  if (end) *end = text;
  const WCHAR* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  char buffer[512];
  size_t n = 0;
  while (n < sizeof(buffer) - 1 && p[n] > 0 && p[n] < 0x80) {
    buffer[n] = static_cast<char>(p[n]);
    ++n;
  }
  double value = 0;
  auto [stop, ec] = std::from_chars(buffer, buffer + n, value, std::chars_format::general);
  if (stop == buffer) return 0;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; strtod gives HUGE_VAL or 0.
    value = 0;
    for (const char* q = buffer; q < stop; ++q) {
      if (*q == 'e' || *q == 'E') {
        value = q[1] == '-' ? 0.0 : HUGE_VAL;
        break;
      }
      if (*q >= '1' && *q <= '9') value = HUGE_VAL;
    }
  }
  if (end) *end = p + (stop - buffer);
  return negative ? -value : value;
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
