// ALPHA_COLOR_BOX: how an area is filled (one colour, a spread through up to
// 20 colour points, or a picture), 187 packed little-endian bytes as palette
// files store them; the tests on a box; and CGColorBoxRenderer, which fills
// one byte channel of a 32-bit bitmap from a box (stateless for its callers;
// the ramp lives for one render). Palette files: "01.00", a three-digit
// count, then the records.
#pragma once

#include <cstdint>
#include <string>

#include "titleengine/graphics/CGBitmap.h"

#pragma pack(push, 1)
struct ALPHA_COLOR_BOX {
  uint8_t sourceKind;  // 0 colour points, 1 picture (name from offset 1)
  uint8_t spread;
  uint8_t pointCount;
  uint8_t spreadKind;  // 0 linear, 1 circular, 2 four-point, 3..7 drawn as nothing
  uint8_t reserved;
  uint8_t points[20][4];  // red, green, blue, 0
  float positions[20];
  uint16_t rotation;
  float centreX, centreY;
  int16_t left, top, width, height;
  uint8_t reserved2[4];
};
#pragma pack(pop)
static_assert(sizeof(ALPHA_COLOR_BOX) == kColorBoxBytes);

constexpr int kColorBoxMaxPoints = 20;
constexpr int kColorBoxNameBytes = 129;

bool ColorBox_IsSolid(const ALPHA_COLOR_BOX* box);
bool ColorBox_IsAllWhite(const ALPHA_COLOR_BOX* box);
bool ColorBox_GetSolidLevel(const ALPHA_COLOR_BOX* box, int32_t* level);
bool ColorBox_GetSolidPixel(const ALPHA_COLOR_BOX* box, uint32_t* pixel);
// floor(0.299 r + 0.587 g + 0.114 b) in single precision.
int32_t ColorBox_Luminance(const uint8_t* point);
// No colour spans more than 192 levels between its strongest and weakest component.
void ColorBox_LimitSpread(uint8_t* point);

// A new array of `count` boxes from the tracked allocator (Mem_Free it), or
// null and 0 when the file cannot be opened. A short file gives its whole
// records and their count.
ALPHA_COLOR_BOX* ColorBox_ReadListFile(const std::string& path, int32_t* count);
// At most 999 records.
bool ColorBox_WriteListFile(const std::string& path, const ALPHA_COLOR_BOX* boxes, int32_t count);

class CGColorBoxRenderer {
 public:
  static void SetPoint(ALPHA_COLOR_BOX* box, int32_t index, uint8_t red, uint8_t green, uint8_t blue,
                       float position);
  static void InitGrey(uint8_t level, ALPHA_COLOR_BOX* box);
  static void InitPicture(ALPHA_COLOR_BOX* box, const char* fileName);
  // Channel `channel` of the rectangle from component `component` of the points.
  static void Render(CGBitmap* bitmap, int16_t channel, int16_t component, int16_t x, int16_t y, int16_t w,
                     int16_t h, const ALPHA_COLOR_BOX* box, int16_t grey, float aspect, int32_t limit);
  // Source kind 1: the picture, scaled to w × h, replaces the bitmap's pixels
  // (grey: channel 2 the largest of red, green and blue); only the call for
  // channel 2 does it. A picture that cannot be loaded leaves the bitmap as
  // it was.
  static void RenderPicture(CGBitmap* bitmap, int16_t channel, int16_t w, int16_t h, const ALPHA_COLOR_BOX* box,
                            int16_t grey);
  // The box filling the window's rectangle less the border on every side.
  static void RenderToWindow(const ALPHA_COLOR_BOX* box, int16_t grey, HWND window, int32_t border);
  // n bytes from a towards b (from the b end when b < a), 8.8 steps plus one
  // noise byte each, at the offset of the buffer.
  static void DitherRamp(uint8_t* buffer, int32_t offset, int32_t a, int32_t b, int32_t n, const uint8_t* noise);
};

CGColorBoxRenderer* ColorBoxRenderer();
