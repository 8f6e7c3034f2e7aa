// Helpers of the engine's diagnostic output: a growable byte buffer and a
// trace function writing formatted lines to the debugger output (the file
// named by PLOVORA_DEBUG_LOG, or nowhere).
#pragma once

#include <cstddef>
#include <cstdint>

// Formats (Windows printf rules) at most 2047 characters, adds a line feed
// and writes the line to the debugger output.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct ByteBuffer {
  ByteBuffer() = default;
  ~ByteBuffer() { delete[] data; }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Length becomes `length`; the data is reallocated to length + extra bytes
  // (the old bytes kept as far as they fit). False when memory runs out.
  bool Resize(size_t length, size_t extra);
  // Replaces the data by a copy of the bytes and a zero byte behind them.
  bool Assign(const void* bytes, size_t count);

  uint8_t* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
};
