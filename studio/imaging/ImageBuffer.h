// The program's plain picture descriptor: size, per-plane strides and plane
// pointers, pixel format, flags and display aspect, with an optional owned
// pixel block. A value type: no virtual operations, no reference count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/Types.h"
#include "studio/imaging/PixelFormats.h"

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HENHMETAFILE__;
using HENHMETAFILE = HENHMETAFILE__*;

// Size limits of every block allocated for a picture: a picture larger than
// this is refused (0xC6710005) before anything is allocated.
constexpr uint64_t kImageMaxPixels = uint64_t{1} << 28;
constexpr uint64_t kImageMaxBytes = uint64_t{1} << 31;
// The limits in force (the fuzz targets lower them); 0 restores the defaults.
void SetImageSizeLimits(uint64_t maxPixels, uint64_t maxBytes);
// True when a width x height picture with rows of `stride` bytes fits the
// limits; every product is computed in 64 bits.
bool ImageSizeAllowed(uint64_t width, uint64_t height, uint64_t stride);

struct ImageBuffer {
  static constexpr uint16_t kNotOwned = 1;   // the pixel block is never freed by the buffer
  static constexpr uint16_t kBottomUp = 2;   // memory row 0 is the picture's last row
  static constexpr uint16_t kEvenField = 4;  // only the even rows of an interlaced frame
  static constexpr uint16_t kOddField = 8;   // only the odd rows
  static constexpr int kPlanes = 8;

  uint32_t width;
  uint32_t height;
  int32_t stride[kPlanes];
  uint16_t bytesPerPixel;
  uint16_t flags;
  uint32_t format;
  uint8_t* plane[kPlanes];
  float aspect;

  ImageBuffer() { Init(); }
  ~ImageBuffer() { Destroy(); }
  ImageBuffer(const ImageBuffer& other);
  // Deep copy (CopyFrom), then the source's aspect.
  ImageBuffer& operator=(const ImageBuffer& other);

  // Empty descriptor: format A8R8G8B8, no pixels, flags 0, aspect 1.0.
  void Init();
  // Frees an owned pixel block.
  void Destroy();
  // A borrowed block only loses the not-owned flag; an owned one is freed.
  void FreePixels();
  // Releases the current block as FreePixels does and owns `block`.
  void AdoptPixels(uint8_t* block);
  // stride[0] = width x bytesPerPixel rounded up to a multiple of n (n >= 1).
  // A row too long for a 32-bit stride leaves stride[0] 0 (AllocatePixels then refuses).
  void SetStrideAlignment(uint32_t n);
  // Frees an owned block and allocates stride[0] x height bytes (contents
  // undefined), clearing the not-owned flag. 0xC6710005 when the size is past
  // the limits, the stride is shorter than a row, or memory runs out; plane[0]
  // is then null.
  HRESULT AllocatePixels();
  // Deep copy; nothing when source is this buffer. Equal shapes copy row by
  // row in picture order (so a copy may change the orientation); others take
  // the source's layout and block byte for byte.
  HRESULT CopyFrom(const ImageBuffer& source);
  // A new heap descriptor holding a deep copy, or null.
  ImageBuffer* Clone() const;
  // Like operator=, but a target that already has a format other than the
  // source's keeps it when a row converter exists: the pixels are converted
  // row by row in picture order. Without a converter it is a plain copy.
  HRESULT AssignConverted(const ImageBuffer& source);

  // In-place format changes.
  HRESULT SwapRgbOrder();   // R8G8B8 <-> "BGR8"
  HRESULT ToR8G8B8();       // from 20, "BGR8", 21, 22
  HRESULT ToX8R8G8B8();     // from 21, 22, 20, "BGR8"
  HRESULT KeepField(bool odd);
  void FlipVertical();

  // 32-bit value fills of memory rows (32-bit buffers only; others unchanged).
  void FillSpan32(int32_t x0, int32_t x1, int32_t y, uint32_t value);
  void FillRect32(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value);

  // A 24-bit DIB section holding the picture (ImageBuffer_CreateDIBSection).
  HBITMAP ToDIBSection() const;
  // Renders the metafile at its bounds' size, fitted into 800 x 600: R8G8B8
  // on black, or with alpha A8R8G8B8 from a rendering on black and one on
  // white. Text records append their text and a space to `text` when given.
  // Returns the height, 0 when the header cannot be read or nothing can be
  // drawn (the buffer then unchanged).
  uint32_t RenderEnhMetaFile(HENHMETAFILE metafile, bool alpha, std::u16string* text);

  // Picture row y (0 = top) honouring the bottom-up flag.
  uint8_t* PictureRow(uint32_t y) const {
    uint32_t memoryRow = (flags & kBottomUp) ? height - 1 - y : y;
    return plane[0] + static_cast<ptrdiff_t>(memoryRow) * stride[0];
  }
  uint8_t* MemoryRow(uint32_t y) const { return plane[0] + static_cast<ptrdiff_t>(y) * stride[0]; }
  // Pixels present and every row of width pixels of the format within its stride.
  bool RowsFit() const {
    uint64_t row = static_cast<uint64_t>(width) * ImageFormatBytesPerPixel(format);
    return plane[0] && row > 0 && height > 0 && stride[0] >= 0 && row <= static_cast<uint64_t>(stride[0]);
  }
  bool OwnsPixels() const { return plane[0] && !(flags & kNotOwned); }
  bool IsBottomUp() const { return (flags & kBottomUp) != 0; }
};

// Makes an uninitialised target a deep copy of source (its previous block is
// not looked at): shape, strides, aspect and flags (not-owned cleared), a new
// block filled from the source's.
HRESULT ImageBuffer_InitCopy(ImageBuffer* target, const ImageBuffer* source);

// Allocates a pixel block of `bytes` bytes the way buffers own them (freed by
// FreePixels), or null.
uint8_t* AllocateImageBlock(uint64_t bytes);
void FreeImageBlock(uint8_t* block);
