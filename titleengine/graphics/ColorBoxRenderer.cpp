// Filling one channel of a 32-bit bitmap from a colour box: flat, linear,
// circular and four-point spreads through a ramp of 8.8 values, dithered
// from the random-offset table. Arithmetic is 64-bit, so rectangles past the
// 16-bit limits of old draw the same way.
#include <algorithm>
#include <cmath>
#include <vector>

#include "titleengine/graphics/ColorBox.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

// A ramp value of 0 .. 255 and its place along the ramp, where 65536 is the end.
struct Stop {
  int32_t value;
  int64_t position;  // 16.16
};

// Grey returns the luminance of the unlimited colour; the spread limit applies to colour
// components only. It works on a copy, so the box keeps its own points.
uint8_t PointValue(const ALPHA_COLOR_BOX* box, int32_t i, int32_t component, bool grey, bool limit) {
  uint8_t p[3] = {box->points[i][0], box->points[i][1], box->points[i][2]};
  if (grey) return static_cast<uint8_t>(ColorBox_Luminance(p));
  if (limit) ColorBox_LimitSpread(p);
  // Component 0 is blue, 1 green, 2 red.
  const int32_t c = std::clamp(component, 0, 2);
  // Points are stored red first, so component 2 reads p[0] and component 0 reads p[2].
  return p[2 - c];
}

std::vector<Stop> BuildStops(const ALPHA_COLOR_BOX* box, int32_t component, bool grey, bool limit) {
  const int32_t n = std::min<int32_t>(box->pointCount, kColorBoxMaxPoints);
  std::vector<Stop> stops;
  // Kind 2 takes its stops by index as corners, so an added end stop would shift them.
  const bool edges = box->spreadKind != 2;
  const bool leading = edges && n > 0 && box->positions[0] > 0.0f;
  const bool trailing = edges && n >= 2 && box->positions[n - 1] < 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    // A position that is not finite counts as 0. The clamp keeps the later product with the ramp
    // length well inside 64 bits; 0.25 becomes 16384.
    const double pos = std::isfinite(box->positions[i]) ? std::clamp<double>(box->positions[i], -1e6, 1e6) : 0;
    stops.push_back({PointValue(box, i, component, grey, limit), static_cast<int64_t>(std::floor(pos * 65536))});
  }
  // The first and last colours are carried out to the ends of the ramp when the points stop short
  // of them.
  if (leading) stops.insert(stops.begin(), Stop{stops.front().value, 0});
  if (trailing) stops.push_back({stops.back().value, 65536});
  return stops;
}

// Each pair of neighbouring stops fills its share of the ramp, and the last pair takes whatever is
// left, so rounding leaves no gap. With length 100 and stops at 0, 0.25 and 1 the shares are 25
// and 75. Fewer than two stops leave the ramp all 0.
std::vector<uint16_t> BuildRamp(const std::vector<Stop>& stops, int64_t length) {
  std::vector<uint16_t> ramp(static_cast<size_t>(std::max<int64_t>(length, 1)), 0);
  int64_t fill = 0;
  const int64_t count = static_cast<int64_t>(stops.size());
  for (int64_t i = 0; i + 1 < count; ++i) {
    const int64_t start = i == 0 ? 0 : stops[i].position;
    const int64_t end = i + 2 == count ? 65536 : stops[i + 1].position;
    int64_t n = i + 2 == count ? length - fill : (length * (end - start)) >> 16;
    // Stops past the end cannot write outside the ramp, and a pair out of order gives a negative
    // share, which is skipped.
    n = std::min(n, length - fill);
    if (n <= 0) continue;
    const int64_t a = stops[i].value, b = stops[i + 1].value, lo = std::min(a, b), hi = std::max(a, b);
    // Dividing by n − 1 lets the first and last entries hit both stop values; a single entry has
    // no such divisor and uses the lower value.
    const uint64_t step = n == 1 ? static_cast<uint64_t>(hi - lo) << 16 : (static_cast<uint64_t>(hi - lo) << 16) / (n - 1);
    // Values always climb from the lower one, which keeps the arithmetic unsigned; a falling pair
    // is stored mirrored. For 200 to 100 over 3 entries, j = 0 writes 100 to the last entry and j
    // = 2 writes 200 to the first.
    for (int64_t j = 0; j < n; ++j) {
      const uint16_t v = static_cast<uint16_t>(((static_cast<uint64_t>(lo) << 16) + j * step) >> 8);
      ramp[static_cast<size_t>(fill + (a <= b ? j : n - 1 - j))] = v;
    }
    fill += n;
  }
  return ramp;
}

// Without a table the fill is simply undithered. The index must not be negative, as the remainder
// would be too.
uint16_t Noise(int64_t i) {
  const uint16_t* table = Tables_RandomOffsets();
  return table ? table[i % kRandomTableSize] : 0;
}

struct Area {
  uint8_t* base;  // channel of pixel (0, 0)
  // The bitmap's width in pixels, not the area's: At uses it to step from row to row.
  int64_t width;
  int64_t x, y, w, h;
  uint8_t* At(int64_t i, int64_t j) const { return base + ((y + j) * width + x + i) * 4; }
};

// The angle picks a corner to start from and a direction to walk, and each pixel reads the ramp at
// its line's offset plus its distance along the span. The ramp has about eight entries per pixel
// of travel.
void Linear(const Area& r, const ALPHA_COLOR_BOX* box, const std::vector<Stop>& stops) {
  // Angles between 90 and 180 and between 270 and 360 are mirrored within their quadrant: 100
  // becomes 170 and 300 becomes 330. Exactly 90 and 270 move back one degree, since a remainder of
  // 0 would select the other branch below.
  int32_t rot = box->rotation % 360, a = rot;
  if (rot == 90) a = 89;
  else if (rot == 270) a = 269;
  else if (rot >= 91 && rot <= 179) a = 270 - rot;
  else if (rot >= 271 && rot <= 359) a = 630 - rot;
  const int32_t ap = a % 90;
  const float rad = static_cast<float>(ap * 0.017453292522222223);
  const float s = std::sin(rad), c = std::cos(rad);
  const int32_t band = a / 45;  // 0..7, one row of the drawing table each
  const bool vertical = band == 0 || band == 3 || band == 4 || band == 7;
  const double P = static_cast<double>(vertical ? r.h : r.w), Q = static_cast<double>(vertical ? r.w : r.h);
  // The ramp is split into two shares, one travelled across the lines and one along a span;
  // together they come to about length.
  int64_t first, second, length;
  if (ap < 45) {
    first = static_cast<int64_t>(std::floor(static_cast<float>(8 * Q * s)));
    second = static_cast<int64_t>(std::floor(static_cast<float>(8 * P * c)));
    length = static_cast<int64_t>(std::floor(static_cast<float>(8 * Q * s + 8 * P * c)));
  } else {
    first = static_cast<int64_t>(std::ceil(static_cast<float>(8 * P * s)));
    second = static_cast<int64_t>(std::floor(static_cast<float>(8 * Q * c)));
    length = static_cast<int64_t>(std::floor(static_cast<float>(8 * Q * c + 8 * P * s)));
  }
  if (length < 1) length = 1;
  const std::vector<uint16_t> ramp = BuildRamp(stops, length);
  // A 16.16 quotient. The divisor is 0 when there is a single line, whose offset is 0 whatever the
  // step.
  auto div = [](int64_t a, int64_t b) { return (a << 16) / (b == 0 ? 1 : b); };
  const int64_t lines = vertical ? r.w : r.h, span = vertical ? r.h : r.w;
  const int64_t stepLine = vertical ? div(first, r.w - 1) : div(second, r.h - 1);
  const int64_t stepPixel = vertical ? div(second, r.h) : div(first, r.w);
  // First pixel corner and the directions of a span and of the next span.
  struct Walk {
    bool right, bottom;
    int dx, dy, lx, ly;
  };
  static const Walk walks[8] = {
      {true, false, 0, 1, -1, 0},  {true, false, -1, 0, 0, 1},  {true, true, -1, 0, 0, -1}, {true, true, 0, -1, -1, 0},
      {false, true, 0, -1, 1, 0},  {false, true, 1, 0, 0, -1},  {false, false, 1, 0, 0, 1}, {false, false, 0, 1, 1, 0}};
  // Band 0, for example, starts at the top right, runs down each column and moves left to the
  // next.
  const Walk& wk = walks[band];
  const int64_t x0 = wk.right ? r.w - 1 : 0, y0 = wk.bottom ? r.h - 1 : 0;
  for (int64_t k = 0; k < lines; ++k) {
    const int64_t offset = (k * stepLine) >> 16;
    // Each line starts at its own place in the noise table, itself drawn from the table, so
    // neighbouring lines do not repeat one pattern.
    const int64_t t = Noise(k & 255);
    for (int64_t q = 0; q < span; ++q) {
      const int64_t index = std::clamp<int64_t>(offset + ((q * stepPixel) >> 16), 0, length - 1);
      const uint32_t v = (ramp[static_cast<size_t>(index)] + Noise(t + q)) & 0xFFFF;
      *r.At(x0 + wk.lx * k + wk.dx * q, y0 + wk.ly * k + wk.dy * q) = static_cast<uint8_t>(v >> 8);
    }
  }
}

// The ramp is read by distance from the centre. Squared distances are tabled per axis, so a pixel
// needs one addition and one root.
void Circular(const Area& r, const ALPHA_COLOR_BOX* box, const std::vector<Stop>& stops, float aspect) {
  const float cx = std::isfinite(box->centreX) ? std::clamp(box->centreX, -1e4f, 1e4f) : 0.5f;
  const float cy = std::isfinite(box->centreY) ? std::clamp(box->centreY, -1e4f, 1e4f) : 0.5f;
  const int64_t X = static_cast<int64_t>(std::floor(r.w * cx)), Y = static_cast<int64_t>(std::floor(r.h * cy));
  // The distance to the farthest corner, also for a centre outside the area. A 100 × 100 area
  // centred at 0.5 has R of about 70.7, N = 72 and a ramp of 576 entries.
  const int64_t dx = std::max(std::llabs(X), std::llabs(r.w - X)), dy = std::max(std::llabs(Y), std::llabs(r.h - Y));
  const float R = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  const int64_t N = static_cast<int64_t>(std::ceil(R + 1)), length = 8 * N;
  const std::vector<uint16_t> ramp = BuildRamp(stops, length);
  float sx = static_cast<float>(length) / static_cast<float>(N + 1), sy = sx;
  // The smaller step stretches the spread along its axis: with aspect 0.5, 10 pixels sideways
  // count as 5 pixels up or down.
  if (aspect < 1.0f) sx *= aspect;
  if (aspect > 1.0f) sy /= aspect;
  std::vector<uint64_t> hor(static_cast<size_t>(N + 2)), ver(static_cast<size_t>(N + 2));
  float ah = 0, av = 0;
  for (int64_t i = 0; i < N + 2; ++i) {
    ah += sx;
    av += sy;
    hor[i] = static_cast<uint64_t>(std::floor(ah * ah));
    ver[i] = static_cast<uint64_t>(std::floor(av * av));
  }
  auto at = [&](const std::vector<uint64_t>& t, int64_t i) { return t[static_cast<size_t>(std::min<int64_t>(i, N + 1))]; };
  std::vector<int64_t> d(static_cast<size_t>(r.w));
  for (int64_t j = 0; j < r.h; ++j) {
    const uint64_t v = at(ver, std::llabs(j - Y));
    // Roots are taken for even columns and the last one; the odd columns between are averaged
    // afterwards. A width of 5 computes 0, 2 and 4, then fills 1 and 3.
    for (int64_t i = 0; i < r.w; ++i)
      if (i % 2 == 0 || i == r.w - 1)
        d[i] = static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(v + at(hor, std::llabs(i - X))))));
    for (int64_t i = 1; i < r.w - 1; i += 2) d[i] = (d[i - 1] + d[i + 1]) / 2;
    for (int64_t i = 0; i < r.w; ++i)
      *r.At(i, j) = static_cast<uint8_t>(ramp[static_cast<size_t>(std::clamp<int64_t>(d[i], 0, length - 1))] >> 8);
  }
}

// Stops are the corners clockwise from the top left, their positions are ignored, and a missing
// corner counts as 0. Both side edges are blended down the rows, then each row is blended across.
void FourPoint(const Area& r, const std::vector<Stop>& stops) {
  auto corner = [&](size_t i) { return i < stops.size() ? static_cast<float>(stops[i].value) : 0.0f; };
  const float tl = corner(0), tr = corner(1), br = corner(2), bl = corner(3);
  float f = 1.0f;
  // The weight of the top corners falls from 1 to 0 over the rows; a single row keeps the top
  // colours.
  const float drop = r.h > 1 ? 1.0f / static_cast<float>(r.h - 1) : 0.0f;
  for (int64_t j = 0; j < r.h; ++j, f -= drop) {
    // The clamp catches the small error that repeated subtraction leaves in f.
    const float left = std::clamp(tl * f + (1 - f) * bl, 0.0f, 255.0f);
    const float right = std::clamp(tr * f + (1 - f) * br, 0.0f, 255.0f);
    // Dividing by the width stops one step short of the right value: 0 to 200 over 4 pixels gives
    // 0, 50, 100, 150 before noise.
    const int64_t step = static_cast<int64_t>(std::floor((right - left) * 65536.0 / r.w));
    int64_t position = static_cast<int64_t>(std::floor(left * 65536.0));
    const int64_t t = Noise(j & 255);
    for (int64_t q = 0; q < r.w; ++q, position += step) {
      const uint32_t v = (static_cast<uint32_t>((position >> 8) & 0xFFFF) + Noise(t + q)) & 0xFFFF;
      *r.At(q, j) = static_cast<uint8_t>(v >> 8);
    }
  }
}

}  // namespace

CGColorBoxRenderer* ColorBoxRenderer() {
  static CGColorBoxRenderer renderer;
  return &renderer;
}

void CGColorBoxRenderer::Render(CGBitmap* bitmap, int16_t channel, int16_t component, int16_t x, int16_t y, int16_t w,
                                int16_t h, const ALPHA_COLOR_BOX* box, int16_t grey, float aspect, int32_t limit) {
  if (w <= 0 || h <= 0 || !bitmap || !box || channel < 0 || channel > 3) return;
  if (box->sourceKind == 1) {
    RenderPicture(bitmap, channel, w, h, box, grey);
    return;
  }
  // A solid box passes its rectangle on unclipped, ahead of the 32-bit test that the spreads need.
  if (ColorBox_IsSolid(box)) {
    bitmap->FillChannelRect(channel, x, y, w, h, PointValue(box, 0, component, grey != 0, limit != 0));
    return;
  }
  if (!bitmap->pixels || bitmap->bytesPerPixel != 4) return;
  const std::vector<Stop> stops = BuildStops(box, component, grey != 0, limit != 0);
  Area r{bitmap->pixels + channel, bitmap->width, x, y, w, h};
  // The size shrinks before the origin is zeroed: x = −10 with w = 50 becomes x = 0 with w = 40.
  // The spread is then fitted to the clipped area, not to the rectangle asked for.
  if (r.x < 0) r.w += r.x, r.x = 0;
  if (r.y < 0) r.h += r.y, r.y = 0;
  r.w = std::min<int64_t>(r.w, bitmap->width - r.x);
  r.h = std::min<int64_t>(r.h, bitmap->height - r.y);
  if (r.w <= 0 || r.h <= 0) return;
  switch (box->spreadKind) {
    case 0: Linear(r, box, stops); break;
    case 1: Circular(r, box, stops, aspect); break;
    case 2: FourPoint(r, stops); break;
    default: break;
  }
}
