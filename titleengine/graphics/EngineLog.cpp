/*
 * Formats each debug line on the stack and turns to the heap for lines of 512 characters or more;
 * with no stream set, nothing is formatted.
 */
#include "titleengine/graphics/EngineLog.h"

#include <cstdarg>
#include <vector>

#include "platform/win32/Printf.h"

namespace {
FILE* g_log = nullptr;
}

FILE* Engine_DebugLog() { return g_log; }

FILE* Engine_SetDebugLog(FILE* stream) {
  FILE* previous = g_log;
  g_log = stream;
  return previous;
}

void Engine_Log(const char* format, ...) {
  if (!g_log || !format) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first pass uses up args, so the second, sized n + 1, needs its own copy.
  va_copy(copy, args);
  const int n = VFormatA(small, sizeof small, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    std::fputs(small, g_log);
  } else if (n > 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    VFormatA(big.data(), big.size(), format, copy);
    std::fputs(big.data(), g_log);
  }
  va_end(copy);
}
