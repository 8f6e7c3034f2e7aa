// Named profiling timers over the clock seam's tick count, reporting totals,
// averages, minima and maxima to the debug log; and tick-count formatting.
#pragma once

#include <cstdint>

uint64_t Prof_Ticks();

struct CGProfileTimer {
  int32_t count = 0;
  int32_t active = 0;
  uint64_t start = 0;
  uint64_t total = 0;
  uint64_t minimum = 0;
  uint64_t maximum = 0;
  char name[64] = {};

  void Init(const char* name);
  void Start();
  int32_t Stop();
  void Report() const;
};

void Prof_Mark(const char* label);
// Decimal digits in groups of three (1,234,567), '-' for negative values;
// exact for INT64_MIN. out holds at least 32 bytes.
void Prof_FormatTicks(int64_t value, char* out);
