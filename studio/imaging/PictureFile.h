// A picture file read whole into a memory stream for the picture decoders,
// under the open rule (regular files only, checked without blocking) and a
// bound: a file larger than any picture the studio shows is refused at once
// instead of being read.
#pragma once

#include <cstddef>

#include "platform/com/Stream.h"

// 512 MiB: more than an uncompressed 8192 x 8192 picture of 64-bit pixels.
constexpr size_t kMaxPictureFileBytes = size_t{512} << 20;

// S_OK with a stream positioned at 0 the caller releases; E_FAIL when the
// file cannot be read, breaks the rule or is larger than the bound.
HRESULT OpenPictureFileStream(const char* path, IStream** stream);
