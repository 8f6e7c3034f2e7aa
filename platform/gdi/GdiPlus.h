// GDI+ bitmaps as the shell's controls use them: an encoded image (PNG, JPEG,
// BMP) or a 32-bit ARGB off-screen bitmap, a Graphics that fills and copies
// source rectangles into a bitmap, and drawing a bitmap into a DC. A Bitmap
// owns its pixels; a Graphics borrows its target and must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/gdi/Gdi.h"

namespace Gdiplus {

using ARGB = uint32_t;
enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2 };
enum Unit { UnitPixel = 2 };
constexpr int PixelFormat32bppARGB = 0x26200A;

struct Rect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

class Color {
 public:
  Color() = default;
  Color(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
      : m_argb((ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b)) {}
  ARGB GetValue() const { return m_argb; }

 private:
  ARGB m_argb = 0xFF000000u;
};

class Bitmap {
 public:
  // An off-screen bitmap, transparent black (PixelFormat32bppARGB).
  Bitmap(int width, int height, int format = PixelFormat32bppARGB);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  // Decodes an image; null when the data is not one.
  static Bitmap* FromEncodedData(const void* data, size_t size);

  Status GetLastStatus() const;
  int GetWidth() const;
  int GetHeight() const;
  // The pixel at (x, y) as ARGB; 0 outside the bitmap.
  ARGB GetPixel(int x, int y) const;
  // A GDI bitmap copy (caller deletes it with DeleteObject).
  HBITMAP ToHBITMAP() const;

  struct Impl;
  Impl* impl() const { return m_impl.get(); }

 private:
  Bitmap();
  std::unique_ptr<Impl> m_impl;
};

class Graphics {
 public:
  explicit Graphics(Bitmap* target) : m_target(target) {}
  // Fills the whole target with one colour (replacing alpha too).
  Status Clear(const Color& color);
  // Fills a rectangle with one colour, replacing what is there.
  Status FillRectangle(const Color& color, const Rect& rect);
  // Copies (src x, y, w, h) of `image` into `dest`, scaled to fit; the source
  // rectangle is clipped to the image and the destination to the target.
  Status DrawImage(const Bitmap* image, const Rect& dest, int srcX, int srcY, int srcWidth, int srcHeight,
                   Unit unit = UnitPixel);

 private:
  Bitmap* m_target;
};

// Copies `image` to (x, y) of a DC, unscaled.
Status DrawBitmapToDC(HDC dc, const Bitmap* image, int x, int y);
// Blends (src x, y, width, height) of `image` over (x, y) of a DC by its alpha,
// unscaled; the source rectangle is clipped to the image.
Status DrawBitmapToDC(HDC dc, const Bitmap* image, int x, int y, int srcX, int srcY, int width, int height);

}  // namespace Gdiplus
