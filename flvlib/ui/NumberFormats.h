// How the parameter windows show and read numbers and times in controls:
// numbers through text streams in the classic locale (six significant
// digits, leading blanks skipped, trailing text ignored, no number reads 0),
// 16.16 values as reals, and times from integer arithmetic.
#pragma once

#include <cstdint>
#include <string>

#include "flvlib/ui/Afx.h"

namespace FLVCore {

// The control's text as a number; 0 when it holds none. With fixed16 the
// text is a real stored as x * 65536 truncated toward zero.
void ReadNumber(CWnd& control, uint32_t& out, bool fixed16);
void WriteNumber(CWnd& control, uint32_t value, bool fixed16);
void ReadReal(CWnd& control, double& out);
void WriteReal(CWnd& control, double value);

// The text forms of the above, for the controls' texts as UTF-8.
uint32_t ParseNumberText(const std::string& text, bool fixed16);
double ParseRealText(const std::string& text);
std::string NumberText(uint32_t value, bool fixed16);
std::string RealText(double value);

// HH:MM:SS.mmm when fractionScale > 30, else HH:MM:SS:FF (a frame count);
// hours above 99 take more digits. unitsPerSecond 0 is taken as 1.
std::u16string FormatTime(uint64_t time, uint64_t unitsPerSecond, uint32_t fractionScale);

}  // namespace FLVCore
