// Number text helpers of the value types: C-locale conversions with the
// C library's strtol family semantics (white space, sign, automatic base),
// on UTF-16 text.
#pragma once

#include <string>

#include "platform/win32/Types.h"

namespace valuetext {

// Base 0: "0x" hexadecimal, a leading 0 octal, else decimal. *end (when
// given) points after the digits used, or at the text when there were none.
// Out-of-range values saturate as strtol does.
int32_t ToInt32(const WCHAR* text, const WCHAR** end);
uint32_t ToUInt32(const WCHAR* text, const WCHAR** end);
int64_t ToInt64(const WCHAR* text, const WCHAR** end);
uint64_t ToUInt64(const WCHAR* text, const WCHAR** end);
double ToDouble(const WCHAR* text, const WCHAR** end);

std::string FromInt(int64_t value);
std::string FromUInt(uint64_t value);
// "%.20g" and "%f".
std::string FromDoubleG20(double value);
std::string FromDoubleF6(double value);

bool IsBlank(WCHAR c);
int32_t HexDigit(WCHAR c);  // 0-15, or -1

}  // namespace valuetext
