// GDI+ bitmaps as the shell's controls and the thumbnail cache use them: an
// encoded image (PNG, JPEG, BMP, GIF) read from memory or a stream, a 32-bit
// ARGB or 24-bit RGB off-screen bitmap, locked pixel access, the thumbnail
// function, the JPEG, PNG and BMP encoders, bitmap handles, a Graphics that
// fills and copies source rectangles into a bitmap, and drawing a bitmap into
// a DC, and text: font families by name (a missing family is fontconfig's
// substitute), fonts in pixels with GDI+ styles, measured and drawn with
// alignment and a rendering hint. A Bitmap owns its pixels; a Graphics
// borrows its target (a bitmap or a DC) and must not outlive it. Bitmaps are
// not shared between threads without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/Stream.h"
#include "platform/gdi/Gdi.h"

namespace Gdiplus {

using ARGB = uint32_t;
enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, UnknownImageFormat = 13 };
enum Unit { UnitPixel = 2 };
constexpr int PixelFormat16bppRGB555 = 0x21005;
constexpr int PixelFormat16bppRGB565 = 0x21006;
constexpr int PixelFormat16bppARGB1555 = 0x61007;
constexpr int PixelFormat24bppRGB = 0x21808;
constexpr int PixelFormat32bppRGB = 0x22009;
constexpr int PixelFormat32bppARGB = 0x26200A;

// LockBits modes.
constexpr unsigned ImageLockModeRead = 1;
constexpr unsigned ImageLockModeWrite = 2;

// Pixels handed out by LockBits: rows top first, `Stride` bytes apart.
struct BitmapData {
  unsigned Width = 0, Height = 0;
  int Stride = 0;
  int PixelFormat = 0;
  void* Scan0 = nullptr;
  void* Reserved = nullptr;  // the lock's own copy
};

// An installed encoder: its class id and MIME type ("image/jpeg", ...).
struct ImageCodecInfo {
  CLSID Clsid;
  const WCHAR* MimeType;
};
// The encoders installed: JPEG, PNG and BMP.
Status GetImageEncoders(unsigned* count, const ImageCodecInfo** encoders);

// Encoder parameters: only the JPEG quality (one 32-bit value) is read.
struct EncoderParameter {
  GUID Guid;
  unsigned NumberOfValues;
  unsigned Type;
  void* Value;
};
struct EncoderParameters {
  unsigned Count;
  EncoderParameter Parameter[1];
};
// {1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}
inline constexpr GUID EncoderQuality = {0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};
constexpr unsigned EncoderParameterValueTypeLong = 4;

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

struct RectF {
  RectF() = default;
  RectF(float x, float y, float w, float h) : X(x), Y(y), Width(w), Height(h) {}
  float X = 0, Y = 0, Width = 0, Height = 0;
};
struct PointF {
  float X = 0, Y = 0;
};

enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleUnderline = 4,
                 FontStyleStrikeout = 8 };
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5
};
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2 };

// A family by name. The name is kept as asked; drawing resolves it through
// fontconfig, so a family that is not installed draws in its substitute.
class FontFamily {
 public:
  explicit FontFamily(const WCHAR* name) : m_name(name ? name : u"") {}
  Status GetLastStatus() const { return m_name.empty() ? InvalidParameter : Ok; }
  const std::u16string& Name() const { return m_name; }

 private:
  std::u16string m_name;
};

// A font of `emSize` pixels (only UnitPixel is known) and a FontStyle mask.
class Font {
 public:
  Font(const FontFamily* family, float emSize, int style = FontStyleRegular, Unit unit = UnitPixel);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  Status GetLastStatus() const;
  float GetSize() const { return m_size; }
  int GetStyle() const { return m_style; }

  struct Impl;
  Impl* impl() const { return m_impl.get(); }

 private:
  float m_size;
  int m_style;
  std::unique_ptr<Impl> m_impl;
};

// Horizontal (alignment) and vertical (line alignment) placement in a layout rectangle.
class StringFormat {
 public:
  Status SetAlignment(StringAlignment a) { m_align = a; return Ok; }
  Status SetLineAlignment(StringAlignment a) { m_lineAlign = a; return Ok; }
  StringAlignment GetAlignment() const { return m_align; }
  StringAlignment GetLineAlignment() const { return m_lineAlign; }

 private:
  StringAlignment m_align = StringAlignmentNear, m_lineAlign = StringAlignmentNear;
};

class SolidBrush {
 public:
  explicit SolidBrush(const Color& color) : m_color(color) {}
  Color GetColor() const { return m_color; }

 private:
  Color m_color;
};

class Pen {
 public:
  explicit Pen(const Color& color, float width = 1.0f) : m_color(color), m_width(width) {}
  Status SetDashStyle(DashStyle style) { m_dash = style; return Ok; }
  Color GetColor() const { return m_color; }
  float GetWidth() const { return m_width; }
  DashStyle GetDashStyle() const { return m_dash; }

 private:
  Color m_color;
  float m_width;
  DashStyle m_dash = DashStyleSolid;
};

class Bitmap {
 public:
  // An off-screen bitmap, transparent black (PixelFormat32bppARGB) or black.
  Bitmap(int width, int height, int format = PixelFormat32bppARGB);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  // A copy of `height` rows of `stride` bytes at `scan0` in one of the
  // PixelFormat values above (24-bit rows hold B, G, R).
  Bitmap(int width, int height, int stride, int format, const void* scan0);
  // Decodes an image; null when the data is not one.
  static Bitmap* FromEncodedData(const void* data, size_t size);
  // Decodes the rest of a stream (at most 1 GiB). A picture of more than
  // `maxPixels` pixels is decoded at a reduced scale where the format allows
  // it, else refused. With a hint, a JPEG may be decoded at 1/2, 1/4 or 1/8
  // scale, exactly, keeping at least twice the hint in both directions.
  // Null when the bytes are no picture.
  static Bitmap* FromStream(IStream* stream, uint64_t maxPixels = uint64_t{1} << 26, int hintWidth = 0,
                            int hintHeight = 0);
  // A copy of a bitmap handle's pixels (opaque); null for no bitmap.
  static Bitmap* FromHBITMAP(HBITMAP bitmap, void* palette = nullptr);

  Status GetLastStatus() const;
  int GetWidth() const;
  int GetHeight() const;
  // The pixel at (x, y) as ARGB; 0 outside the bitmap.
  ARGB GetPixel(int x, int y) const;
  int GetPixelFormat() const;
  // A GDI bitmap copy (caller deletes it with DeleteObject).
  HBITMAP ToHBITMAP() const;
  // A GDI bitmap of the picture drawn over `background` (the caller deletes it).
  Status GetHBITMAP(const Color& background, HBITMAP* out) const;
  // A deep copy in the same format; null when out of memory.
  Bitmap* Clone() const;
  // The picture scaled to width x height (smooth filtering); the caller owns it.
  Bitmap* GetThumbnailImage(int width, int height) const;
  // Pixels of `rect` (null: the whole bitmap) in PixelFormat24bppRGB or
  // PixelFormat32bppARGB; a write lock copies them back at UnlockBits.
  Status LockBits(const Rect* rect, unsigned flags, int format, BitmapData* data);
  Status UnlockBits(BitmapData* data);
  // Encodes into a stream with one of GetImageEncoders' class ids (JPEG reads
  // EncoderQuality, default 75).
  Status Save(IStream* stream, const CLSID* encoder, const EncoderParameters* parameters = nullptr) const;

  struct Impl;
  Impl* impl() const { return m_impl.get(); }

 private:
  Bitmap();
  std::unique_ptr<Impl> m_impl;
};

class Graphics {
 public:
  explicit Graphics(Bitmap* target) : m_target(target) {}
  // Draws into a DC (its origin and clip apply).
  explicit Graphics(HDC dc) : m_dc(dc) {}
  // Fills the whole target with one colour (replacing alpha too).
  Status Clear(const Color& color);
  // Fills a rectangle with one colour, replacing what is there.
  Status FillRectangle(const Color& color, const Rect& rect);
  // Copies (src x, y, w, h) of `image` into `dest`, scaled to fit; the source
  // rectangle is clipped to the image and the destination to the target.
  Status DrawImage(const Bitmap* image, const Rect& dest, int srcX, int srcY, int srcWidth, int srcHeight,
                   Unit unit = UnitPixel);
  // Draws the whole of `image` scaled into (x, y, width, height).
  Status DrawImage(const Bitmap* image, int x, int y, int width, int height);

  Status SetTextRenderingHint(TextRenderingHint hint) { m_hint = hint; return Ok; }
  TextRenderingHint GetTextRenderingHint() const { return m_hint; }
  // The box `text` takes (length -1: up to its terminator): laid out from the
  // layout rectangle's corner, wrapped at its width when that is above 0.
  Status MeasureString(const WCHAR* text, int length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* bounds) const;
  Status MeasureString(const WCHAR* text, int length, const Font* font, const PointF& origin, RectF* bounds) const;
  // Draws `text` in the layout rectangle by the format's alignments, wrapped
  // at word breaks and clipped to the rectangle.
  Status DrawString(const WCHAR* text, int length, const Font* font, const RectF& layout, const StringFormat* format,
                    const SolidBrush* brush);
  // A rectangle outline, its right and bottom edges at x + width, y + height.
  Status DrawRectangle(const Pen* pen, int x, int y, int width, int height);

 private:
  Bitmap* m_target = nullptr;
  HDC m_dc = nullptr;
  TextRenderingHint m_hint = TextRenderingHintSystemDefault;
};

// Copies `image` to (x, y) of a DC, unscaled.
Status DrawBitmapToDC(HDC dc, const Bitmap* image, int x, int y);
// Blends (src x, y, width, height) of `image` over (x, y) of a DC by its alpha,
// unscaled; the source rectangle is clipped to the image.
Status DrawBitmapToDC(HDC dc, const Bitmap* image, int x, int y, int srcX, int srcY, int width, int height);

}  // namespace Gdiplus
