// PNG files as title-engine bitmaps for the title commands.
#pragma once

#include <string>

class CGBitmap;

namespace plvtool {

// A 32-bit bitmap of the picture (ARGB as blue, green, red, alpha); null when unreadable.
CGBitmap* LoadPng(const std::string& path);
// An 8-bit coverage bitmap of a picture: its grey levels, or the alpha of a
// colour picture; null when unreadable.
CGBitmap* LoadCoverage(const std::string& path);
// An 8-bit bitmap as a grey PNG.
bool SaveGrey(const CGBitmap* b, const std::string& path);
// A 32-bit bitmap as an RGBA PNG.
bool SavePng(const CGBitmap* b, const std::string& path);

}  // namespace plvtool
