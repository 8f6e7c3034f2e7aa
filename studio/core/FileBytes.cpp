/*
 * Treats a block of memory as a file whose position belongs to the caller. Read and ReadLine check
 * the position before touching the data, which lets Seek store one outside the block.
 */
#include "studio/core/FileBytes.h"

#include <algorithm>
#include <cstring>

namespace filebytes {

int32_t Read(const uint8_t* data, int64_t length, int64_t& position, void* buffer, int32_t count) {
  if (!data) return -2;
  if (position < 0 || position >= length || count < 0) return -1;
  const int64_t n = std::min<int64_t>(count, length - position);
  if (n > 0) std::memcpy(buffer, data + position, static_cast<size_t>(n));
  position += n;
  return static_cast<int32_t>(n);
}

bool SeekTarget(int64_t position, int64_t length, int64_t offset, int32_t origin, int64_t* target) {
  switch (origin) {
    case 0: *target = offset; return true;
    // The builtin reports overflow through its result, so Seek can return before it changes the
    // position.
    case 1: return !__builtin_add_overflow(position, offset, target);
    case 2: return !__builtin_sub_overflow(length, offset, target);
    default: return false;
  }
}

int64_t Seek(int64_t length, int64_t& position, int64_t offset, int32_t origin) {
  int64_t target;
  if (!SeekTarget(position, length, offset, origin == 1 || origin == 2 ? origin : 0, &target)) return -1;
  position = target;
  return position;
}

int32_t ReadLine(const uint8_t* data, int64_t length, int64_t& position, char* buffer, int32_t size) {
  if (!data) return -2;
  if (position < 0 || position >= length || !buffer || size <= 0) return -1;
  int64_t p = position;
  int32_t copied = 0;
  while (p < length && data[p] != '\n' && data[p] != '\r') {
    if (copied < size) buffer[copied++] = static_cast<char>(data[p]);
    ++p;
  }
  while (p < length && (data[p] == '\n' || data[p] == '\r')) ++p;
  // A full buffer gives up its last character: with size 4, "abcdef" is stored as "abc", while the
  // position still moves past the whole line.
  buffer[copied < size ? copied : size - 1] = 0;
  position = p;
  return 0;
}

}  // namespace filebytes
