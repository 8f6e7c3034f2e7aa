// Pictures for the bitmap buttons plvtool shows: a strip of five flat cells
// (normal, pushed, hover, disabled, fifth), each a coloured square inset in
// a transparent cell.
#pragma once

#include "platform/gdi/GdiPlus.h"

namespace plvtool {

constexpr int kButtonCell = 24;
constexpr int kButtonImages = 5;

// A strip kButtonImages cells wide (caller owns it).
Gdiplus::Bitmap* MakeButtonStrip();
// The same cells as an image list (caller owns it).
HIMAGELIST MakeButtonImageList();

}  // namespace plvtool
