// The packed DIB of an effect file's stored picture (BITMAPINFOHEADER, colour
// table when present, bottom-up or top-down rows) as an opaque bitmap. Every
// size, count and offset is checked against the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/GdiPlus.h"

// Null when the bytes are no DIB that fits them (or one of more than 64 Mpx).
Gdiplus::Bitmap* BitmapFromPackedDib(const uint8_t* bytes, size_t length);
