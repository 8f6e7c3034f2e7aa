// CGBitmap: the title engine's raster. 32-bit pixels are blue, green, red,
// alpha from the lowest byte, straight alpha, rows top-down without gaps;
// 8-bit bitmaps hold one coverage byte. Made with new and one of the Init
// forms, used, and ended with Delete by whoever holds it. Pixel memory is a
// graphics block of the tracked allocator; sizes are checked in 64 bits and
// capped at 2^28 pixels (a bitmap that cannot have them exists without pixels
// and the failure is counted).
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"
#include "platform/win32/Window.h"
#include "titleengine/graphics/CGPiconInfo.h"
#include "titleengine/graphics/CGQuad.h"

constexpr int64_t kBitmapMaxPixels = int64_t{1} << 28;
constexpr uint32_t kBitmapGuard1 = 0xE0E1E2E3u;
constexpr uint32_t kBitmapGuard2 = 0xE3E2E1E0u;
constexpr int kColorBoxBytes = 187;

class CGBitmap {
 public:
  // Convenience: new + Init.
  static CGBitmap* Create(int32_t width, int32_t height, int32_t bits, const char* name = nullptr);

  // Bits 8 or 32; any other depth (24 has no user) gets no pixels.
  void Init(int32_t width, int32_t height, int32_t bits, const char* name = nullptr);
  void InitCopy(const void* source, int32_t width, int32_t height, int32_t bits, const char* name = nullptr);
  void InitFilled(int32_t width, int32_t height, int32_t bits, uint32_t fill, const char* name = nullptr);
  void InitOnBuffer(int32_t width, int32_t height, int32_t bits, void* pixels);
  void Reset();
  void Allocate(int32_t width, int32_t height, int32_t bits, uint32_t fill);
  void Destroy();
  void Delete();
  void SetPiconInfo(CGPiconInfo* info);
  CGPiconInfo* GetPiconInfo() const { return picon; }
  void AllocSaveTable(int32_t pairs);
  void Prepare() {}
  void Lock() {}
  void Unlock() {}

  uint8_t* PixelAddress(int32_t x, int32_t y) const;
  uint8_t* ChannelAddress(int32_t x, int32_t y, int32_t channel) const;
  uint32_t GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint32_t value);
  void SetClipRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  void AddDirtyRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  bool TakeDirtyRect(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);

  static bool ClipBlit(const CGBitmap* src, int32_t sx, int32_t sy, const CGBitmap* dst, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, bool useClip, int32_t* osx, int32_t* osy, int32_t* odx,
                       int32_t* ody, int32_t* ow, int32_t* oh);
  // Bitmaps of one depth only; 0 when nothing is left.
  static int Blit(const CGBitmap* src, int32_t sx, int32_t sy, int32_t width, int32_t height, CGBitmap* dst,
                  int32_t dx, int32_t dy);
  static int CopyChannel(const CGBitmap* src, int32_t srcChannel, int32_t sx, int32_t sy, int32_t width,
                         int32_t height, CGBitmap* dst, int32_t dstChannel, int32_t dx, int32_t dy);
  static int BlitMasked(const CGBitmap* src, int32_t sx, int32_t sy, int32_t width, int32_t height, CGBitmap* dst,
                        int32_t dx, int32_t dy, uint32_t mask);
  // Blits into a target of the same size, then takes the target's origin.
  void CopyTo(CGBitmap* target);
  CGBitmap* Clone() const;
  CGBitmap* CloneFlipped() const;
  // 32-bit bitmaps only: n rounds of 2 × 2 averaging.
  CGBitmap* HalveRepeatedly(int32_t n) const;
  // 32-bit bitmaps only: halved while both factors are below 0.5, then warped
  // bilinearly onto floor(size × factor + 0.01); null when that is empty.
  CGBitmap* CreateScaledCopy(float factorX, float factorY) const;
  // A clone at the same size, else a scaled copy to width × height.
  CGBitmap* CloneToSize(int32_t width, int32_t height) const;
  static void CopyBytes(const void* source, void* destination, int64_t n);
  void ScrollRows(int32_t n);
  void ScrollColumns(int32_t n);

  void FillAll(uint32_t value);
  void Fill(uint32_t value);
  int FillRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t value);
  int ContainsValue(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t value) const;
  int SetMaskedBits(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t value, uint32_t mask);
  void FillCheckerboard(int b1, int g1, int r1, int b2, int g2, int r2, int32_t cellWidth, int32_t cellHeight);

  int FillChannelRect(int32_t channel, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value);
  void InvertChannel(int32_t channel);
  static int MaxChannel(const CGBitmap* src, int32_t srcChannel, int32_t sx, int32_t sy, int32_t width,
                        int32_t height, CGBitmap* dst, int32_t dstChannel, int32_t dx, int32_t dy);
  static int KnockOutChannel(const CGBitmap* src, int32_t srcChannel, int32_t sx, int32_t sy, int32_t width,
                             int32_t height, CGBitmap* dst, int32_t dstChannel, int32_t dx, int32_t dy);
  void SetChannelRow(const uint8_t* data, int32_t step, int32_t channel, int32_t row, int32_t count);
  void ScaleCoverage(int32_t level);
  void MultiplyCoverage(const CGBitmap* mask, int32_t x, int32_t y);
  void GreyFromGreen();
  // 32-bit only: alpha 255 where red, green or blue differs from the key by
  // more than the tolerance, else 0; then the stair steps of the mask are
  // smoothed into ramps.
  void KeyColourToAlpha(int32_t red, int32_t green, int32_t blue, int32_t tolerance);
  void ColourKeyAlpha(int32_t red, int32_t green, int32_t blue, int32_t tolerance);
  void SmoothAlphaEdges();
  // Coverage (8-bit bytes, or the alpha of 32-bit pixels) blurred by a
  // symmetric kernel of n taps at strength 0..255 into a new 32-bit bitmap
  // (n − 1) px larger on every side, coverage in alpha, colour 0. A clone for
  // n of 0 or above 31.
  static void BlurCoverage(const CGBitmap* source, CGBitmap** out, const int32_t* kernel, int32_t n,
                           int32_t strength);
  CGBitmap* CreateGrey8() const;
  // Lines (32-bit bitmaps; clipped, never drawn outside). DrawLine records
  // each overwritten pixel in the saved-pixel table while it has room.
  void DrawLineColour(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
  void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
  // The colour (its alpha the weight) over the background's pixel at the same place; alpha 255.
  void DrawBlendedLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, const CGBitmap* background);
  void RestoreSavedPixels();
  void ResetSavedPixels();
  void DrawZigzagLine(double x0, double y0, double x1, double y1, uint32_t colour, double tooth);
  void DrawZigzagLineColour(double x0, double y0, double x1, double y1, uint32_t colour, double tooth);
  void DrawLineD(double x0, double y0, double x1, double y1, uint32_t colour);
  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y, uint32_t colour);
  // Cohen–Sutherland; false when the line lies outside.
  static bool ClipLine(double& x0, double& y0, double& x1, double& y1, double xMin, double yMin, double xMax,
                       double yMax);
  static int OutCode(double x, double y, double xMin, double yMin, double xMax, double yMax);
  static double SegmentLength(double x0, double y0, double x1, double y1);
  static void RotateVector(double& x, double& y, double degrees);
  static void RotatePointAbout(double& x, double& y, double cx, double cy, double degrees);
  static void ExtendSegment(double x0, double y0, double x1, double y1, double d, double& outX, double& outY);
  static void PointAlong(double x0, double y0, double x1, double y1, double d, double& outX, double& outY);
  static void OffsetLeft(double x0, double y0, double x1, double y1, double d, double& outX, double& outY);
  static void OffsetRight(double x0, double y0, double x1, double y1, double d, double& outX, double& outY);
  static void ReflectThroughMidpoint(double ax, double ay, double& cx, double& cy, double ex, double ey);
  // Text: a font of height floor(H × size factor), condensed to W when fitting
  // (owned by the caller); the text in a W × H 1-bit DIB section (bits from
  // the tracked allocator, header 48 bytes); and the 8 × 8 block coverage of
  // 1-bit rows into this bitmap's alpha.
  static HFONT CreateFittedFont(const char16_t* text, const char* face, double sizeFactor, int32_t w, int32_t h,
                                int32_t fit, HDC dc);
  static int RenderTextMonochrome(const char16_t* text, const char* face, double sizeFactor, int32_t w, int32_t h,
                                  uint8_t** bits, void* header);
  void CoverageFromMonochrome(const uint8_t* rows, int64_t bytesPerRow, int32_t columns, int32_t rowCount,
                              int32_t bottomUp);
  // Blue, green and red of the block become floor(255 (v / 255)^(1 / gamma)).
  void ApplyGamma(int32_t x, int32_t y, int32_t width, int32_t height, double gamma);
  // The colour-bar test pattern over the whole bitmap.
  void DrawColourBars();
  // Packed 4:2:2 rows (Cb Y0 Cr Y1) into 32-bit opaque pixels; steps in bytes
  // for the source and in pixels for the target.
  static void YuvRowsToRgb(const uint8_t* source, uint32_t* target, int32_t count, int32_t rows,
                           int64_t sourceStep, int64_t targetStep);
  // A block of 32-bit pixels into a packed 4:2:2 target of targetWidth ×
  // targetHeight pixels (step in bytes) at (dx, dy), clipped to both; 0 when
  // nothing is left.
  int RgbToYuv(int32_t sx, int32_t sy, int32_t width, int32_t height, uint8_t* target, int32_t targetWidth,
               int32_t targetHeight, int64_t targetStep, int32_t dx, int32_t dy) const;

  void BlendSpan(int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t srcStep, uint8_t* dstPixels,
                 int32_t dstStep) const;
  void AlphaBlitTo(int32_t sx, int32_t sy, int32_t width, int32_t height, CGBitmap* dst, int32_t dx,
                   int32_t dy) const;
  // An 8-bit coverage in one colour (0xRRGGBB), its coverage scaled by level
  // (255 keeps it), accumulated over a 32-bit dst at (dx, dy) as AccumulateOver does.
  static void AccumulateCoverageOver(const CGBitmap* coverage, uint32_t rgb, int32_t level, CGBitmap* dst,
                                     int32_t dx, int32_t dy);
  void AccumulateOver(int32_t sx, int32_t sy, int32_t width, int32_t height, CGBitmap* dst, int32_t dx,
                      int32_t dy) const;

  void ShowInWindow(HWND window, int32_t x, int32_t y) const;
  void ShowMaskInWindow(HWND window, int32_t x, int32_t y) const;
  HBITMAP CreateHBitmap();

  // Fields, in their defined order.
  BITMAPINFOHEADER header{};
  uint8_t* pixels = nullptr;
  int64_t byteSize = 0;
  int32_t width = 0, height = 0;
  int32_t pitch = 0;
  int32_t bytesPerPixel = 0, bitsPerPixel = 0;
  int32_t clipX0 = 0, clipX1 = -1, clipY0 = 0, clipY1 = -1;
  double originX = 0, originY = 0;
  int32_t callerOwned = 0;
  CGQuad quad{};
  uint8_t colorBox[kColorBoxBytes]{};
  uint8_t work[64]{};
  int32_t saveCount = 0, saveCapacity = 0;
  uint32_t* saveTable = nullptr;
  uint32_t guard1 = kBitmapGuard1, guard2 = kBitmapGuard2;
  int32_t dirty = 0, dirtyY0 = 0, dirtyY1 = 0, dirtyX0 = 0, dirtyX1 = 0;
  CGPiconInfo* picon = nullptr;
  int32_t penX = 0, penY = 0;

 private:
  void DrawZigzag(double x0, double y0, double x1, double y1, uint32_t colour, double tooth, bool save);
  void FreePixels();
  void SetSize(int32_t width, int32_t height, int32_t bits);
};

// A w × h black bitmap whose alpha is the coverage of the text.
CGBitmap* Bitmap_CreateFromText(const char16_t* text, const char* face, int32_t w, int32_t h, double sizeFactor);
// Failed pixel allocations since load.
int64_t Bitmap_FailedAllocations();
// The straight-alpha composite of one run, and its scalar twin.
void Bitmap_BlendRow(const uint32_t* src, uint32_t* dst, int32_t count);
void Bitmap_BlendRowScalar(const uint32_t* src, uint32_t* dst, int32_t count);
// One round of halving: rows r0 and r1 (2 × outWidth pixels) into out; and its scalar twin.
void Bitmap_HalveRows(const uint32_t* r0, const uint32_t* r1, uint32_t* out, int32_t outWidth);
void Bitmap_HalveRowsScalar(const uint32_t* r0, const uint32_t* r1, uint32_t* out, int32_t outWidth);
