// Diagnostics of the filter set: the bit fields of a double written to the
// engine's debug log, and the hexadecimal digit of a value's top four bits.
#pragma once

#include <cstdint>

// "\nsign %1d lit_exp %d exp %d   val %f\n", then the 52 mantissa bits as
// '0' and '1' (the highest first) on a line of their own.
void Filter_PrintDoubleBits(double value);
char Filter_HexDigit(uint32_t value);
