// A fast zlib stream for page images: one deflate block of the fixed codes
// whose matches repeat the pixel before (`unit` bytes back) or the row above
// (`row` bytes back). Mostly flat pictures (transparent page areas, solid
// boxes) pack into few codes at memory speed; any inflater reads the stream.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes the stream of `size` bytes takes.
inline size_t RunDeflateBound(size_t size) { return size + size / 8 + 64; }
// Writes the whole zlib stream (header, block, Adler-32) to `out`, which
// holds RunDeflateBound(size) bytes; returns its length. A distance past the
// deflate window (32768) is not used.
size_t RunDeflateZlib(const uint8_t* data, size_t size, size_t unit, size_t row, uint8_t* out);
