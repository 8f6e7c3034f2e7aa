// How the process heap treats the large buffers of pictures and sound.
//
// glibc raises its mmap threshold each time a mapped block is freed, so after
// the first picture every later frame-sized buffer lands in an arena, whose
// freed pages stay resident: a long performance kept about 1 MB per executed
// action. With a fixed threshold large buffers are mapped and go back to the
// system when freed.
//
// Lifecycle: called once by each program's main, before any thread starts.
#pragma once

#include <cstddef>

namespace plv::win32 {

// Blocks of at least this size are mapped on their own.
constexpr size_t kMappedBlockBytes = size_t{256} << 10;

void KeepLargeBlocksMapped();

}  // namespace plv::win32
