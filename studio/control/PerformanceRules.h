// Small rules of the controller's performance operations, kept apart so
// they can be checked alone: the box that asks before recording over takes
// whose devices now belong to other inputs, and the teleprompter position
// shown without smooth scrolling.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/win32/Types.h"

// The text of the device-conflict box: both lists (11112), only the first
// (11110, the cameras) or only the second (11111, the microphones).
inline UINT QBDeviceConflictTextId(const std::u16string& cameras, const std::u16string& microphones) {
  if (!cameras.empty() && !microphones.empty()) return 11112;
  return !cameras.empty() ? 11110 : 11111;
}

// Without smooth scrolling the teleprompter shows AdvAmt x trunc(x / AdvAmt)
// (integers); the position stays x when there is no amount or x is not a
// number that fits.
inline float QBQuantisedScriptPosition(float x, int32_t advAmt) {
  if (advAmt <= 0 || !std::isfinite(x) || std::fabs(x) >= 2.0e9f) return x;
  return static_cast<float>(advAmt * (static_cast<int32_t>(x) / advAmt));
}

// Free bytes of the volume holding a folder (0 when unknown); the recording
// precondition asks it. A test gives another probe (null: the volume's).
using QBFreeBytesProbe = uint64_t (*)(const std::u16string& folder);
void QBSetFreeBytesProbe(QBFreeBytesProbe probe);
