// Reading over a block of bytes in memory, shared by the memory, resource
// and property files.
#pragma once

#include <cstdint>

namespace filebytes {

// Copies min(count, length - position) bytes and advances; -1 for a position
// outside the data (at the end too) or a negative count, -2 without data.
int32_t Read(const uint8_t* data, int64_t length, int64_t& position, void* buffer, int32_t count);

// Origin 1 adds the offset, 2 sets length - offset, anything else sets the
// offset. No range check: a later read refuses a bad position (a target
// beyond the 64-bit range gives -1 and keeps the position).
int64_t Seek(int64_t length, int64_t& position, int64_t offset, int32_t origin);

// The target of a seek: origin 0 the offset, 1 position + offset, 2 length -
// offset. False for another origin or a target beyond the 64-bit range.
bool SeekTarget(int64_t position, int64_t length, int64_t offset, int32_t origin, int64_t* target);

// One narrow line: characters up to the first CR or LF, at most `size` of
// them (the last replaced by the terminator when the buffer fills), the rest
// of an over-long line skipped, then every CR and LF behind it. 0, -1 for a
// position outside the data, -2 without data.
int32_t ReadLine(const uint8_t* data, int64_t length, int64_t& position, char* buffer, int32_t size);

}  // namespace filebytes
