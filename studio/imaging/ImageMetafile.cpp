// Enhanced metafiles rendered into image buffers.
#include <cstring>
#include <string>

#include "platform/gdi/Metafile.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/ImageBuffer.h"

namespace {

// Metafile pictures larger than this are scaled down to fit; smaller ones keep their own size.
constexpr int32_t kMaxWidth = 800, kMaxHeight = 600;

// Gives a * b / c rounded to the nearest whole number, halves away from zero. The product is
// formed in 64 bits, so it cannot overflow; c must be positive. For example 333 * 800 / 1000 is
// (266400 + 500) / 1000 = 266.
int32_t MulDiv32(int32_t a, int32_t b, int32_t c) {
  const int64_t p = int64_t{a} * b;
  return static_cast<int32_t>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

// Copies the bytes instead of casting the pointer, so `at` needs no alignment. There is no bounds
// check here: the caller must already know that at + 4 lies within the record.
uint32_t Word(const ENHMETARECORD* record, size_t at) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(record) + at, 4);
  return v;
}

// The text of one EMRTEXT at `at` within the record, as UTF-16.
void AppendText(const ENHMETARECORD* record, size_t at, bool wide, std::u16string* text) {
  const size_t size = record->nSize;
  // The count and the string offset end 16 bytes into the EMRTEXT, so a record too short for them
  // adds nothing.
  if (at + 16 > size) return;
  const uint64_t count = Word(record, at + 8), offset = Word(record, at + 12);
  const uint64_t bytes = count * (wide ? 2 : 1);
  // The offset counts from the start of the record, not of the EMRTEXT. Testing it first keeps
  // size - offset from wrapping below zero, and the 64-bit values keep count * 2 from overflowing.
  if (offset > size || bytes > size - offset) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(record) + offset;
  if (wide) {
    std::u16string units(static_cast<size_t>(count), u'\0');
    std::memcpy(units.data(), p, static_cast<size_t>(bytes));
    *text += units;
  } else {
    *text += Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(count)));
  }
  *text += u' ';
}

void AppendRecordText(const ENHMETARECORD* record, std::u16string* text) {
  switch (record->iType) {
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
      // The EMRTEXT follows the 8-byte record head, 16 bytes of bounds and three 4-byte fields: 8
      // + 16 + 12 = 36.
      AppendText(record, 36, record->iType == EMR_EXTTEXTOUTW, text);
      break;
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW: {
      if (record->nSize < 40) return;
      const uint64_t strings = Word(record, 36);
      // The stated number of strings is not relied on: the loop also stops at the first 40-byte
      // EMRTEXT that would run past the record. A record of 120 bytes yields at most two, at 40
      // and 80.
      for (uint64_t i = 0; i < strings && 40 + (i + 1) * 40 <= record->nSize; ++i)
        AppendText(record, static_cast<size_t>(40 + i * 40), record->iType == EMR_POLYTEXTOUTW, text);
      break;
    }
    default:
      break;
  }
}

// Called by EnumEnhMetaFile for each record: collects its text when a string was passed, then
// plays it. Returning 1 keeps the enumeration going; 0 would end it.
int PlayCollecting(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data) {
  if (auto* text = reinterpret_cast<std::u16string*>(data)) AppendRecordText(record, text);
  PlayEnhMetaFileRecord(dc, table, record, static_cast<UINT>(objects));
  return 1;
}

// A top-down DIB section of w x h at `bits` bits per pixel, every byte set
// to `fill`, with the metafile played into it.
struct Rendering {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;
  size_t stride = 0;

  Rendering(HENHMETAFILE metafile, int32_t w, int32_t h, int bitsPerPixel, uint8_t fill, std::u16string* text) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height makes the rows run top-down, so row y starts at bits + stride * y.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(nullptr);
    void* memory = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    // Returning here leaves `bits` null, which ok() reports; the destructor still frees whatever
    // was made.
    if (!dc || !bitmap || !memory) return;
    bits = static_cast<uint8_t*>(memory);
    // DIB rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, so the
    // stride is 16.
    stride = (static_cast<size_t>(w) * (bitsPerPixel / 8) + 3) & ~size_t{3};
    std::memset(bits, fill, stride * static_cast<size_t>(h));
    old = SelectObject(dc, bitmap);
    if (bitsPerPixel == 32) SetStretchBltMode(dc, HALFTONE);
    const RECT rect{0, 0, w, h};
    EnumEnhMetaFile(dc, metafile, PlayCollecting, text, &rect);
    // GDI may batch its drawing; the flush makes sure it has reached the memory before the caller
    // reads `bits`.
    GdiFlush();
  }
  ~Rendering() {
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    if (old) SelectObject(dc, old);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
  }
  bool ok() const { return bits != nullptr; }
};

}  // namespace

// Works out the scaled size, renders into a new block and only then replaces the buffer's picture,
// so each failure returns 0 with the buffer untouched. Success returns the height in pixels, which
// is never 0.
uint32_t ImageBuffer::RenderEnhMetaFile(HENHMETAFILE metafile, bool alpha, std::u16string* text) {
  ENHMETAHEADER header;
  std::memset(&header, 0, sizeof(header));
  if (!GetEnhMetaFileHeader(metafile, sizeof(header), &header)) return 0;
  int32_t w = header.rclBounds.right, h = header.rclBounds.bottom;
  if (w <= 0 || h <= 0) return 0;
  if (w > kMaxWidth) {
    h = MulDiv32(h, kMaxWidth, w);
    w = kMaxWidth;
  }
  // Tests the height left by the width step, so both limits hold at the end: 1000 x 1000 becomes
  // 800 x 800, then 600 x 600.
  if (h > kMaxHeight) {
    w = MulDiv32(w, kMaxHeight, h);
    h = kMaxHeight;
  }
  // A very thin picture can round down to nothing: 3000 x 1 scales to a height of 0.
  if (w <= 0 || h <= 0) return 0;
  const size_t pixelBytes = alpha ? 4 : 3;
  const size_t rowBytes = alpha ? static_cast<size_t>(w) * 4 : (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  uint8_t* block = AllocateImageBlock(static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(h));
  if (!block) return 0;
  if (!alpha) {
    Rendering black(metafile, w, h, 24, 0x00, text);
    if (!black.ok()) {
      FreeImageBlock(block);
      return 0;
    }
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(block + rowBytes * y, black.bits + black.stride * y, static_cast<size_t>(w) * pixelBytes);
  } else {
    // Text is collected from the first playing only.
    Rendering black(metafile, w, h, 32, 0x00, text), white(metafile, w, h, 32, 0xFF, nullptr);
    if (!black.ok() || !white.ok()) {
      FreeImageBlock(block);
      return 0;
    }
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* b = black.bits + black.stride * y;
      const uint8_t* wt = white.bits + white.stride * y;
      uint8_t* out = block + rowBytes * y;
      for (int32_t x = 0; x < w; ++x, b += 4, wt += 4, out += 4) {
        out[0] = b[0];
        out[1] = b[1];
        out[2] = b[2];
        // Alpha comes from how far the background shows through: 255 - (white - black), which in
        // byte arithmetic is black - white - 1. An opaque pixel has 100 in both and gives 255; an
        // untouched one has 0 and 255 and gives 0; 50 and 177 give 128. Green stands for all three
        // colours.
        out[3] = static_cast<uint8_t>(b[1] - wt[1] - 1);
      }
    }
  }
  FreePixels();
  Init();
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  format = alpha ? PixelFormat::A8R8G8B8 : PixelFormat::R8G8B8;
  bytesPerPixel = static_cast<uint16_t>(pixelBytes);
  stride[0] = static_cast<int32_t>(rowBytes);
  AdoptPixels(block);
  const SIZEL mm = header.szlMillimeters, device = header.szlDevice;
  aspect = static_cast<float>(w) / static_cast<float>(h);
  // The plain width-to-height ratio stands unless all four device sizes are positive, which also
  // rules out a division by zero.
  if (mm.cx > 0 && mm.cy > 0 && device.cx > 0 && device.cy > 0)
    aspect = static_cast<float>(static_cast<double>(w) / h * mm.cy / mm.cx * device.cx / device.cy);
  return static_cast<uint32_t>(h);
}
