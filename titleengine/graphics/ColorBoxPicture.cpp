// The picture fill of colour boxes, drawing a box into a window and the
// dithered ramp writer.
#include <algorithm>
#include <cstdlib>

#include "platform/ui/UserWindows.h"
#include "titleengine/graphics/CGPictureIO.h"
#include "titleengine/graphics/ColorBox.h"
#include "titleengine/graphics/EngineState.h"
#include "titleengine/graphics/StartupTables.h"

void CGColorBoxRenderer::RenderPicture(CGBitmap* bitmap, int16_t channel, int16_t w, int16_t h,
                                       const ALPHA_COLOR_BOX* box, int16_t grey) {
  // The picture is copied with all its channels by the call for channel 2;
  // the calls for the other channels find nothing left to do.
  if (channel != 2) return;
  // Every return after the load must delete the picture, since this method owns it until the end.
  CGPictureIO* io = CGPictureIO::Instance();
  if (!io || w <= 0 || h <= 0) return;
  char name[kColorBoxNameBytes + 1] = {};
  // The name starts at byte 1 of the box and ends at its first 0; the spare zeroed byte in name
  // ends one that fills all kColorBoxNameBytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(box);
  for (int i = 0; i < kColorBoxNameBytes && bytes[1 + i]; ++i) name[i] = static_cast<char>(bytes[1 + i]);
  int32_t pw = 0, ph = 0, bits = 0;
  CGBitmap* picture = io->LoadPicture(name, &pw, &ph, &bits);
  if (!picture) return;
  if (!picture->pixels || picture->bytesPerPixel != 4) {
    picture->Delete();
    return;
  }
  // A 200 × 100 picture for a 100 × 100 fill is scaled by 0.5 and 1. The unscaled picture is
  // deleted before the result is tested, so a failed scaling leaves nothing to free.
  if (picture->width != w || picture->height != h) {
    CGBitmap* scaled = picture->CreateScaledCopy(static_cast<float>(w) / static_cast<float>(picture->width),
                                                 static_cast<float>(h) / static_cast<float>(picture->height));
    picture->Delete();
    if (!scaled) return;
    picture = scaled;
  }
  if (grey) {
    CGBitmap::CopyChannel(picture, 2, 0, 0, picture->width, picture->height, picture, channel, 0, 0);
    CGBitmap::MaxChannel(picture, 1, 0, 0, picture->width, picture->height, picture, channel, 0, 0);
    CGBitmap::MaxChannel(picture, 0, 0, 0, picture->width, picture->height, picture, channel, 0, 0);
  }
  picture->CopyTo(bitmap);
  picture->Delete();
}

void CGColorBoxRenderer::RenderToWindow(const ALPHA_COLOR_BOX* box, int16_t grey, HWND window, int32_t border) {
  if (!box || !window) return;
  RECT r{};
  if (!GetWindowRect(window, &r)) return;
  const int64_t w = int64_t{r.right} - r.left - 2 * int64_t{border}, h = int64_t{r.bottom} - r.top - 2 * int64_t{border};
  // Render takes 16-bit sizes, so a larger window is refused here instead of being cut short by
  // the casts below.
  if (w <= 0 || h <= 0 || w > INT16_MAX || h > INT16_MAX) return;
  CGBitmap b;
  b.Init(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "box");
  if (!b.pixels) return;
  const int32_t limit = Engine_State().colourLimit;
  // Channel 2 goes first and brings in all channels when the box is a picture. Grey is passed as 0
  // because the conversion follows on the finished bitmap.
  for (int16_t c = 2; c >= 0; --c)
    Render(&b, c, c, 0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h), box, 0, 1.0f, limit);
  if (grey == 1) b.GreyFromGreen();
  b.ShowInWindow(window, border, border);
  b.Destroy();
}

namespace {
int32_t ditherPosition = 0;  // process-wide position in the noise table
}

// The ramp stops one step short of its upper end: 0 to 100 over 4 bytes gives 0, 25, 50, 75 before
// noise. A falling ramp is built upwards from b and written from the last byte back, so 100 to 0
// gives 75, 50, 25, 0.
void CGColorBoxRenderer::DitherRamp(uint8_t* buffer, int32_t offset, int32_t a, int32_t b, int32_t n,
                                    const uint8_t* noise) {
  if (!buffer || !noise || n <= 0) return;
  constexpr int32_t kNoiseEntries = 5120;
  // Near the table's end the position steps back: 5000 with n = 200 resumes at 904.
  if (ditherPosition + n >= kNoiseEntries) ditherPosition = std::max(0, ditherPosition - 4096);
  // Values are 8.8, so noise of 0 .. 255 is less than one level and raises a byte by at most 1.
  const int64_t step = (int64_t{std::abs(b - a)} << 8) / n;
  const bool down = b < a;
  int64_t v = int64_t{std::min(a, b)} << 8;
  for (int32_t i = 0; i < n; ++i, v += step) {
    // A run longer than the table wraps around it.
    const int64_t s = (v & 0xFFFF) + noise[(ditherPosition + i) % kNoiseEntries];
    buffer[down ? offset + n - 1 - i : offset + i] = s > 0xFFFF ? 255 : static_cast<uint8_t>(s >> 8);
  }
  ditherPosition = static_cast<int32_t>((int64_t{ditherPosition} + n) % kNoiseEntries);
}
