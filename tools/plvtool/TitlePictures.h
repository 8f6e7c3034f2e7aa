// PNG files as title-engine bitmaps for the title commands.
#pragma once

#include <string>

class CGBitmap;

namespace plvtool {

// A 32-bit bitmap of the picture (ARGB as blue, green, red, alpha); null when unreadable.
CGBitmap* LoadPng(const std::string& path);
// A 32-bit bitmap as an RGBA PNG.
bool SavePng(const CGBitmap* b, const std::string& path);

}  // namespace plvtool
