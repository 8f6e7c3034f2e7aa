/*
 * Wraps the C runtime's reentrant time calls, turning null results into false or empty text.
 */
#include "platform/win32/LocalTime.h"

bool LocalTimeOf(time_t when, std::tm* local) { return local && localtime_r(&when, local) != nullptr; }

std::string AscTimeText(const std::tm& local) {
  char text[64] = "";
  return asctime_r(&local, text) ? std::string(text) : std::string();
}
