// Picture cache files: a page's preview beside its page file ("<page>.pic"):
// the 156-byte CGPiconInfo header, then width x height 32-bit pixels, rows
// from the top. Read at any size (scaled into the top-left corner); a file
// that cannot be read as one reads as a blank picture with a fresh header.
#pragma once

#include <cstdint>
#include <string>

#include "titleengine/graphics/CGBitmap.h"

namespace PictureCache {

constexpr int32_t kMaxSide = 8192;

// The page file's path with its extension replaced by ".pic".
std::string PathFor(const std::string& pagePath);
// A new w x h bitmap (caller deletes) with a header attached: the file's
// own (its size fields those of the file), else a fresh one of w x h with
// the locale and no caption when the file is missing, has no magic, a side
// outside 1..8192, or fewer bytes than its header and pixels. Null for a
// requested side outside 1..8192.
CGBitmap* Read(int32_t w, int32_t h, const char* path, int32_t locale);
// The header (its size fields set to the bitmap's) and the pixels, through
// a temporary file renamed over the path; 1, or 0 when it cannot be written.
int32_t Write(const CGPiconInfo& header, const CGBitmap* bitmap, const char* path);
// A header of w x h with the locale and caption (at most 65 units kept).
CGPiconInfo MakeHeader(int32_t w, int32_t h, int32_t locale, const std::u16string& caption);

}  // namespace PictureCache
