/*
 * Converts between control text and numbers, and formats times. The control functions wrap the
 * text functions, which fix the classic locale so that the decimal point does not depend on the
 * user's settings.
 */
#include "flvlib/ui/NumberFormats.h"

#include <cstdio>
#include <locale>
#include <sstream>

#include "platform/win32/WideChar.h"

namespace FLVCore {

// As 16.16, "29.97" gives 1964113, the fraction being cut; NumberText shows that as 29.97 again
// thanks to its six digits. As an integer, "29.97" gives 29, and a number too large for 32 bits
// gives 0.
uint32_t ParseNumberText(const std::string& text, bool fixed16) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  if (fixed16) {
    double x = 0;
    if (!(in >> x)) return 0;
    const double scaled = x * 65536.0;
    // Out of the 64-bit range (or not a number) the conversion has no value; read 0.
    if (!(scaled > -9.2e18 && scaled < 9.2e18)) return 0;
    // Going through the signed 64-bit type keeps the conversion defined for negative input; the
    // low 32 bits are then kept.
    return static_cast<uint32_t>(static_cast<int64_t>(scaled));
  }
  unsigned int v = 0;
  if (!(in >> v)) return 0;
  return v;
}

double ParseRealText(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double x = 0;
  if (!(in >> x)) return 0;
  return x;
}

std::string RealText(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string NumberText(uint32_t value, bool fixed16) {
  if (fixed16) return RealText(value / 65536.0);
  return std::to_string(value);
}

void ReadNumber(CWnd& control, uint32_t& out, bool fixed16) {
  out = 0;
  out = ParseNumberText(Utf16ToUtf8(control.GetWindowText()), fixed16);
}

void WriteNumber(CWnd& control, uint32_t value, bool fixed16) {
  control.SetWindowText(Utf8ToUtf16(NumberText(value, fixed16)));
}

void ReadReal(CWnd& control, double& out) {
  out = 0;
  out = ParseRealText(Utf16ToUtf8(control.GetWindowText()));
}

void WriteReal(CWnd& control, double value) { control.SetWindowText(Utf8ToUtf16(RealText(value))); }

// With u and f both 1000, t 3723045 gives 01:02:03.045; with f 25 the rest of 45 becomes frame 1,
// giving 01:02:03:01.
std::u16string FormatTime(uint64_t t, uint64_t u, uint32_t f) {
  if (u == 0) u = 1;
  const uint64_t hours = t / (u * 3600);
  uint64_t r = t % (u * 3600);
  const uint64_t minutes = r / (u * 60);
  r %= u * 60;
  const uint64_t seconds = r / u;
  // Multiplied before dividing; the other order would always give 0.
  const uint64_t fraction = (uint64_t(f) * (r % u)) / u;
  char text[64];
  std::snprintf(text, sizeof text, f > 30 ? "%02d:%02d:%02d.%03d" : "%02d:%02d:%02d:%02d", int32_t(hours),
                int32_t(minutes), int32_t(seconds), int32_t(fraction));
  return Utf8ToUtf16(text);
}

}  // namespace FLVCore
