// The raised bevel the render cache lights colour-box textures with: one
// byte channel of a block of a 32-bit image, supersampled 4 × 4, with the
// horizontal depth scaled by 1 / the page's pixel aspect.
#pragma once

#include <cstdint>

class CGBitmap;

// The block is taken at (x, y) and clipped to the bitmap; nothing happens
// when nothing is left or the sum buffer cannot be had.
void Bevel_ApplyToChannel(CGBitmap* bitmap, int32_t channel, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t size);
void Bevel_ApplyToWorkChannel(int32_t number, int32_t channel, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t size);
// The same on raw 32-bit pixels of imageWidth × imageHeight.
void Bevel_ApplyToPixels(uint8_t* pixels, int32_t imageWidth, int32_t imageHeight, int32_t channel, int32_t x,
                         int32_t y, int32_t width, int32_t height, int32_t size);
