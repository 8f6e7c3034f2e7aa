// FILETIME: 100-nanosecond intervals since 1601-01-01 (UTC), in two words.
#pragma once

#include "platform/win32/Types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpochSeconds = 11644473600LL;

// Unix time (seconds and nanoseconds) to FILETIME and back.
inline FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  const uint64_t t = static_cast<uint64_t>((seconds + kFileTimeUnixEpochSeconds) * 10000000LL + nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFFu), static_cast<DWORD>(t >> 32)};
}
inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
