// Image buffers as GDI DIB sections.
#include <cstring>

#include "platform/gdi/Gdi.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/RowConverters.h"

HBITMAP ImageBuffer_CreateDIBSection(const ImageBuffer* buffer) {
  if (!buffer) return nullptr;
  RowConverter convert = GetRowConverter(PixelFormat::R8G8B8, buffer->format);
  if (!convert || !buffer->RowsFit() || buffer->width > 0x7FFFFFFF || buffer->height > 0x7FFFFFFF) return nullptr;
  BITMAPINFO info;
  std::memset(&info, 0, sizeof(info));
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(buffer->width);
  info.bmiHeader.biHeight = static_cast<LONG>(buffer->height);  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc) DeleteDC(dc);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  // DIB memory row 0 is the picture's last row: a top-down buffer's row i goes
  // to DIB row height - 1 - i, a bottom-up buffer's to row i.
  const size_t stride = (static_cast<size_t>(buffer->width) * 3 + 3) & ~size_t{3};
  for (uint32_t i = 0; i < buffer->height; ++i) {
    const uint32_t target = buffer->IsBottomUp() ? i : buffer->height - 1 - i;
    convert(static_cast<uint8_t*>(bits) + stride * target, buffer->MemoryRow(i), buffer->width);
  }
  GdiFlush();
  return bitmap;
}

HBITMAP ImageBuffer::ToDIBSection() const { return ImageBuffer_CreateDIBSection(this); }
