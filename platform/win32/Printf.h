// The printf engine, with Windows semantics, for wide (UTF-16) and narrow
// (UTF-8) formats.
//
// Conversions: c C s S d i u x X o e E f g G a A p n %. Flags - + 0 space #;
// width and precision as digits or '*'. Size modifiers: h hh l ll w L I I32 I64
// z j t, and F N (ignored).
// - Integers are 32-bit unless marked ll, I64, I (pointer size), z, j or t;
//   'l' is 32-bit as on Windows. 'L' only matters to floating conversions, which
//   always take a double.
// - In a wide format %s and %c take wide text, %S and %C narrow text; in a
//   narrow format the other way round. 'h' always means narrow, 'l' and 'w' wide.
//   Text of the other width is converted (UTF-8 <-> UTF-16).
// - A null string prints "(null)" (cut by the precision like any text).
// - %p prints the pointer as 16 upper-case hexadecimal digits.
// - %n consumes its pointer and writes nothing.
// - The 0 flag pads text conversions with '0' as well.
// - Floating point is printed in the C locale whatever the process locale is.
// - An unknown conversion character is printed as it stands.
//
// The Format functions write at most count units including the terminator,
// always terminate when count > 0 (buf may be null when count is 0) and return
// the length the whole output needs without the terminator, like vsnprintf;
// -1 when fmt is null or that length does not fit an int.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/win32/Types.h"

int VFormatW(WCHAR* buf, size_t count, const WCHAR* fmt, va_list args);
int FormatW(WCHAR* buf, size_t count, const WCHAR* fmt, ...);
int VFormatA(char* buf, size_t count, const char* fmt, va_list args);
int FormatA(char* buf, size_t count, const char* fmt, ...);
// The same engine through its general path only: the common conversions
// have a path of their own, and tests compare the two.
int FormatWGeneral(WCHAR* buf, size_t count, const WCHAR* fmt, ...);
int FormatAGeneral(char* buf, size_t count, const char* fmt, ...);

// One parsed conversion, for code that has to know what a format consumes
// (the string length pre-scan, harnesses that build argument lists).
enum class FormatArg : uint8_t {
  None,          // %%, unknown conversions, end of format
  Int32,         // int (also for h, hh: promoted)
  Int64,         // int64_t
  Double,        // double
  Pointer,       // %p, %n: a pointer
  WideString,    // const WCHAR*
  NarrowString,  // const char*
  WideChar,      // a WCHAR promoted to int
  NarrowChar,    // a char promoted to int
};

enum class FormatSize : uint8_t { None, Short, Char, Long, LongLong, Int32, Int64, IntPtr, LongDouble, Wide, SizeT, IntMax, PtrDiff };

struct FormatSpec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool alt = false;
  bool widthFromArg = false;      // '*': an int argument comes before the value
  bool precisionFromArg = false;  // '.*': an int argument comes before the value
  int32_t width = 0;
  int32_t precision = -1;  // -1: none
  FormatSize size = FormatSize::None;
  char conversion = 0;  // the conversion character; 0 when the format ended first
  FormatArg arg = FormatArg::None;
};

// Parses the conversion that begins just behind a '%' and returns the position
// behind it (at the terminator when the format ended inside the conversion).
// wideFormat decides what s, S, c and C take.
const WCHAR* ParseFormatSpec(const WCHAR* fmt, FormatSpec* spec);
const char* ParseFormatSpec(const char* fmt, FormatSpec* spec);

// Applies a '*' argument: a negative width means left alignment, a negative
// precision means none.
void ApplyStarWidth(FormatSpec* spec, int value);
void ApplyStarPrecision(FormatSpec* spec, int value);

// Length of the text one floating conversion prints for value, without
// printing it.
size_t FormattedDoubleLength(const FormatSpec& spec, double value);
