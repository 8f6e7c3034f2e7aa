// Operations that change the pixels of an ImageBuffer as a whole: resizing,
// grey conversion, clearing and fills, alpha blending, DIB sections and
// 256-entry byte tables. All work on plane 0 of packed formats; a buffer
// whose bytesPerPixel does not match its format's, or whose stride is shorter
// than a row, is left unchanged.
#pragma once

#include <cstdint>

#include "studio/imaging/ImageBuffer.h"

// Makes the buffer exactly width x height: enlargement by interpolation into
// a new block, then area reduction and integer box reduction in place.
// 0xC6710007 for a zero size or a buffer without pixels; 0xC6710005 when the
// larger block cannot be allocated.
HRESULT ImageBuffer_Resize(ImageBuffer* buffer, uint32_t width, uint32_t height);
// Bilinear resampling (pixel centres aligned) to the new size into a new
// block, for 8-, 24- and 32-bit buffers; other formats go through Resize.
HRESULT ImageBuffer_ScaleBilinear(ImageBuffer* buffer, uint32_t width, uint32_t height);

// Linear-interpolation enlargement of one axis from a source block (the
// buffer's current width and height describe it) into the buffer's block;
// 32-bit (21, 22, 32, 33, 62), 8-bit, "YUY2", "U709" and "UYVY". The buffer's
// width (height) becomes the new one; other formats are not written.
void ImageBuffer_EnlargeWidth(ImageBuffer* buffer, const uint8_t* source, int32_t sourceStride, uint32_t newWidth);
void ImageBuffer_EnlargeHeight(ImageBuffer* buffer, const uint8_t* source, int32_t sourceStride, uint32_t newHeight);

// Area-weighted reduction in place (24-, 32-, 8-bit and packed 4:2:2, whose
// width is made even). A size above the current one changes nothing.
void ImageBuffer_ReduceArea(ImageBuffer* buffer, uint32_t width, uint32_t height);
// Integer box reduction in place to (width / fx) x (height / fy).
void ImageBuffer_ShrinkByFactor(ImageBuffer* buffer, uint32_t fx, uint32_t fy);
// 2:1 reductions in place (sizes rounded down).
void ImageBuffer_HalveBoth(ImageBuffer* buffer);
void ImageBuffer_HalveWidth(ImageBuffer* buffer);
void ImageBuffer_HalveHeight(ImageBuffer* buffer);

// Grey conversion in place: L8 rows packed to a stride of width.
void ImageBuffer_ToL8InPlace(ImageBuffer* buffer);
// Opaque black in the buffer's format.
void ImageBuffer_Clear(ImageBuffer* buffer);
// Every pixel the colour 0xAARRGGBB converted to the buffer's format.
void ImageBuffer_FillArgb(ImageBuffer* buffer, uint32_t argb);
// Solid fills of 20 (v = 0x00RRGGBB), "BGR8", 21 and 22 (the 32-bit v) buffers:
// columns x0 to x1 - 1 of picture rows y0 to y1 - 1, clipped to the buffer.
void ImageBuffer_FillRect(ImageBuffer* buffer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value);
void ImageBuffer_FillAll(ImageBuffer* buffer, uint32_t value);

// Blends an A8R8G8B8 source over the destination by the source's alpha.
// Positions are picture coordinates; the rectangle is clipped to both
// buffers, so 0x7FFFFFFF as width or height means "all that fits".
void ImageBuffer_AlphaBlend(ImageBuffer* destination, const ImageBuffer* source, int32_t destinationX,
                            int32_t destinationY, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height);

// A 24-bit bottom-up DIB section holding the picture (orientation kept), or
// null when the format has no converter to R8G8B8. The caller owns it.
HBITMAP ImageBuffer_CreateDIBSection(const ImageBuffer* buffer);

// 256-byte tables.
void Lut256_Identity(uint8_t* table);
void Lut256_Invert(uint8_t* table);
void Lut256_Posterize(int32_t levels, uint8_t* table);
