// Alpha effects of work channels built on the filters: masked blends through
// a table, masked colourising of a plane, offsetting, absolute difference, a
// 1-2-1 smoothing of whole pixels, bump lighting, sub-pixel shifting with the
// row cross-fade, and the bevel that chains them. M is the product a x b / 255
// (truncated) of the start-up tables. New channels are named "fl" ("gsh" for
// the shift) and belong to the caller. File-static state, one thread.
#pragma once

#include <cstdint>

// Mode 1: where the mask alpha g is not 0, alpha = M[g][table[alpha]] +
// M[255 - g][alpha]; mode 0: where g is not 255, the same with g and 255 - g
// swapped. Other modes change nothing. Over the part both channels cover.
void Filter_BlendLut(int32_t channel, int32_t mask, int32_t mode, const uint8_t table[256]);
void Filter_BlendConstant(int32_t channel, int32_t mask, int32_t mode, uint8_t value);
// The content moves by (dx, dy); uncovered pixels become 0.
void Filter_OffsetChannel(int32_t channel, int32_t dx, int32_t dy);
// b's alpha = |a's alpha - b's alpha|, over the pixels both hold.
void Filter_AbsDifference(int32_t a, int32_t b);
// The mask placed at (x, y) in the channel (clipped): where the mask byte g
// is not 0, h = M[opacity][g] and the plane byte p becomes M[h][value] + M[255 - h][p].
void Filter_Colourise(int32_t channel, int32_t plane, int32_t x, int32_t y, int32_t mask, int32_t maskPlane,
                      int32_t opacity, int32_t value);
// A new channel 28 pixels wider: columns 2 .. width + 1 hold the 1/4, 1/2,
// 1/4 mix of each source pixel's left neighbour, itself and its right
// neighbour per byte (each term truncated; zeros beyond the source). 1 or 0.
int Filter_SmoothChannel(int32_t channel, int32_t* result);
// Bump lighting of the alpha plane from the light at azimuth and elevation
// (degrees); the channel's pixels are replaced (alpha the lit value, colour 0).
// `flat` receives the value of a flat area; a depth below 1 counts as 1.
void Filter_LightAlpha(int32_t channel, int32_t depth, float azimuth, float elevation, int32_t* flat);
// Each result pixel is (1 - t) of `first` and t of `second` byte by byte
// (k = floor((1 - t) x 255)); equal pairs are copied, a first pixel of alpha
// 0 takes the second's colour first. Steps are in pixels.
void Filter_CrossFadeRow(const uint32_t* first, const uint32_t* second, uint32_t* destination, float t, int32_t count,
                         int32_t sourceStep, int32_t destinationStep);
// A new "gsh" channel of width x height holding the rectangle at (x, y)
// shifted by the fractions fx and fy (below 1/255 none); the field mask picks
// the result rows shifted (2 even, 1 odd, 3 both). 1 or 0 (no result).
int Filter_SubpixelShift(int32_t channel, int32_t x, int32_t y, int32_t width, int32_t height, float fx, float fy,
                         int32_t* result, int32_t fieldMask = 3);
// The bevel of the alpha shape as a new channel 64 pixels wider and higher
// (its shading in the red and green planes), lying at (dx, dy) = (-32, -32)
// from the source. 1 or 0 (no result, every channel it took freed).
int Filter_Bevel(int32_t channel, int32_t* result, int32_t* dx, int32_t* dy);
