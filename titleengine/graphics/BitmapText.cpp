// Text into a coverage mask: drawn through GDI in black on white into a
// 1-bit DIB section at eight times the size, then reduced block by block.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/fonts/Fonts.h"
#include "platform/win32/WideChar.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// A BITMAPINFO with room for the two palette entries that a 1-bit image needs. Callers of
// RenderTextMonochrome supply a header buffer of this size, which the assertion pins at 48 bytes.
struct MonoInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[2];
};
static_assert(sizeof(MonoInfo) == 48);

const uint8_t* BitCounts() {
  static uint8_t table[256];
  static bool built = false;
  if (!built) {
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(v)));
    built = true;
  }
  return table;
}

// Counts code units up to the terminator, stopping at about a million.
int TextLength(const char16_t* text) {
  int n = 0;
  while (text[n] && n < (1 << 20)) ++n;
  return n;
}

}  // namespace

// Creates the font at its natural width, measures the text in dc and, if it is too wide, creates a
// narrower one. The caller owns the font; dc gets its previous font back.
HFONT CGBitmap::CreateFittedFont(const char16_t* text, const char* face, double sizeFactor, int32_t w, int32_t h,
                                 int32_t fit, HDC dc) {
  if (!text || !face || !dc) return nullptr;
  const std::u16string faceName = Utf8ToUtf16(face);
  const double height = std::floor(h * sizeFactor);
  if (!std::isfinite(height) || std::fabs(height) > 1e6) return nullptr;
  // A negative height asks GDI for the character height without internal leading; a positive one
  // would mean the cell height.
  const auto lfHeight = static_cast<int>(-height);
  auto make = [&](int width) {
    return CreateFontW(lfHeight, width, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                       reinterpret_cast<LPCWSTR>(faceName.c_str()));
  };
  // Width 0 lets GDI choose the natural proportions, which the measurement below needs.
  HFONT font = make(0);
  if (!font) return nullptr;
  HGDIOBJ previous = SelectObject(dc, font);
  SIZE extent{};
  TEXTMETRICW metrics{};
  const int n = TextLength(text);
  GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text), n, &extent);
  GetTextMetricsW(dc, &metrics);
  // A text of no width is never condensed.
  if (!fit || (extent.cx >= w && extent.cx > 0)) {
    double width = metrics.tmAveCharWidth;
    // An average width of 40 with text 1000 wide and room for 800 gives 32. If the narrower font
    // cannot be created, the natural one is kept.
    if (fit) width = width * w / extent.cx;
    HFONT fitted = make(static_cast<int>(width));
    if (fitted) {
      // A font must not be deleted while it is selected into a device context.
      SelectObject(dc, previous);
      DeleteObject(font);
      font = fitted;
    }
  }
  SelectObject(dc, previous);
  return font;
}

// On success *bits is a buffer that the caller frees with Mem_Free, its rows stored bottom first
// because biHeight is positive. On failure *bits is null, provided bits itself was given.
int CGBitmap::RenderTextMonochrome(const char16_t* text, const char* face, double sizeFactor, int32_t w, int32_t h,
                                   uint8_t** bits, void* header) {
  if (bits) *bits = nullptr;
  if (!text || !face || !bits || !header || w <= 0 || h <= 0 || int64_t{w} * h > kBitmapMaxPixels) return 0;
  MonoInfo info{};
  info.header.biSize = 40;
  info.header.biWidth = w;
  info.header.biHeight = h;
  info.header.biPlanes = 1;
  info.header.biBitCount = 1;
  // Index 0 is white and 1 is black, so black text on white becomes set bits, which
  // CoverageFromMonochrome counts.
  info.colours[0] = RGBQUAD{255, 255, 255, 0};
  info.colours[1] = RGBQUAD{0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return 0;
  void* sectionBits = nullptr;
  HBITMAP section = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &sectionBits,
                                     nullptr, 0);
  // Rows of a DIB are padded to four bytes: 40 pixels need 5 bytes and take 8.
  const int64_t stride = ((int64_t{w} + 31) / 32) * 4;
  uint8_t* buffer = section ? static_cast<uint8_t*>(Mem_Alloc(std::max<int64_t>(int64_t{w} * h, stride * h))) : nullptr;
  if (!section || !buffer) {
    if (section) DeleteObject(section);
    DeleteDC(dc);
    return 0;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, section);
  // A null font is tolerated: the text is then drawn with the font that the context already has.
  HFONT font = CreateFittedFont(text, face, sizeFactor, w, h, 1, dc);
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  RECT all{0, 0, w, h};
  ::FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  TextOutW(dc, 0, 0, reinterpret_cast<LPCWSTR>(text), TextLength(text));
  GetDIBits(dc, section, 0, static_cast<UINT>(h), buffer, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  std::memcpy(header, &info, sizeof info);
  if (font) {
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  // The section has to leave the context before it can be deleted.
  SelectObject(dc, oldBitmap);
  DeleteObject(section);
  DeleteDC(dc);
  *bits = buffer;
  return 1;
}

// One source byte covers eight pixels across, so eight rows of that byte form the 8 x 8 block
// behind one output pixel. Only byte 3 is written; colour stays as it was.
void CGBitmap::CoverageFromMonochrome(const uint8_t* rows, int64_t bytesPerRow, int32_t columns, int32_t rowCount,
                                      int32_t bottomUp) {
  if (!pixels || bytesPerPixel != 4 || !rows || bytesPerRow <= 0) return;
  const uint8_t* counts = BitCounts();
  // Besides both widths, the row length limits the columns, so no read runs past the end of a row.
  const int32_t cols = std::min({columns, width, static_cast<int32_t>(std::min<int64_t>(bytesPerRow, INT32_MAX))});
  const int32_t blockRows = std::min(rowCount, height);
  const int64_t memoryRows = int64_t{rowCount} * 8;
  for (int32_t i = 0; i < blockRows; ++i) {
    uint8_t* out = pixels + int64_t{i} * pitch + 3;
    for (int32_t j = 0; j < cols; ++j, out += 4) {
      int count = 0;
      for (int k = 0; k < 8; ++k) {
        const int64_t r = int64_t{i} * 8 + k;
        // Counted from rowCount and not from the clipped blockRows, so the top block is found even
        // when the bitmap is shorter. With two block rows, output row 0 reads memory rows 15 down
        // to 8.
        const int64_t memoryRow = bottomUp ? memoryRows - 1 - r : r;
        // The count runs from 0 to 64 and maps to 4 * count - 1: 1 gives 3, 32 gives 127 and 64
        // gives 255. Zero is handled apart because -1 would wrap to 255.
        count += counts[rows[memoryRow * bytesPerRow + j]];
      }
      *out = count ? static_cast<uint8_t>(4 * count - 1) : 0;
    }
  }
}

// Returns a bitmap even on failure, then blank or without pixels; the caller releases it with
// Delete.
CGBitmap* Bitmap_CreateFromText(const char16_t* text, const char* face, int32_t w, int32_t h, double sizeFactor) {
  CGBitmap* b = CGBitmap::Create(w, h, 32, "text");
  if (!b->pixels || int64_t{w} * 64 * h > kBitmapMaxPixels) return b;
  uint8_t* bits = nullptr;
  uint8_t header[48];
  if (!CGBitmap::RenderTextMonochrome(text, face, sizeFactor, 8 * w, 8 * h, &bits, header)) return b;
  // The row length must match the padding used by RenderTextMonochrome for 8 * w pixels: w 5 gives
  // 8 bytes in both.
  b->CoverageFromMonochrome(bits, (int64_t{w} + 3) / 4 * 4, w, h, 1);
  Mem_Free(bits);
  return b;
}
