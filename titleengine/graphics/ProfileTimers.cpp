/*
 * Measures intervals in clock ticks and writes them to the debug log. A timer is given its name by
 * Init, then gathers total, minimum and maximum over Start and Stop pairs, while Prof_Mark logs
 * the ticks since its first call. Numbers are formatted in one shared buffer before being copied
 * out, so formatting is for one thread at a time.
 */
#include "titleengine/graphics/ProfileTimers.h"

#include <cstring>

#include "platform/win32/Clock.h"
#include "titleengine/graphics/EngineLog.h"

namespace {
uint64_t g_markBase = 0;
bool g_markTaken = false;
char g_numberText[32];
}  // namespace

uint64_t Prof_Ticks() { return static_cast<uint64_t>(GetClock().Now()); }

void CGProfileTimer::Init(const char* label) {
  count = active = 0;
  start = total = minimum = maximum = 0;
  std::memset(name, 0, sizeof name);
  // At most 63 characters are copied, so the last zero from memset ends the name.
  if (label) std::strncpy(name, label, sizeof name - 1);
}

void CGProfileTimer::Start() {
  if (count == 0) total = 0;
  // The message does not stop the call: the timer restarts and the interval under way is dropped.
  if (active) Engine_Log("ERROR - Starting already active (%s)\n", name);
  active = 1;
  start = Prof_Ticks();
}

int32_t CGProfileTimer::Stop() {
  const uint64_t now = Prof_Ticks();
  if (!active) Engine_Log("ERROR - Stopping inactive (%s)\n", name);
  active = 0;
  const uint64_t elapsed = now - start;
  total += elapsed;
  // The first interval seeds both limits; compared with the 0 from Init, the minimum would never
  // rise.
  if (count == 0) {
    minimum = maximum = elapsed;
  } else {
    if (elapsed < minimum) minimum = elapsed;
    if (elapsed > maximum) maximum = elapsed;
  }
  return ++count;
}

void CGProfileTimer::Report() const {
  char totalText[32], averageText[32];
  Prof_FormatTicks(static_cast<int64_t>(total), totalText);
  // One interval is its own average, and a count of 0 must not reach the division below.
  if (count < 2) {
    Engine_Log("%s (%s clocks)\n", name, totalText);
    return;
  }
  Prof_FormatTicks(static_cast<int64_t>(total / static_cast<uint64_t>(count)), averageText);
  Engine_Log("%s (%s clocks) Avg of %d = (%s)\n", name, totalText, count, averageText);
}

void Prof_Mark(const char* label) {
  const uint64_t now = Prof_Ticks();
  if (!g_markTaken) {
    g_markBase = now;
    g_markTaken = true;
  }
  char text[32];
  Prof_FormatTicks(static_cast<int64_t>(now - g_markBase), text);
  Engine_Log("%s (%s clocks)\n", label ? label : "", text);
}

void Prof_FormatTicks(int64_t value, char* out) {
  // The magnitude as unsigned, so INT64_MIN stays exact.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The longest text, INT64_MIN, takes 19 digits, 6 commas and a sign, 26 characters plus the
  // terminator.
  char reversed[32];
  int n = 0, digits = 0;
  do {
    // Digits come out lowest first, so 1234567 is gathered as 765,432,1 and turned round below.
    if (digits > 0 && digits % 3 == 0) reversed[n++] = ',';
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++digits;
  } while (magnitude);
  if (value < 0) reversed[n++] = '-';
  for (int i = 0; i < n; ++i) g_numberText[i] = reversed[n - 1 - i];
  g_numberText[n] = 0;
  if (out) std::memcpy(out, g_numberText, static_cast<size_t>(n) + 1);
}
