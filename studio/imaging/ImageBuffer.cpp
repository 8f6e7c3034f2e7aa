/*
 * Manages the pixel memory of an image and the operations that change it in place: copying, format
 * conversion, field extraction, flipping and clipped fills. Allocation goes through one path,
 * which checks the process-wide size limits before taking a block. plane[0] belongs to the buffer
 * unless kNotOwned is set, and releasing it respects that flag. For a new picture the size and
 * bytes per pixel are set first, then the stride, then the pixels are allocated, because each step
 * relies on the one before.
 */
#include "studio/imaging/ImageBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

// Atomic because the limits are shared by all buffers and may be changed while another thread
// allocates.
std::atomic<uint64_t> g_maxPixels{kImageMaxPixels};
std::atomic<uint64_t> g_maxBytes{kImageMaxBytes};

}  // namespace

void SetImageSizeLimits(uint64_t maxPixels, uint64_t maxBytes) {
  // Zero restores the built-in limit.
  g_maxPixels.store(maxPixels ? maxPixels : kImageMaxPixels);
  g_maxBytes.store(maxBytes ? maxBytes : kImageMaxBytes);
}

bool ImageSizeAllowed(uint64_t width, uint64_t height, uint64_t stride) {
  // With each factor held to 32 bits, the products below cannot overflow 64 bits.
  if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || stride > 0xFFFFFFFFu) return false;
  return width * height <= g_maxPixels.load(std::memory_order_relaxed) &&
         stride * height <= g_maxBytes.load(std::memory_order_relaxed);
}

uint8_t* AllocateImageBlock(uint64_t bytes) {
  if (bytes > g_maxBytes.load(std::memory_order_relaxed)) return nullptr;
  // Zero bytes still gives a one-byte block, so null always means failure.
  return new (std::nothrow) uint8_t[bytes ? static_cast<size_t>(bytes) : 1];
}

void FreeImageBlock(uint8_t* block) { delete[] block; }

ImageBuffer::ImageBuffer(const ImageBuffer& other) {
  // The assignment compares and frees this object's own members, so they must be set to empty
  // first.
  Init();
  *this = other;
}

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other) {
  if (this != &other) {
    // The result cannot be returned from here. After a failed copy plane[0] is null, which is how
    // a caller can tell when the source had pixels.
    CopyFrom(other);
    // CopyFrom leaves the aspect alone when it reuses the existing block, so it is copied here.
    aspect = other.aspect;
  }
  return *this;
}

// Overwrites the plane pointers without freeing; a buffer that owns pixels needs FreePixels first.
void ImageBuffer::Init() {
  width = 0;
  height = 0;
  std::memset(stride, 0, sizeof(stride));
  bytesPerPixel = 0;
  flags = 0;
  format = A8R8G8B8;
  std::memset(plane, 0, sizeof(plane));
  aspect = 1.0f;
}

void ImageBuffer::Destroy() {
  if (plane[0] && !(flags & kNotOwned)) FreeImageBlock(plane[0]);
  plane[0] = nullptr;
}

void ImageBuffer::FreePixels() {
  // A borrowed block is only forgotten. The flag goes with it, so the next block counts as owned.
  if (flags & kNotOwned) {
    flags &= static_cast<uint16_t>(~kNotOwned);
  } else {
    FreeImageBlock(plane[0]);
  }
  plane[0] = nullptr;
}

void ImageBuffer::AdoptPixels(uint8_t* block) {
  // The new block must come from AllocateImageBlock, since it will be freed the same way, and must
  // not be the current block, which is freed here.
  FreePixels();
  plane[0] = block;
}

void ImageBuffer::SetStrideAlignment(uint32_t n) {
  uint64_t row = static_cast<uint64_t>(width) * bytesPerPixel;
  uint64_t aligned;
  switch (n) {
    case 0:
    case 1:
      aligned = row;
      break;
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
      // The mask works for powers of two: a row of 15 bytes with n = 4 gives 18 & ~3 = 16.
      aligned = (row + n - 1) & ~static_cast<uint64_t>(n - 1);
      break;
    default:
      // Other values round up by division: 15 bytes with n = 6 gives 20 / 6 * 6 = 18.
      aligned = (row + n - 1) / n * n;
      break;
  }
  // A stride that does not fit becomes 0, which AllocatePixels then refuses as shorter than the
  // row.
  stride[0] = aligned > 0x7FFFFFFF ? 0 : static_cast<int32_t>(aligned);
}

HRESULT ImageBuffer::AllocatePixels() {
  FreePixels();
  flags &= static_cast<uint16_t>(~kNotOwned);
  uint64_t row = static_cast<uint64_t>(width) * bytesPerPixel;
  // The stride must already be set; a negative one or one shorter than a row is refused. The old
  // pixels are gone by then, even on failure.
  if (stride[0] < 0 || static_cast<uint64_t>(stride[0]) < row ||
      !ImageSizeAllowed(width, height, static_cast<uint64_t>(stride[0]))) {
    return QBIMG_E_OUTOFMEMORY;
  }
  plane[0] = AllocateImageBlock(static_cast<uint64_t>(stride[0]) * height);
  return plane[0] ? S_OK : QBIMG_E_OUTOFMEMORY;
}

HRESULT ImageBuffer::CopyFrom(const ImageBuffer& source) {
  if (&source == this) return S_OK;
  const uint64_t row = static_cast<uint64_t>(source.width) * source.bytesPerPixel;
  // With the same shape and a stride no longer than the source's, the existing block and stride
  // are kept and only the pixels are replaced.
  if (width == source.width && height == source.height && format == source.format &&
      bytesPerPixel == source.bytesPerPixel && stride[0] <= source.stride[0] && stride[0] >= 0 &&
      static_cast<uint64_t>(stride[0]) >= row) {
    if (!source.plane[0]) {
      FreePixels();
      return S_OK;
    }
    if (!plane[0]) {
      flags = 0;
      if (HRESULT hr = AllocatePixels(); FAILED(hr)) return hr;
    }
    // Strides may differ, so rows are copied singly and without padding: at 5 pixels of 3 bytes,
    // 15 bytes move between strides of 20 and 16.
    for (uint32_t y = 0; y < height; ++y) std::memcpy(PictureRow(y), source.PictureRow(y), static_cast<size_t>(row));
    return S_OK;
  }
  FreePixels();
  width = source.width;
  height = source.height;
  format = source.format;
  bytesPerPixel = source.bytesPerPixel;
  aspect = source.aspect;
  std::memcpy(stride, source.stride, sizeof(stride));
  flags = static_cast<uint16_t>(source.flags & ~kNotOwned);
  // A source without pixels passes on its geometry only.
  if (!source.plane[0]) return S_OK;
  if (HRESULT hr = AllocatePixels(); FAILED(hr)) return hr;
  flags = static_cast<uint16_t>(source.flags & ~kNotOwned);
  // The stride was taken from the source, so one copy covers all rows with their padding.
  std::memcpy(plane[0], source.plane[0], static_cast<size_t>(static_cast<uint64_t>(stride[0]) * height));
  return S_OK;
}

// The caller owns the result and deletes it; null means that memory or the size limits did not
// allow the copy.
ImageBuffer* ImageBuffer::Clone() const {
  ImageBuffer* copy = new (std::nothrow) ImageBuffer();
  if (!copy) return nullptr;
  if (FAILED(copy->CopyFrom(*this))) {
    delete copy;
    return nullptr;
  }
  copy->aspect = aspect;
  return copy;
}

HRESULT ImageBuffer::AssignConverted(const ImageBuffer& source) {
  if (&source == this) return S_OK;
  RowConverter convert = nullptr;
  uint32_t bpp = ImageFormatBytesPerPixel(format);
  // The format already set in this buffer is the target. Without a converter the plain copy below
  // replaces it with the source's format, so callers that need a certain format must check it
  // afterwards.
  if (format != source.format && bpp != 0 && source.plane[0]) convert = GetRowConverter(format, source.format);
  if (!convert) {
    HRESULT hr = CopyFrom(source);
    aspect = source.aspect;
    return hr;
  }
  FreePixels();
  width = source.width;
  height = source.height;
  bytesPerPixel = static_cast<uint16_t>(bpp);
  flags = 0;
  aspect = source.aspect;
  // Needs the width and bytes per pixel set above.
  SetStrideAlignment(4);
  if (HRESULT hr = AllocatePixels(); FAILED(hr)) return hr;
  for (uint32_t y = 0; y < height; ++y) convert(MemoryRow(y), source.PictureRow(y), width);
  return S_OK;
}

// Treats the target as raw memory: its plane pointers are overwritten without being freed, so it
// must not own pixels.
HRESULT ImageBuffer_InitCopy(ImageBuffer* target, const ImageBuffer* source) {
  target->width = source->width;
  target->height = source->height;
  target->format = source->format;
  target->bytesPerPixel = source->bytesPerPixel;
  std::memcpy(target->stride, source->stride, sizeof(target->stride));
  std::memset(target->plane, 0, sizeof(target->plane));
  target->aspect = source->aspect;
  target->flags = static_cast<uint16_t>(source->flags & ~ImageBuffer::kNotOwned);
  if (!source->plane[0]) return S_OK;
  // A negative stride counts as zero bytes, so no pixel data are copied for it.
  uint64_t bytes = static_cast<uint64_t>(source->stride[0] < 0 ? 0 : source->stride[0]) * source->height;
  target->plane[0] = AllocateImageBlock(bytes);
  if (!target->plane[0]) return QBIMG_E_OUTOFMEMORY;
  std::memcpy(target->plane[0], source->plane[0], static_cast<size_t>(bytes));
  return S_OK;
}

HRESULT ImageBuffer::SwapRgbOrder() {
  if (format != R8G8B8 && format != BGR8) return QBIMG_E_FORMAT;
  if (plane[0]) {
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* p = MemoryRow(y);
      // Exchanges the outer two bytes of each pixel; the middle one is the same in both orders.
      for (uint32_t x = 0; x < width; ++x, p += 3) std::swap(p[0], p[2]);
    }
  }
  format = format == R8G8B8 ? BGR8 : R8G8B8;
  return S_OK;
}

HRESULT ImageBuffer::ToR8G8B8() {
  if (format == R8G8B8) return S_OK;
  if (format == BGR8) return SwapRgbOrder();
  if (format != A8R8G8B8 && format != X8R8G8B8) return QBIMG_E_FORMAT;
  if (plane[0]) {
    RowConverter compact = GetRowConverter(R8G8B8, A8R8G8B8);
    // Each row is converted onto itself, which works because three bytes are written for every
    // four read. The stride stays, so a row of 5 pixels uses 15 of its 20 bytes.
    for (uint32_t y = 0; y < height; ++y) compact(MemoryRow(y), MemoryRow(y), width);
  }
  format = R8G8B8;
  bytesPerPixel = 3;
  return S_OK;
}

HRESULT ImageBuffer::ToX8R8G8B8() {
  // A8R8G8B8 is accepted as it is and keeps its format name.
  if (format == A8R8G8B8 || format == X8R8G8B8) return S_OK;
  if (format == BGR8) {
    if (HRESULT hr = SwapRgbOrder(); FAILED(hr)) return hr;
  }
  if (format != R8G8B8) return QBIMG_E_FORMAT;
  uint64_t newStride = static_cast<uint64_t>(width) * 4;
  if (newStride > 0x7FFFFFFF || !ImageSizeAllowed(width, height, newStride)) return QBIMG_E_OUTOFMEMORY;
  // Rows grow from three to four bytes per pixel, so a second block is needed. It is taken before
  // the old one is released, so a failure keeps the picture, though a BGR8 one has by then become
  // R8G8B8.
  uint8_t* block = AllocateImageBlock(newStride * height);
  if (!block) return QBIMG_E_OUTOFMEMORY;
  if (plane[0]) {
    RowConverter expand = GetRowConverter(A8R8G8B8, R8G8B8);
    for (uint32_t y = 0; y < height; ++y) expand(block + newStride * y, MemoryRow(y), width);
  }
  // Frees the old block, so it must follow the loop that reads from it.
  AdoptPixels(block);
  format = X8R8G8B8;
  bytesPerPixel = 4;
  stride[0] = static_cast<int32_t>(newStride);
  return S_OK;
}

HRESULT ImageBuffer::KeepField(bool odd) {
  if (height < 2) return QBIMG_E_SIZE;
  // A buffer already reduced to a field is not halved again: the same field succeeds and the other
  // one is reported as gone.
  if (flags & kOddField) return odd ? S_OK : QBIMG_E_OTHERFIELD;
  if (flags & kEvenField) return odd ? QBIMG_E_OTHERFIELD : S_OK;
  uint32_t half = height / 2;
  if (plane[0]) {
    // With height 6, odd moves rows 1, 3, 5 to 0, 1, 2; even moves 2 and 4 to 1 and 2, as row 0 is
    // already in place. Going upwards, no row is overwritten before it has been read.
    for (uint32_t i = odd ? 0 : 1; i < half; ++i) {
      std::memmove(MemoryRow(i), MemoryRow(2 * i + (odd ? 1 : 0)), static_cast<size_t>(stride[0]));
    }
  }
  height = half;
  flags |= odd ? kOddField : kEvenField;
  return S_OK;
}

void ImageBuffer::FlipVertical() {
  if (!plane[0] || height < 2 || stride[0] <= 0) return;
  std::vector<uint8_t> temp(static_cast<size_t>(stride[0]));
  // With an odd height the middle row stays where it is.
  for (uint32_t i = 0; i < height / 2; ++i) {
    uint8_t* a = MemoryRow(i);
    uint8_t* b = MemoryRow(height - 1 - i);
    std::memcpy(temp.data(), a, temp.size());
    std::memcpy(a, b, temp.size());
    std::memcpy(b, temp.data(), temp.size());
  }
}

void ImageBuffer::FillSpan32(int32_t x0, int32_t x1, int32_t y, uint32_t value) {
  if (!plane[0] || bytesPerPixel < 4 || y < 0 || static_cast<uint32_t>(y) >= height) return;
  int64_t from, to;  // inclusive
  // The start is included and the end is not, in either direction: 2 to 5 fills 2, 3, 4, and 5 to
  // 2 fills 5, 4, 3. Equal ends fill nothing. The 64-bit values keep the steps by one from
  // overflowing.
  if (x0 <= x1) {
    from = x0;
    to = static_cast<int64_t>(x1) - 1;
  } else {
    from = static_cast<int64_t>(x1) + 1;
    to = x0;
  }
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(width) - 1);
  uint8_t* row = MemoryRow(static_cast<uint32_t>(y));
  // Only the first four bytes of a pixel are written when the format is wider.
  for (int64_t x = from; x <= to; ++x) std::memcpy(row + x * bytesPerPixel, &value, 4);
}

void ImageBuffer::FillRect32(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value) {
  if (y0 <= y1) {
    // Clipping before the loop keeps far-off coordinates from costing iterations.
    int64_t top = std::max<int64_t>(y0, 0), end = std::min<int64_t>(y1, height);
    for (int64_t y = top; y < end; ++y) FillSpan32(x0, x1, static_cast<int32_t>(y), value);
  } else {
    // Upwards the end row is excluded, so it is clipped to -1 rather than 0; from 3 to -4 this
    // fills rows 3, 2, 1 and 0.
    int64_t top = std::min<int64_t>(y0, static_cast<int64_t>(height) - 1), end = std::max<int64_t>(y1, -1);
    for (int64_t y = top; y > end; --y) FillSpan32(x0, x1, static_cast<int32_t>(y), value);
  }
}
