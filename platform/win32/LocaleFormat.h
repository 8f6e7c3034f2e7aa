// Number and date texts in the user's locale (the locale of LC_ALL, LC_MESSAGES
// or LANG, as ICU finds it), for texts shown to the user only; files always
// use the C locale.
#pragma once

#include <string>

#include "platform/win32/FileTime.h"

// `value` with `fractionDigits` decimals, the locale's decimal separator and
// digit grouping ("1,234.5" in en_US, "1.234,5" in de_DE).
std::u16string FormatUserNumber(double value, int fractionDigits);
// The locale's short date and its time without seconds of a UTC file time,
// shown in local time, joined by one space; empty when ICU cannot format it.
std::u16string FormatUserShortDateTime(const FILETIME& time);
// The user locale's collation order of two texts without regard to case:
// negative, 0 or positive.
int CompareUserTextNoCase(const std::u16string& a, const std::u16string& b);
