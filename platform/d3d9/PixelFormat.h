// Pixel layouts of the formats the stand-in stores, and row conversion to
// and from 32-bit A8R8G8B8 (bytes B, G, R, A in memory).
#pragma once

#include "platform/d3d9/D3dFormats.h"

namespace d3d9 {

// Bytes per pixel, 0 for formats that are not stored.
uint32_t BytesPerPixel(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
bool IsDisplayFormat(D3DFORMAT format);
bool FormatHasAlpha(D3DFORMAT format);
// Formats the rasteriser can draw into.
bool IsRenderTargetFormat(D3DFORMAT format);
// Formats the sampler reads directly, without a decoded copy.
inline bool IsDirect32(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }

// Converts count pixels of a row to A8R8G8B8. P8 needs a 256-entry table of
// A8R8G8B8 colours; formats without alpha give alpha 255.
void DecodeRow(D3DFORMAT format, const uint8_t* src, uint32_t* dst, uint32_t count, const uint32_t* palette);
// Converts count A8R8G8B8 pixels to the format (P8 and depth formats are
// not written by this).
void EncodeRow(D3DFORMAT format, const uint32_t* src, uint8_t* dst, uint32_t count);
// Same with a 4 x 4 ordered dither toward 16-bit and smaller formats; row
// and x0 give the dither phase.
void EncodeRowDithered(D3DFORMAT format, const uint32_t* src, uint8_t* dst, uint32_t count, uint32_t row,
                       uint32_t x0);

}  // namespace d3d9
