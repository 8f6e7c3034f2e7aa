/*
 * Formats printf-style text into UTF-16 or UTF-8 buffers with one template engine. Engine copies
 * plain runs and offers each conversion to FastConversion; when that declines, ParseSpec fills a
 * FormatSpec that says which argument to fetch and so which Put function prints it. The text goes
 * through a Sink that keeps counting past the end of the buffer, so the result is the full length
 * even when the text is cut. Arguments are read through one shared va_list pointer, so each
 * conversion must fetch exactly its own, in order.
 */
#include "platform/win32/Printf.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/win32/WideChar.h"

namespace {

// Digits that can follow the point before only zeros can: a double's exact
// decimal expansion has at most 1074 fractional digits and 767 significant ones.
constexpr int kMaxFixedDigits = 1100;
constexpr int kMaxSignificantDigits = 800;
// ParseSpec saturates width and precision here, so that long digit runs fit the 32-bit fields.
constexpr int32_t kMaxField = INT_MAX;

// Parses one conversion from just behind the '%' and returns the position after it. It only
// describes the arguments; the caller fetches them, stars included. If the format ends early,
// conversion stays 0 and the returned pointer is still at the terminator, so the caller's scan
// does not run past it. `wide` says whether the format itself is wide, which decides what %s and
// %c mean.
template <class C>
const C* ParseSpec(const C* p, FormatSpec* s, bool wide) {
  // Field by field: a whole-struct copy of a temporary stalls store forwarding.
  s->left = s->plus = s->space = s->zero = s->alt = false;
  s->widthFromArg = s->precisionFromArg = false;
  s->width = 0;
  s->precision = -1;
  s->size = FormatSize::None;
  s->conversion = 0;
  s->arg = FormatArg::None;
  // Flags may come in any order and may repeat; the first other character leaves the loop through
  // the break below the switch.
  for (;; ++p) {
    switch (*p) {
      case '-': s->left = true; continue;
      case '+': s->plus = true; continue;
      case ' ': s->space = true; continue;
      case '#': s->alt = true; continue;
      case '0': s->zero = true; continue;
      default: break;
    }
    break;
  }
  if (*p == '*') {
    s->widthFromArg = true;
    ++p;
  } else {
    int64_t w = 0;
    // The sum is made in 64 bits and clamped after every digit, so 99999999999 ends as 2147483647.
    for (; *p >= '0' && *p <= '9'; ++p) w = std::min<int64_t>(w * 10 + (*p - '0'), kMaxField);
    s->width = static_cast<int32_t>(w);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      s->precisionFromArg = true;
      ++p;
    } else {
      // A point without digits leaves v at 0, so "%.f" means precision 0, while a missing point
      // keeps -1, the conversion's default.
      int64_t v = 0;
      for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), kMaxField);
      s->precision = static_cast<int32_t>(v);
    }
  }
  switch (*p) {
    case 'h':
      ++p;
      s->size = FormatSize::Short;
      if (*p == 'h') {
        ++p;
        s->size = FormatSize::Char;
      }
      break;
    case 'l':
      ++p;
      s->size = FormatSize::Long;
      if (*p == 'l') {
        ++p;
        s->size = FormatSize::LongLong;
      }
      break;
    case 'w': ++p; s->size = FormatSize::Wide; break;
    case 'L': ++p; s->size = FormatSize::LongDouble; break;
    case 'z': ++p; s->size = FormatSize::SizeT; break;
    case 'j': ++p; s->size = FormatSize::IntMax; break;
    case 't': ++p; s->size = FormatSize::PtrDiff; break;
    // F and N are consumed without effect; size stays None.
    case 'F':
    case 'N': ++p; break;
    // I64 and I32 name a size; a bare I, as in "%Id", is pointer-sized and is read as 64 bits
    // further down.
    case 'I':
      ++p;
      if (p[0] == '6' && p[1] == '4') {
        p += 2;
        s->size = FormatSize::Int64;
      } else if (p[0] == '3' && p[1] == '2') {
        p += 2;
        s->size = FormatSize::Int32;
      } else {
        s->size = FormatSize::IntPtr;
      }
      break;
    default: break;
  }
  C conv = *p;
  if (conv == 0) return p;
  // The unsigned cast matters where plain char is signed. A unit outside ASCII does not fit
  // conversion, so '?' stands for it; arg stays None and the engine prints the original unit
  // through the returned pointer.
  if (static_cast<std::make_unsigned_t<C>>(conv) >= 0x80) {
    s->conversion = '?';  // printed as it stands
    return p + 1;
  }
  s->conversion = static_cast<char>(conv);
  ++p;
  // Lower-case c and s take the width of the format string, upper-case ones the other: "%s" is
  // wide in a wide format and narrow in a narrow one, "%S" the reverse. A size overrides this: h
  // and hh force narrow, l and w force wide.
  auto textArg = [&](FormatArg narrow, FormatArg wideArg) {
    bool lower = conv == 'c' || conv == 's';
    bool isWide = lower == wide;
    if (s->size == FormatSize::Short || s->size == FormatSize::Char) isWide = false;
    if (s->size == FormatSize::Long || s->size == FormatSize::Wide) isWide = true;
    return isWide ? wideArg : narrow;
  };
  switch (conv) {
    case 'c': case 'C': s->arg = textArg(FormatArg::NarrowChar, FormatArg::WideChar); break;
    case 's': case 'S': s->arg = textArg(FormatArg::NarrowString, FormatArg::WideString); break;
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
      // A single l falls into the default case, so "%ld" reads a 32-bit int, the size of long on
      // Windows.
      switch (s->size) {
        case FormatSize::LongLong: case FormatSize::Int64: case FormatSize::IntPtr:
        case FormatSize::SizeT: case FormatSize::IntMax: case FormatSize::PtrDiff:
          s->arg = FormatArg::Int64;
          break;
        default: s->arg = FormatArg::Int32; break;
      }
      break;
    case 'e': case 'E': case 'f': case 'g': case 'G': case 'a': case 'A': s->arg = FormatArg::Double; break;
    case 'p': case 'n': s->arg = FormatArg::Pointer; break;
    default: s->arg = FormatArg::None; break;
  }
  return p;
}

// Output into a bounded buffer; counts everything, writes what fits.
template <class C>
struct Sink {
  C* buf;
  size_t cap;  // writable units before the terminator
  // Units produced so far, including those that did not fit, so it may exceed cap.
  size_t pos = 0;

  void Put(C c) {
    if (pos < cap) buf[pos] = c;
    ++pos;
  }
  void Fill(C c, size_t n) {
    // Tested first because cap - pos would wrap around once the text is cut. Even a width of
    // INT_MAX then costs only the units that fit.
    if (pos < cap) {
      size_t k = std::min(n, cap - pos);
      std::fill_n(buf + pos, k, c);
    }
    pos += n;
  }
  template <class S>
  void Copy(const S* s, size_t n) {
    if (pos < cap) {
      size_t k = std::min(n, cap - pos);
      if constexpr (std::is_same_v<S, C>) {
        std::memcpy(buf + pos, s, k * sizeof(C));
      } else {
        // Narrow text is widened here without decoding, so it must be ASCII, as digits, signs and
        // fixed words are.
        for (size_t i = 0; i < k; ++i) buf[pos + i] = static_cast<C>(static_cast<unsigned char>(s[i]));
      }
    }
    pos += n;
  }
};

struct Padding {
  size_t before = 0;  // spaces (or zeros) in front
  size_t after = 0;
  bool zeros = false;
};

// Puts the missing width on one side: width 8 with length 5 gives 3 units. '-' wins over '0',
// since zeros behind a value would change it. Anything as long as the width or longer gets no
// padding and is not cut.
Padding PadFor(const FormatSpec& s, size_t length, bool zeroAllowed) {
  Padding p;
  size_t width = static_cast<size_t>(s.width);
  if (width <= length) return p;
  if (s.left) {
    p.after = width - length;
  } else {
    p.before = width - length;
    p.zeros = s.zero && zeroAllowed;
  }
  return p;
}

// Text of either width into output of type C; precision counts output units and
// a character is never split.
template <class C, class S>
void PutText(Sink<C>& out, const FormatSpec& spec, const S* text, size_t knownLength, bool lengthKnown) {
  size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  size_t units = 0;    // output units
  size_t srcUsed = 0;  // source units they come from
  if constexpr (sizeof(S) == sizeof(C)) {
    if (lengthKnown) {
      units = std::min(knownLength, limit);
    } else if constexpr (std::is_same_v<S, WCHAR>) {
      units = WcsNLen(text, limit);
    } else {
      // At most `limit` bytes are looked at, so with a precision the text needs no terminator
      // within them.
      units = strnlen(text, limit);
    }
    srcUsed = units;
  } else {
    size_t i = 0;
    // Measures before converting: each character's size in output units is added until the text
    // ends or the next one would pass the limit. "aé" with precision 2 gives 1 byte in UTF-8
    // output, because é needs 2. These sizes must agree with what the converters below write, as
    // the padding is computed from them.
    for (;;) {
      if (lengthKnown ? i >= knownLength : text[i] == 0) break;
      size_t next = i;
      size_t n;
      if constexpr (std::is_same_v<S, char>) {
        n = DecodeUtf8At(text, lengthKnown ? knownLength : SIZE_MAX, next) >= 0x10000 ? 2 : 1;
      } else {
        char32_t cp = DecodeUtf16At(text, lengthKnown ? knownLength : SIZE_MAX, next);
        n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      }
      // units never passes limit, so the subtraction cannot wrap, while units + n is not needed in
      // the test.
      if (n > limit - units) break;
      units += n;
      i = next;
    }
    srcUsed = i;
  }
  Padding pad = PadFor(spec, units, true);
  out.Fill(pad.zeros ? C('0') : C(' '), pad.before);
  if constexpr (sizeof(S) == sizeof(C)) {
    out.Copy(reinterpret_cast<const C*>(text), units);
  } else if constexpr (std::is_same_v<S, char>) {
    // UTF-16 never needs more units than UTF-8 has bytes, so srcUsed units are enough; short texts
    // avoid the heap.
    WCHAR small[128];
    if (srcUsed <= 128) {
      out.Copy(small, Utf8ToUtf16(text, srcUsed, small));
    } else {
      std::unique_ptr<WCHAR[]> big(new WCHAR[srcUsed]);
      out.Copy(big.get(), Utf8ToUtf16(text, srcUsed, big.get()));
    }
  } else {
    // One UTF-16 unit becomes at most 3 UTF-8 bytes, and a surrogate pair 4 for its two units, so
    // 128 units fit into 384 bytes.
    char small[384];
    if (srcUsed <= 128) {
      out.Copy(small, Utf16ToUtf8(text, srcUsed, small));
    } else {
      std::unique_ptr<char[]> big(new char[srcUsed * 3]);
      out.Copy(big.get(), Utf16ToUtf8(text, srcUsed, big.get()));
    }
  }
  out.Fill(C(' '), pad.after);
}

// Prints one character and ignores the precision. A value of 0 is output and counted like any
// other, so the text can hold a zero before its terminator.
template <class C>
void PutChar(Sink<C>& out, const FormatSpec& spec, int value, bool wideArg) {
  C units[4];
  size_t n = 1;
  if constexpr (std::is_same_v<C, WCHAR>) {
    if (wideArg) {
      units[0] = static_cast<WCHAR>(value);
    } else {
      unsigned char b = static_cast<unsigned char>(value);
      // A single byte above ASCII is only part of a UTF-8 character, so U+FFFD replaces it.
      units[0] = b < 0x80 ? b : WCHAR(0xFFFD);
    }
  } else {
    if (wideArg) {
      WCHAR u = static_cast<WCHAR>(value);
      n = EncodeUtf8(u, units);
    } else {
      units[0] = static_cast<char>(value);
    }
  }
  Padding pad = PadFor(spec, n, true);
  out.Fill(pad.zeros ? C('0') : C(' '), pad.before);
  out.Copy(units, n);
  out.Fill(C(' '), pad.after);
}

// Lays out prefix, precision zeros and digits, then pads to the width. The caller passes the
// absolute value and the sign apart, so the smallest negative number needs no special case. "%p"
// comes here too and prints as upper-case hex.
template <class C>
void PutInteger(Sink<C>& out, const FormatSpec& spec, uint64_t magnitude, bool negative) {
  // 64 bits need at most 22 octal digits, the longest case; they are filled in from the back.
  char digits[24];
  char* end = digits + sizeof(digits);
  char* d = end;
  char conv = spec.conversion;
  if (conv == 'x' || conv == 'X' || conv == 'p') {
    const char* hex = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    for (uint64_t v = magnitude; v; v >>= 4) *--d = hex[v & 15];
  } else if (conv == 'o') {
    for (uint64_t v = magnitude; v; v >>= 3) *--d = static_cast<char>('0' + (v & 7));
  } else {
    for (uint64_t v = magnitude; v; v /= 10) *--d = static_cast<char>('0' + v % 10);
  }
  // Zero produces no digits in the loops above. The default precision of 1 supplies its single 0,
  // while "%.0d" of 0 prints nothing.
  size_t ndigits = static_cast<size_t>(end - d);
  size_t precision = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : 1;
  size_t leadingZeros = precision > ndigits ? precision - ndigits : 0;
  // "%#o" has to start with a 0: 8 has the digits 10 and gets one zero, 010. None is added when
  // the precision has already put one in front.
  if (conv == 'o' && spec.alt && leadingZeros == 0 && (ndigits == 0 || *d != '0')) leadingZeros = 1;
  char prefix[2];
  size_t nprefix = 0;
  if (conv == 'd' || conv == 'i') {
    if (negative) {
      prefix[nprefix++] = '-';
    } else if (spec.plus) {
      prefix[nprefix++] = '+';
    } else if (spec.space) {
      prefix[nprefix++] = ' ';
    }
  } else if ((conv == 'x' || conv == 'X') && spec.alt && magnitude != 0) {
    prefix[nprefix++] = '0';
    prefix[nprefix++] = conv;
  }
  size_t length = nprefix + leadingZeros + ndigits;
  // A given precision turns zero padding off: "%08.3d" of 5 gives five spaces and 005.
  Padding pad = PadFor(spec, length, spec.precision < 0);
  // Spaces go before the sign, zeros behind it: -42 prints as "  -42" with "%5d" and as "-0042"
  // with "%05d".
  if (!pad.zeros) out.Fill(C(' '), pad.before);
  out.Copy(prefix, nprefix);
  if (pad.zeros) out.Fill(C('0'), pad.before);
  out.Fill(C('0'), leadingZeros);
  out.Copy(d, ndigits);
  out.Fill(C(' '), pad.after);
}

// The digits of a finite, non-negative value: body, then extraZeros zeros,
// then suffix (the exponent).
struct FloatText {
  // Points into the caller's buffer, which must outlive this struct; the text has no terminator.
  char* body;
  size_t bodyLength = 0;
  // Zeros beyond the digits worth computing. They are filled in at output time, so a huge
  // precision needs no huge buffer.
  size_t extraZeros = 0;
  char suffix[16];
  size_t suffixLength = 0;
};

// Moves the exponent of a to_chars result from body into suffix.
void SplitExponent(FloatText& t, char letter) {
  // The split lets extraZeros go between the digits and the exponent. For hex the letter is 'p',
  // as 'e' is a digit there.
  char* e = static_cast<char*>(std::memchr(t.body, letter, t.bodyLength));
  if (e) {
    t.suffixLength = std::min(t.bodyLength - static_cast<size_t>(e - t.body), sizeof(t.suffix));
    std::memcpy(t.suffix, e, t.suffixLength);
    t.bodyLength = static_cast<size_t>(e - t.body);
  }
}

// The decimal exponent of v in scientific form with the given significant digits.
int DecimalExponent(double v, int digits) {
  char probe[kMaxSignificantDigits + 16];
  // to_chars does the rounding, which can raise the exponent: 999999.5 with 6 digits becomes
  // 1.00000e+06, so the result is 6 and not 5.
  std::to_chars_result r = std::to_chars(probe, probe + sizeof(probe), v, std::chars_format::scientific, digits - 1);
  const char* e = static_cast<const char*>(std::memchr(probe, 'e', static_cast<size_t>(r.ptr - probe)));
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is stepped over; a minus is parsed.
  if (e) std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
  return exponent;
}

bool HasPoint(const FloatText& t) { return std::memchr(t.body, '.', t.bodyLength) != nullptr; }

// Writes the decimal point into body when '#' asks for it. body has room.
void ForcePoint(FloatText& t) {
  if (!HasPoint(t)) t.body[t.bodyLength++] = '.';
}

// PutDouble strips the sign and handles NaN and infinities before calling this. Each branch caps
// the digits asked of to_chars, which keeps the text inside buf.
void FormatFloat(double v, const FormatSpec& spec, char* buf, size_t size, FloatText& t) {
  t.body = buf;
  char* end = buf + size - 2;  // room for a forced point
  char conv = spec.conversion;
  int precision = spec.precision;
  if (conv == 'f') {
    if (precision < 0) precision = 6;
    // "%.2000f" computes 1100 digits and leaves 900 to extraZeros.
    int used = std::min(precision, kMaxFixedDigits);
    t.bodyLength = static_cast<size_t>(std::to_chars(buf, end, v, std::chars_format::fixed, used).ptr - buf);
    t.extraZeros = static_cast<size_t>(precision - used);
    if (spec.alt) ForcePoint(t);
    return;
  }
  if (conv == 'e' || conv == 'E') {
    if (precision < 0) precision = 6;
    int used = std::min(precision, kMaxSignificantDigits);
    t.bodyLength = static_cast<size_t>(std::to_chars(buf, end, v, std::chars_format::scientific, used).ptr - buf);
    t.extraZeros = static_cast<size_t>(precision - used);
    // Must come before ForcePoint, which appends at the end of body; that has to be the end of the
    // mantissa.
    SplitExponent(t, 'e');
    if (spec.alt) ForcePoint(t);
    return;
  }
  if (conv == 'a' || conv == 'A') {
    // Without a precision, to_chars gives the shortest hex digits that show the value exactly.
    std::to_chars_result r = precision < 0 ? std::to_chars(buf, end, v, std::chars_format::hex)
                                           : std::to_chars(buf, end, v, std::chars_format::hex,
                                                           std::min(precision, kMaxSignificantDigits));
    t.bodyLength = static_cast<size_t>(r.ptr - buf);
    if (precision > kMaxSignificantDigits) t.extraZeros = static_cast<size_t>(precision - kMaxSignificantDigits);
    SplitExponent(t, 'p');
    if (spec.alt) ForcePoint(t);
    return;
  }
  // g, G: the shorter of fixed and scientific with P significant digits.
  if (precision < 0) precision = 6;
  if (precision == 0) precision = 1;
  int exponent = v != 0 ? DecimalExponent(v, std::min(precision, kMaxSignificantDigits)) : 0;
  // With P = 6, 123456 (exponent 5) prints fixed and 1234567 (exponent 6) as 1.23457e+06; 0.0001
  // is still fixed, 0.00001 becomes 1e-05.
  bool fixed = precision > exponent && exponent >= -4;
  // P counts the digits before the point too: 12.5 has exponent 1, which leaves 6 - 1 - 1 = 4
  // digits after it.
  int digitsAfter = fixed ? precision - 1 - exponent : precision - 1;
  int cap = fixed ? kMaxFixedDigits : kMaxSignificantDigits;
  int used = std::min(digitsAfter, cap);
  t.bodyLength = static_cast<size_t>(
      std::to_chars(buf, end, v, fixed ? std::chars_format::fixed : std::chars_format::scientific, used).ptr - buf);
  if (!fixed) SplitExponent(t, 'e');
  if (spec.alt) {
    t.extraZeros = static_cast<size_t>(digitsAfter - used);
    // Trailing zeros go only if there is a point; 100000 has none and must keep its own. Zeros
    // past the cap would be dropped as well, so extraZeros stays 0 here.
    ForcePoint(t);
  } else if (HasPoint(t)) {
    while (t.body[t.bodyLength - 1] == '0') --t.bodyLength;
    if (t.body[t.bodyLength - 1] == '.') --t.bodyLength;
  }
}

template <class C>
void PutDouble(Sink<C>& out, const FormatSpec& spec, double v) {
  char conv = spec.conversion;
  bool upper = conv == 'E' || conv == 'G' || conv == 'A';
  char sign = 0;
  // signbit, unlike v < 0, also catches -0.0, which "%f" prints as -0.000000.
  if (std::signbit(v)) {
    sign = '-';
  } else if (spec.plus) {
    sign = '+';
  } else if (spec.space) {
    sign = ' ';
  }
  v = std::fabs(v);
  if (!std::isfinite(v)) {
    const char* word = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    size_t length = 3 + (sign ? 1 : 0);
    // Words are padded with spaces even under '0': "%05f" of infinity gives two spaces and inf.
    Padding pad = PadFor(spec, length, false);
    out.Fill(C(' '), pad.before);
    if (sign) out.Put(C(sign));
    out.Copy(word, 3);
    out.Fill(C(' '), pad.after);
    return;
  }
  // Holds the longest fixed text: 309 digits before the point, the point and kMaxFixedDigits after
  // it, plus the room FormatFloat keeps back.
  char small[kMaxFixedDigits + 340];
  FloatText t;
  FormatFloat(v, spec, small, sizeof(small), t);
  // "%A" has letters among its digits; the exponent letter sits in suffix and is raised separately
  // below.
  if (upper) {
    for (size_t i = 0; i < t.bodyLength; ++i) {
      if (t.body[i] >= 'a' && t.body[i] <= 'z') t.body[i] = static_cast<char>(t.body[i] - 32);
    }
  }
  size_t nsuffix = t.suffixLength;
  if (upper) {
    for (size_t i = 0; i < nsuffix; ++i) {
      if (t.suffix[i] >= 'a' && t.suffix[i] <= 'z') t.suffix[i] = static_cast<char>(t.suffix[i] - 32);
    }
  }
  char prefix[3];
  size_t nprefix = 0;
  if (sign) prefix[nprefix++] = sign;
  if (conv == 'a' || conv == 'A') {
    prefix[nprefix++] = '0';
    prefix[nprefix++] = upper ? 'X' : 'x';
  }
  size_t length = nprefix + t.bodyLength + t.extraZeros + nsuffix;
  Padding pad = PadFor(spec, length, true);
  // Zeros belong between prefix and digits, so "%08.2f" of -1.5 gives -0001.50.
  if (!pad.zeros) out.Fill(C(' '), pad.before);
  out.Copy(prefix, nprefix);
  if (pad.zeros) out.Fill(C('0'), pad.before);
  out.Copy(t.body, t.bodyLength);
  out.Fill(C('0'), t.extraZeros);
  out.Copy(t.suffix, nsuffix);
  out.Fill(C(' '), pad.after);
}

// v (finite, 0 <= v < 1e16) with `digits` (at most 9) digits after the point,
// as std::to_chars prints it: the exact binary value rounded to nearest, ties
// to even. v = m * 2^e, so v * 10^digits = m * 10^digits / 2^-e is divided
// exactly in 128 bits. Returns the length written to out.
size_t FixedDigits(double v, int digits, char* out) {
  static const uint64_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  // A normal number has an implied leading 1 bit; a subnormal, with biased exponent 0, has none
  // and uses the fixed exponent -1074.
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (biased ? uint64_t{1} << 52 : 0);
  const int e = biased ? biased - 1075 : -1074;
  using U128 = unsigned __int128;
  // m is below 2^53 and the factor below 2^30, so the product stays below 2^83.
  U128 n = static_cast<U128>(m) * kPow10[digits];
  if (e >= 0) {
    n <<= e;  // v < 1e16 < 2^54: e is 0 or 1
  } else if (-e >= 128) {
    n = 0;  // below 2^-45 of a unit of the last digit
  } else {
    const int shift = -e;
    const U128 q = n >> shift, r = n & ((U128{1} << shift) - 1), half = U128{1} << (shift - 1);
    // 0.125 with 2 digits gives q = 12 and r equal to half, so the even 12 stays (0.12); 0.375
    // gives q = 37, which is odd and goes up to 38 (0.38).
    n = q + ((r > half || (r == half && (q & 1))) ? 1 : 0);
  }
  // Split only after rounding, so that a carry reaches the whole part: 0.999 with 2 digits makes n
  // = 100, printed as 1.00.
  uint64_t whole = static_cast<uint64_t>(n / kPow10[digits]);
  uint64_t fraction = static_cast<uint64_t>(n % kPow10[digits]);
  char tmp[24];
  char* t = tmp + sizeof(tmp);
  do {
    *--t = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole);
  size_t len = static_cast<size_t>(tmp + sizeof(tmp) - t);
  std::memcpy(out, t, len);
  if (digits > 0) {
    out[len++] = '.';
    // Runs exactly `digits` times from the back, which keeps leading zeros: a fraction of 5 with 3
    // digits is 005.
    for (int k = digits - 1; k >= 0; --k) {
      out[len + static_cast<size_t>(k)] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    len += static_cast<size_t>(digits);
  }
  return len;
}

// The common conversions without the general parser: %d %i %u %x %X %s %S
// %c %C %f %% with at most the flags '-' and '0', a width and a precision in
// digits, and no size. Gives what the general path gives (the tests run both
// on every conversion). Returns the position behind the conversion, or null
// (nothing consumed) when the conversion is not one of them.
template <class C>
const C* FastConversion(Sink<C>& out, const C* p, va_list* ap) {
  constexpr bool kWide = std::is_same_v<C, WCHAR>;
  FormatSpec spec;
  spec.left = spec.zero = false;
  for (;; ++p) {
    if (*p == '-') {
      spec.left = true;
    } else if (*p == '0') {
      spec.zero = true;
    } else {
      break;
    }
  }
  int digits = 0;
  int32_t width = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) width = width * 10 + (*p - '0');
  int32_t precision = -1;
  if (*p == '.') {
    ++p;
    precision = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) precision = precision * 10 + (*p - '0');
  }
  if (digits > 8) return nullptr;  // long fields: the general path clamps them
  spec.width = width;
  spec.precision = precision;
  // No argument has been read up to here, and the default case reads none either. Returning null
  // therefore lets the general path start again from the same position and the same ap.
  const C conv = *p;
  switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': {
      const int v = va_arg(*ap, int);
      const bool isSigned = conv == 'd' || conv == 'i';
      const bool negative = isSigned && v < 0;
      // Negating in unsigned arithmetic also works for INT_MIN and gives 2147483648.
      uint32_t m = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      char digitsBuf[12];
      char* end = digitsBuf + sizeof(digitsBuf);
      char* d = end;
      if (conv == 'x' || conv == 'X') {
        const char* hex = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        for (; m; m >>= 4) *--d = hex[m & 15];
      } else {
        static const char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        // Two digits per division: 12345 yields 45, then 23, and the remaining 1 is written alone
        // below.
        for (; m >= 100; m /= 100) {
          d -= 2;
          std::memcpy(d, kPairs + 2 * (m % 100), 2);
        }
        if (m >= 10) {
          d -= 2;
          std::memcpy(d, kPairs + 2 * m, 2);
        } else if (m) {
          *--d = static_cast<char>('0' + m);
        }
      }
      const size_t n = static_cast<size_t>(end - d);
      // As in PutInteger, 0 has no digits yet and gets its 0 from the default precision of 1.
      const size_t wanted = precision >= 0 ? static_cast<size_t>(precision) : 1;
      const size_t zeros = wanted > n ? wanted - n : 0;
      const size_t length = (negative ? 1 : 0) + zeros + n;
      const size_t pad = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
      const bool padZeros = spec.zero && !spec.left && precision < 0;
      if (!spec.left && !padZeros) out.Fill(C(' '), pad);
      if (negative) out.Put(C('-'));
      if (padZeros) out.Fill(C('0'), pad);
      out.Fill(C('0'), zeros);
      out.Copy(d, n);
      if (spec.left) out.Fill(C(' '), pad);
      return p + 1;
    }
    case 's':
    case 'S': {
      // The rule of textArg without a size: lower case follows the format's width, upper case
      // takes the other.
      const bool wideText = (conv == 's') == kWide;
      spec.conversion = static_cast<char>(conv);
      if (wideText) {
        const WCHAR* t = va_arg(*ap, const WCHAR*);
        if (!t) {
          PutText(out, spec, "(null)", 6, true);
        } else if constexpr (kWide) {
          // Text of the output's own width needs no conversion, so it is measured and copied
          // directly; mixed widths go through PutText.
          const size_t units = WcsNLen(t, precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX);
          const size_t pad = static_cast<size_t>(width) > units ? static_cast<size_t>(width) - units : 0;
          if (!spec.left) out.Fill(spec.zero ? C('0') : C(' '), pad);
          out.Copy(t, units);
          if (spec.left) out.Fill(C(' '), pad);
        } else {
          PutText(out, spec, t, 0, false);
        }
      } else {
        const char* t = va_arg(*ap, const char*);
        if constexpr (!kWide) {
          if (!t) t = "(null)";
          const size_t units = strnlen(t, precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX);
          const size_t pad = static_cast<size_t>(width) > units ? static_cast<size_t>(width) - units : 0;
          if (!spec.left) out.Fill(spec.zero ? C('0') : C(' '), pad);
          out.Copy(t, units);
          if (spec.left) out.Fill(C(' '), pad);
        } else {
          // The 6 counts only for the replacement text; with a real t the length is unknown and
          // the terminator ends it.
          PutText(out, spec, t ? t : "(null)", 6, t == nullptr);
        }
      }
      return p + 1;
    }
    case 'c':
    case 'C':
      spec.conversion = static_cast<char>(conv);
      PutChar(out, spec, va_arg(*ap, int), (conv == 'c') == kWide);
      return p + 1;
    case 'f': {
      const double v = va_arg(*ap, double);
      spec.conversion = 'f';
      const double a = std::fabs(v);
      // The negated test is also true for NaN, which a >= 1e16 is not. Values that pass meet
      // FixedDigits' precondition and fit body: at most 16 digits, a point and 40 decimals.
      if (!(a < 1e16) || precision > 40) {  // NaN, infinities and long digit runs
        PutDouble(out, spec, v);
        return p + 1;
      }
      char body[64];
      const int digits = precision >= 0 ? precision : 6;
      const size_t n = digits <= 9 ? FixedDigits(a, digits, body)
                                   : static_cast<size_t>(
                                         std::to_chars(body, body + sizeof(body), a, std::chars_format::fixed, digits).ptr -
                                         body);
      const bool negative = std::signbit(v);
      const size_t length = n + (negative ? 1 : 0);
      const size_t pad = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
      const bool padZeros = spec.zero && !spec.left;
      if (!spec.left && !padZeros) out.Fill(C(' '), pad);
      if (negative) out.Put(C('-'));
      if (padZeros) out.Fill(C('0'), pad);
      out.Copy(body, n);
      if (spec.left) out.Fill(C(' '), pad);
      return p + 1;
    }
    case '%':
      out.Put(C('%'));
      return p + 1;
    default:
      // '+', ' ', '#', '*', sizes and the other conversions end up here.
      return nullptr;
  }
}

// Returns the full length without the terminator, even if the text was cut, or -1 for a null
// format or a length above INT_MAX. With Fast false every conversion takes the general path.
template <class C, bool Fast>
int Engine(C* buf, size_t count, const C* fmt, va_list* ap) {
  if (!fmt) {
    if (buf && count) buf[0] = 0;
    return -1;
  }
  constexpr bool kWide = std::is_same_v<C, WCHAR>;
  // One unit is kept back for the terminator. With count 0 or no buffer nothing is written and the
  // call only measures.
  Sink<C> out{buf, count ? count - 1 : 0};
  if (!buf) out.cap = 0;
  const C* p = fmt;
  for (;;) {
    const C* run = p;
    while (*p && *p != '%') ++p;
    if (p != run) out.Copy(run, static_cast<size_t>(p - run));
    if (!*p) break;
    if constexpr (Fast) {
      if (const C* next = FastConversion(out, p + 1, ap)) {
        p = next;
        continue;
      }
    }
    FormatSpec spec;
    p = ParseSpec(p + 1, &spec, kWide);
    // Star arguments precede the value in the list, width first; another order would shift every
    // later argument.
    if (spec.widthFromArg) ApplyStarWidth(&spec, va_arg(*ap, int));
    if (spec.precisionFromArg) ApplyStarPrecision(&spec, va_arg(*ap, int));
    switch (spec.arg) {
      case FormatArg::Int32:
      case FormatArg::Int64: {
        bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
        uint64_t bits;
        int64_t sbits;
        if (spec.arg == FormatArg::Int64) {
          sbits = va_arg(*ap, long long);
          bits = static_cast<uint64_t>(sbits);
        } else {
          int v = va_arg(*ap, int);
          // Small types arrive promoted to int and are cut back to their size: 40000 prints as
          // -25536 with "%hd" and as 40000 with "%hu".
          if (spec.size == FormatSize::Short) {
            sbits = static_cast<int16_t>(v);
            bits = static_cast<uint16_t>(v);
          } else if (spec.size == FormatSize::Char) {
            sbits = static_cast<int8_t>(v);
            bits = static_cast<uint8_t>(v);
          } else {
            sbits = v;
            bits = static_cast<uint32_t>(v);
          }
        }
        if (isSigned && sbits < 0) {
          PutInteger(out, spec, 0 - static_cast<uint64_t>(sbits), true);
        } else {
          PutInteger(out, spec, isSigned ? static_cast<uint64_t>(sbits) : bits, false);
        }
        break;
      }
      case FormatArg::Double: PutDouble(out, spec, va_arg(*ap, double)); break;
      case FormatArg::Pointer: {
        // "%n" reads its pointer too, which keeps later arguments in step, but stores and prints
        // nothing.
        void* ptr = va_arg(*ap, void*);
        if (spec.conversion == 'p') {
          FormatSpec hex = spec;
          // A full-width precision shows the leading zeros: 16 digits with 64-bit pointers.
          hex.precision = static_cast<int32_t>(2 * sizeof(void*));
          hex.alt = false;
          PutInteger(out, hex, reinterpret_cast<uintptr_t>(ptr), false);
        }
        break;
      }
      case FormatArg::WideString: {
        const WCHAR* s = va_arg(*ap, const WCHAR*);
        if (s) {
          PutText(out, spec, s, 0, false);
        } else {
          PutText(out, spec, "(null)", 6, true);
        }
        break;
      }
      case FormatArg::NarrowString: {
        const char* s = va_arg(*ap, const char*);
        PutText(out, spec, s ? s : "(null)", 6, s == nullptr);
        break;
      }
      case FormatArg::WideChar: PutChar(out, spec, va_arg(*ap, int), true); break;
      case FormatArg::NarrowChar: PutChar(out, spec, va_arg(*ap, int), false); break;
      case FormatArg::None:
        // The format ended inside a conversion, as in "abc%5": the output stays abc. The goto
        // leaves both the switch and the loop.
        if (spec.conversion == 0) goto done;
        // p[-1] is the conversion character itself: "%%" prints % and an unknown "%y" prints y. Of
        // a multi-byte character this is the first byte, and the rest follows as plain text.
        out.Put(p[-1]);
        break;
    }
  }
done:
  // After a cut, pos lies beyond the buffer and the terminator takes the last unit; otherwise it
  // goes right behind the text.
  if (buf && count) buf[std::min(out.pos, count - 1)] = 0;
  return out.pos > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(out.pos);
}

}  // namespace

const WCHAR* ParseFormatSpec(const WCHAR* fmt, FormatSpec* spec) { return ParseSpec(fmt, spec, true); }
const char* ParseFormatSpec(const char* fmt, FormatSpec* spec) { return ParseSpec(fmt, spec, false); }

// A negative star width means the '-' flag with the absolute value, as in C. INT_MIN has no
// positive counterpart and becomes INT_MAX. The width is thus never negative, which PadFor needs
// for its cast to size_t.
void ApplyStarWidth(FormatSpec* spec, int value) {
  if (value < 0) {
    spec->left = true;
    spec->width = value == INT_MIN ? INT_MAX : -value;
  } else {
    spec->width = value;
  }
}

// A negative star precision counts as none given, which is what -1 stands for in the Put
// functions.
void ApplyStarPrecision(FormatSpec* spec, int value) { spec->precision = value < 0 ? -1 : value; }

// A dry run: with cap 0 the sink only counts and does not touch its null buffer. Star values must
// already have been applied to spec.
size_t FormattedDoubleLength(const FormatSpec& spec, double value) {
  Sink<char> out{nullptr, 0};
  PutDouble(out, spec, value);
  return out.pos;
}

// Works on a copy, so the caller's args is not advanced. The local is also needed to form a
// va_list*: where va_list is an array type, a parameter of that type is really a pointer, and its
// address has another type.
int VFormatW(WCHAR* buf, size_t count, const WCHAR* fmt, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int n = Engine<WCHAR, true>(buf, count, fmt, &ap);
  va_end(ap);
  return n;
}

// A result of count or more means that the text was cut.
int FormatW(WCHAR* buf, size_t count, const WCHAR* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = VFormatW(buf, count, fmt, ap);
  va_end(ap);
  return n;
}

// Here "%s" takes narrow text, copied byte for byte, and "%S" takes UTF-16, converted to UTF-8.
int VFormatA(char* buf, size_t count, const char* fmt, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int n = Engine<char, true>(buf, count, fmt, &ap);
  va_end(ap);
  return n;
}

int FormatA(char* buf, size_t count, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = VFormatA(buf, count, fmt, ap);
  va_end(ap);
  return n;
}

// Skips FastConversion, so its output can be compared with FormatW's for the same arguments.
int FormatWGeneral(WCHAR* buf, size_t count, const WCHAR* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = Engine<WCHAR, false>(buf, count, fmt, &ap);
  va_end(ap);
  return n;
}

int FormatAGeneral(char* buf, size_t count, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = Engine<char, false>(buf, count, fmt, &ap);
  va_end(ap);
  return n;
}
