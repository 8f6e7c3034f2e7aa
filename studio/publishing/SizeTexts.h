// The texts the publishing pages show for numbers: a byte count (short and
// exact), a bit rate, a duration in hours, minutes and seconds, and a file
// name made safe for the web (blanks and '#' of its file part become '_').
// Unit words are strings of the language library.
#pragma once

#include <cstdint>
#include <string>

void FormatByteSize(int64_t count, std::u16string* shortText, std::u16string* exactText);
// A rate of 0 or below gives string 14318; rates from 1 to 1023 an empty text.
void FormatBitRate(int64_t bitsPerSecond, std::u16string* text);
// An hour or more never shows seconds; an otherwise empty text shows them.
void FormatDuration(int64_t seconds, std::u16string* text, bool withSeconds);
// Both separators are parsed; the folders are kept as they are.
void MakeSafeFileName(std::u16string* path);
