/*
 * Copies a double's bits into an integer and cuts the fields out by shifts, so no rounding touches
 * them.
 */
#include "titleengine/graphics/FilterDebug.h"

#include <cstring>

#include "titleengine/graphics/EngineLog.h"

void Filter_PrintDoubleBits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // For 1.0 the log shows 1023 and 0, for zero 0 and -1023.
  const int sign = static_cast<int>(bits >> 63);
  const int stored = static_cast<int>((bits >> 52) & 0x7FF);
  Engine_Log("\nsign %1d lit_exp %d exp %d   val %f\n", sign, stored, stored - 1023, value);
  char mantissa[53];
  for (int i = 0; i < 52; ++i) mantissa[i] = (bits >> (51 - i)) & 1 ? '1' : '0';
  mantissa[52] = '\0';
  Engine_Log("%s\n", mantissa);
}

// The shift leaves 0 to 15, so the index stays within the digits.
char Filter_HexDigit(uint32_t value) { return "0123456789ABCDEF"[value >> 28]; }
