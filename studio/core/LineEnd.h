// Where a narrow line ends: the first CR, LF or zero byte of a block. The
// vector scan and its scalar twin give the same answer for every input.
#pragma once

#include <cstdint>

namespace lineend {

// Index of the first CR, LF or zero byte in data[0, n); n when there is none.
int32_t Find(const char* data, int32_t n);
int32_t FindScalar(const char* data, int32_t n);

}  // namespace lineend
