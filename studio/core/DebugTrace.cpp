/*
 * Writes formatted lines to the debugger output and manages ByteBuffer's heap block; a failed
 * Resize leaves the buffer as it was, while Assign empties it first.
 */
#include "studio/core/DebugTrace.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/win32/DebugOutput.h"
#include "platform/win32/Printf.h"

void DebugTrace(const char* format, ...) {
  if (!format) return;
  constexpr size_t kMaxMessage = 2047;
  // Room for 2047 characters, the line feed and the zero: with a full message the line feed lands
  // on index 2047 and the zero on 2048.
  char line[kMaxMessage + 2];
  va_list args;
  va_start(args, format);
  const int n = VFormatA(line, kMaxMessage + 1, format, args);
  va_end(args);
  if (n < 0) return;
  const size_t length = std::strlen(line);
  line[length] = '\n';
  line[length + 1] = '\0';
  OutputDebugStringA(line);
}

bool ByteBuffer::Resize(size_t newLength, size_t extra) {
  if (newLength > SIZE_MAX - extra) return false;
  auto* block = new (std::nothrow) uint8_t[newLength + extra];
  if (!block) return false;
  if (data) std::memcpy(block, data, length < newLength + extra ? length : newLength + extra);
  delete[] data;
  data = block;
  length = newLength;
  capacity = newLength + extra;
  return true;
}

bool ByteBuffer::Assign(const void* bytes, size_t count) {
  // Freed before the copy, so bytes must not point into this buffer, and a failed call leaves it
  // empty.
  delete[] data;
  data = nullptr;
  length = capacity = 0;
  if (count == SIZE_MAX) return false;
  data = new (std::nothrow) uint8_t[count + 1];
  if (!data) return false;
  if (count) std::memcpy(data, bytes, count);
  data[count] = 0;
  length = count;
  capacity = count + 1;
  return true;
}
