// The harness's PNG files, written by the studio's PNG module through a
// temporary file that replaces the target once complete.
#pragma once

#include <cstdint>
#include <string>

namespace plvtool {

// Writes `height` rows of `width` pixels of the studio pixel `format`
// (A8R8G8B8, X8R8G8B8, R8G8B8: blue first), each row `stride` bytes after the
// one above it (top row first), or the last row first when `bottomUp`.
bool WritePngPicture(const std::string& path, const void* pixels, uint32_t width, uint32_t height, int32_t stride,
                     uint32_t format, bool bottomUp = false);

}  // namespace plvtool
