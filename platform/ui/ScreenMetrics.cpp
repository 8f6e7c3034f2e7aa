/*
 * Reads the screen's size and horizontal DPI from the system calls, or parses them from a text,
 * which reaches the caller's struct only once each part has passed its range check.
 */
#include "platform/ui/ScreenMetrics.h"

#include <charconv>
#include <cstring>

#include "platform/gdi/Gdi.h"
#include "platform/ui/User.h"

namespace plvui {
namespace {

bool ParseNumber(const char* begin, const char* end, int32_t low, int32_t high, int32_t* out) {
  if (begin == end) return false;
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars stops at the first character that is not a digit, so "19a" fails because ptr falls
  // short of end.
  if (ec != std::errc() || ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

ScreenMetrics GetScreenMetrics() {
  ScreenMetrics m;
  m.width = GetSystemMetrics(SM_CXSCREEN);
  m.height = GetSystemMetrics(SM_CYSCREEN);
  HDC dc = GetDC(nullptr);
  m.dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return m;
}

bool ParseScreenMetrics(const char* text, ScreenMetrics* out) {
  if (!text || !out) return false;
  const char* end = text + std::strlen(text);
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  // Searching from the 'x' leaves an earlier '@' inside the width, where ParseNumber refuses it.
  const char* at = std::strchr(x, '@');
  ScreenMetrics m;
  if (!ParseNumber(text, x, 1, 32767, &m.width)) return false;
  if (!ParseNumber(x + 1, at ? at : end, 1, 32767, &m.height)) return false;
  if (at && !ParseNumber(at + 1, end, 1, 1000, &m.dpi)) return false;
  *out = m;
  return true;
}

}  // namespace plvui
