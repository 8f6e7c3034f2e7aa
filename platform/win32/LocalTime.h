// Local wall-clock time of the C runtime, safe on any thread (localtime_s and
// asctime_s of the Windows runtime).
#pragma once

#include <ctime>
#include <string>

// The local broken-down time of `when`; false when it cannot be represented.
bool LocalTimeOf(time_t when, std::tm* local);
// asctime's text of `local`: "Sun Dec 27 01:36:35 2026\n" (English names
// whatever the locale); empty for a time it cannot show.
std::string AscTimeText(const std::tm& local);
