// The 90 kHz time stamp some frames carry in their ancillary data: two
// header bytes (2, 3) and five time bytes (t mod 2^32 little-endian, then bit
// 32 of t), t = seconds x 90000. Starts at 0 and advances per granule.
#pragma once

#include <cstdint>

struct Mp3TimeStamp {
  uint8_t byte3, byte2;
  uint8_t time[5];
  double seconds;
  int64_t samples;
};

Mp3TimeStamp* CreateTimeStamp();
void AdvanceTimeStamp(Mp3TimeStamp* stamp, int32_t samples, double rate);
// The 7 bytes: 3, 2, then the five time bytes (written to the frame last first).
void CopyTimeStamp(const Mp3TimeStamp* stamp, uint8_t* out);
void ReleaseTimeStamp(Mp3TimeStamp* stamp);
