// Timecode texts of the teleprompter's ruler and tiles: "MM:SS.FF" with
// frames at the rate type's frame rate (0 and 3: 29.97, 1: 25, 2: 24, else
// 30); a negative time shows its negated frame count after a minus sign.
#pragma once

#include <cstdint>
#include <string>

namespace Quelbrook {

std::u16string FormatTimecode(float seconds, int32_t rateType);

}  // namespace Quelbrook
