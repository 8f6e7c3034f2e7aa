/*
 * Paints greyscale transition masks into a buffer of 32-bit pixels whose rows are w pixels apart.
 * Trans_MakePattern splits a packed code into a group and a variant, turns the variant into a
 * direction code and calls one painter. The painters draw their levels mostly from Ramp, usually
 * building one row, band or tile and copying it over the rest. Each painter checks the direction
 * code itself and leaves the buffer alone when it does not accept it. Codes 0 and 1 run
 * vertically, 2 and 3 horizontally, 4 to 7 from a corner, 8 and 9 around a centre.
 */
#include "titleengine/graphics/TransitionPatterns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Indexed by the low four bits of the pattern code. Variant 6 gives 2, a horizontal falling ramp,
// and variant 1 gives 5, a diagonal; the entries must stay in step with the codes the painters
// accept.
constexpr int kDirection[16] = {0, 5, 3, 7, 1, 6, 2, 4, 8, 9, 3, 3, 3, 3, 3, 3};
constexpr double kTurnStep = 0.024543692606171875;  // 2 pi / 256

// Puts the level in all four bytes, so 128 becomes 0x80808080. The clamp matters because a coarse
// ramp can step past 255.
inline uint32_t Grey(int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)) * 0x01010101u; }

// A quantised ramp over n positions with `levels` levels: the value moves by
// one step only when the position exceeds the running threshold.
class Ramp {
 public:
  Ramp(int32_t n, int levels, bool rising) { Restart(n, levels, rising, rising ? 0.0f : 255.0f); }
  void Restart(int32_t n, int levels, bool rising, float value) {
    const float nf = static_cast<float>(std::max(n, 1));
    // Short ramps take bigger steps: 128 positions over 256 levels move by 2 per position and end
    // at 254. Long ones move by 1 every n / levels positions, so 512 positions first step at i = 3
    // and end at 255.
    step_ = n <= levels ? static_cast<float>(levels) / nf : 1.0f;
    if (!rising) step_ = -step_;
    spacing_ = nf / static_cast<float>(levels);
    threshold_ = spacing_;
    value_ = value;
  }
  // Moves at most one step per call, so callers must pass i from 0 upward without gaps.
  int At(int32_t i) {
    if (static_cast<float>(i) > threshold_) {
      threshold_ += spacing_;
      value_ += step_;
    }
    return static_cast<int>(value_);
  }
  float value() const { return value_; }

 private:
  float step_ = 0, spacing_ = 0, threshold_ = 0, value_ = 0;
};

void FillRun(uint32_t* p, int32_t count, uint32_t v) { std::fill(p, p + std::max(count, 0), v); }

void CopyRows(uint32_t* buffer, int32_t w, int32_t from, int32_t to, int32_t rows) {
  if (rows <= 0) return;
  // memmove allows the source and target rows to overlap.
  std::memmove(buffer + static_cast<size_t>(to) * w, buffer + static_cast<size_t>(from) * w,
               static_cast<size_t>(rows) * w * sizeof(uint32_t));
}

// Every row's last `count` pixels from its pixels at `from`.
void CopyColumns(uint32_t* buffer, int32_t w, int32_t h, int32_t from, int32_t count) {
  if (count <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = buffer + static_cast<size_t>(y) * w;
    std::memmove(row + w - count, row + from, static_cast<size_t>(count) * sizeof(uint32_t));
  }
}

void RampValues(int32_t n, int levels, bool rising, std::vector<uint32_t>* out) {
  out->resize(static_cast<size_t>(std::max(n, 0)));
  Ramp ramp(n, levels, rising);
  for (int32_t i = 0; i < n; ++i) (*out)[i] = Grey(ramp.At(i));
}

// Runs of a clock-sweep row at distance `d` from the centre: run k of value
// first + k * sign covers the offsets after the previous run's up to
// trunc(d tan(k turn)); the first run starts at the centre column.
void SweepRow(uint32_t* row, int32_t cx, int32_t direction, int32_t bound, double d, int32_t radius, int firstK,
              int firstValue, int sign) {
  if (bound < 0) return;
  double previous = 0;
  for (int k = firstK, value = firstValue; k <= 256; ++k, value += sign) {
    // The angle is measured from the vertical through the centre. At d = 100, run 1 ends at 2
    // (2.45 truncated) and run 2 covers 3 to 4.
    double offset = d * std::tan(static_cast<double>(k) * kTurnStep);
    // From a quarter turn on, the tangent turns huge or negative; using the radius instead makes
    // this the row's last run, since bound never exceeds it.
    if (offset > radius || offset < 0) offset = radius;
    // Near the centre several runs can truncate to the same offset; from then exceeds to and the
    // run is simply empty.
    const int32_t from = k == firstK ? 0 : static_cast<int32_t>(previous) + 1;
    const int32_t to = std::min(static_cast<int32_t>(offset), bound);
    for (int32_t o = from; o <= to; ++o) row[cx + direction * o] = Grey(value & 255);
    if (static_cast<int32_t>(offset) >= bound) return;
    previous = offset;
  }
}

}  // namespace

int Trans_HorizontalRamp(uint32_t* buffer, int32_t columns, int32_t rows, int32_t pitch, int code) {
  if (code != 2 && code != 3) return 0;
  // An empty area counts as success, so a tent over a single column, whose halves are empty, does
  // not report failure.
  if (!buffer || columns < 1 || rows < 1) return 1;
  Ramp ramp(columns, 256, code == 3);
  for (int32_t x = 0; x < columns; ++x) buffer[x] = Grey(ramp.At(x));
  for (int32_t y = 1; y < rows; ++y)
    std::memcpy(buffer + static_cast<size_t>(y) * pitch, buffer, static_cast<size_t>(columns) * sizeof(uint32_t));
  return 1;
}

int Trans_VerticalRamp(uint32_t* buffer, int32_t width, int32_t rows, int code) {
  if (code != 0 && code != 1) return 0;
  if (!buffer || width < 1 || rows < 1) return 1;
  Ramp ramp(rows, 256, code == 1);
  for (int32_t y = 0; y < rows; ++y) FillRun(buffer + static_cast<size_t>(y) * width, width, Grey(ramp.At(y)));
  return 1;
}

int Trans_HorizontalTent(uint32_t* buffer, int32_t w, int32_t h, bool risingFirst) {
  const int32_t half = w / 2;
  // The full row width w goes in as pitch because each half covers only part of a row.
  if (!Trans_HorizontalRamp(buffer, half, h, w, risingFirst ? 3 : 2)) return 0;
  return Trans_HorizontalRamp(buffer + half, half, h, w, risingFirst ? 2 : 3);
}

int Trans_VerticalTent(uint32_t* buffer, int32_t w, int32_t h, bool risingFirst) {
  const int32_t half = h / 2;
  if (!Trans_VerticalRamp(buffer, w, half, risingFirst ? 1 : 0)) return 0;
  return Trans_VerticalRamp(buffer + static_cast<size_t>(half) * w, w, half, risingFirst ? 0 : 1);
}

int Trans_HorizontalBlinds(uint32_t* buffer, int32_t w, int32_t h, int32_t bands, int code) {
  if (code != 2 && code != 3) return 0;
  if (!buffer || bands < 1 || w / bands < 1 || h < 1) return 0;
  const int32_t width = w / bands;
  for (int32_t i = 0; i < bands; ++i)
    if (!Trans_HorizontalRamp(buffer + static_cast<size_t>(i) * width, width, h, w, code)) return 0;
  // Leftover columns repeat the start of the first band: 103 columns in 10 bands leave 3, copied
  // from columns 0 to 2, which look like the start of one more band.
  CopyColumns(buffer, w, h, 0, w % bands);
  return 1;
}

int Trans_VerticalBlinds(uint32_t* buffer, int32_t w, int32_t h, int32_t bands, int code) {
  if (code != 0 && code != 1) return 0;
  if (!buffer || bands < 1 || h / bands < 1 || w < 1) return 0;
  const int32_t rows = h / bands;
  for (int32_t i = 0; i < bands; ++i)
    if (!Trans_VerticalRamp(buffer + static_cast<size_t>(i) * rows * w, w, rows, code)) return 0;
  // The same idea for rows; the remainder is smaller than bands, so source and target never
  // overlap.
  CopyRows(buffer, w, 0, h - h % bands, h % bands);
  return 1;
}

int Trans_AlternatingHorizontal(uint32_t* buffer, int32_t w, int32_t h, int32_t bands) {
  if (!buffer || bands < 1 || w / bands < 1 || h < 1) return 0;
  const int32_t width = w / bands;
  for (int32_t i = 0; i < bands; ++i)
    Trans_HorizontalRamp(buffer + static_cast<size_t>(i) * width, width, h, w, i % 2 == 0 ? 3 : 2);
  // The remainder must continue the alternation. After an odd number of bands the last one rises,
  // so the copy comes from band 1, which falls; with a single band there is no band 1 and band 0
  // is used.
  const int32_t source = (bands % 2 == 1 && bands > 1) ? width : 0;
  CopyColumns(buffer, w, h, source, w % bands);
  return 1;
}

int Trans_AlternatingVertical(uint32_t* buffer, int32_t w, int32_t h, int32_t bands) {
  if (!buffer || bands < 1 || h / bands < 1 || w < 1) return 0;
  const int32_t rows = h / bands;
  for (int32_t i = 0; i < bands; ++i)
    Trans_VerticalRamp(buffer + static_cast<size_t>(i) * rows * w, w, rows, i % 2 == 0 ? 1 : 0);
  const int32_t source = (bands % 2 == 1 && bands > 1) ? rows : 0;
  CopyRows(buffer, w, source, h - h % bands, h % bands);
  return 1;
}

int Trans_DiagonalRamp(uint32_t* buffer, int32_t w, int32_t h, int code) {
  if (code < 4 || code > 7) return 0;
  if (!buffer || w < 1 || h < 1) return 0;
  std::vector<uint32_t> ramp;
  // One ramp twice the row width serves every row, each row being a window of w values into it.
  RampValues(2 * w, 256, code == 5 || code == 7, &ramp);
  const bool fromTop = code == 4 || code == 7;
  for (int32_t k = 0; k < h; ++k) {
    const int32_t row = fromTop ? k : h - 1 - k;
    // Since k is below h, start stays below w and the window ends inside the ramp. With w = 640
    // and h = 480, row 240 starts at 320.
    const int64_t start = static_cast<int64_t>(k) * w / h;
    std::memcpy(buffer + static_cast<size_t>(row) * w, ramp.data() + start, static_cast<size_t>(w) * sizeof(uint32_t));
  }
  return 1;
}

int Trans_CornerBoxRising(uint32_t* buffer, int32_t w, int32_t h, int code) {
  if (code != 4 && code != 6) return 0;
  if (!buffer || w < 1 || h < 1) return 0;
  const bool top = code == 4;
  // The first pass paints the side of the diagonal where the row position is the larger one and
  // the second pass the other side, so the level follows the greater of the two distances from the
  // corner.
  Ramp rows(h, 256, true);
  for (int32_t k = 0; k < h; ++k) {
    const uint32_t v = Grey(rows.At(k));
    const int32_t row = top ? k : h - 1 - k;
    // The extra pixel makes the two passes meet on the diagonal without a gap; the column pass
    // wins where they overlap.
    FillRun(buffer + static_cast<size_t>(row) * w, static_cast<int32_t>(static_cast<int64_t>(k) * w / h) + 1, v);
  }
  Ramp columns(w, 256, true);
  for (int32_t j = 0; j < w; ++j) {
    const uint32_t v = Grey(columns.At(j));
    const int32_t count = std::min(static_cast<int32_t>(static_cast<int64_t>(j) * h / w) + 1, h);
    for (int32_t d = 0; d < count; ++d) buffer[static_cast<size_t>(top ? d : h - 1 - d) * w + j] = v;
  }
  return 1;
}

int Trans_CornerBoxFalling(uint32_t* buffer, int32_t w, int32_t h, int code) {
  if (code != 5 && code != 7) return 0;
  if (!buffer || w < 1 || h < 1) return 0;
  const bool bottom = code == 7;
  // Here the level follows the smaller of the two distances, so the two edges meeting at the
  // starting corner are brightest and the ramp falls towards the opposite corner.
  Ramp rows(h, 256, false);
  for (int32_t k = 0; k < h; ++k) {
    const uint32_t v = Grey(rows.At(k));
    const int32_t row = bottom ? k : h - 1 - k;
    const int32_t count = static_cast<int32_t>(static_cast<int64_t>(h - k) * w / h);
    // Runs are aligned to the right edge and shrink as k grows; row k = 0 spans the full width.
    FillRun(buffer + static_cast<size_t>(row) * w + (w - count), count, v);
  }
  Ramp columns(w, 256, false);
  for (int32_t j = 0; j < w; ++j) {
    const uint32_t v = Grey(columns.At(j));
    const int32_t count = static_cast<int32_t>(static_cast<int64_t>(w - j) * h / w);
    for (int32_t d = 0; d < count; ++d) buffer[static_cast<size_t>(bottom ? h - 1 - d : d) * w + j] = v;
  }
  return 1;
}

int Trans_CentredBox(uint32_t* buffer, int32_t w, int32_t h, int code) {
  if (code != 8 && code != 9) return 0;
  if (!buffer || w < 2 || h < 2) return 0;
  const double c = h / 2.0, e = w / 2.0;
  // Code 8 is dark at the border and bright in the centre; code 9 is its complement.
  auto value = [code](int v) { return Grey(code == 8 ? v : 255 - std::clamp(v, 0, 255)); };
  Ramp rows(h / 2, 256, true);
  for (int32_t i = 0; i < c && i < h; ++i) {
    const uint32_t v = value(rows.At(i));
    // Half the width of the box edge at this row: all of e at the border, shrinking towards 0 at
    // the centre.
    const double r = (c - i) * e / c;
    const int32_t start = std::clamp(static_cast<int32_t>(e - r + 0.5), 0, w);
    const int32_t count = std::min(static_cast<int32_t>(2 * r + 2), w - start);
    // Runs come out slightly wide on the right, so the column pass has to follow and repaint the
    // sides.
    FillRun(buffer + static_cast<size_t>(i) * w + start, count, v);
  }
  Ramp columns(w / 2, 256, true);
  for (int32_t j = 0; j <= e && j < w; ++j) {
    const uint32_t v = value(columns.At(j));
    const double t = (e - j) * c / e;
    const int32_t first = std::clamp(static_cast<int32_t>(c - t), 0, h);
    const int32_t last = std::min(first + static_cast<int32_t>(t + 0.5) + 1, h);
    for (int32_t y = first; y < last; ++y) {
      buffer[static_cast<size_t>(y) * w + j] = v;
      buffer[static_cast<size_t>(y) * w + (w - 1 - j)] = v;
    }
  }
  // Only the upper half is fully drawn above, so mirroring comes last and overwrites what the
  // column pass left below the middle.
  for (int32_t k = 0; k < h / 2; ++k) CopyRows(buffer, w, k, h - 1 - k, 1);
  return 1;
}

int Trans_Snake(uint32_t* buffer, int32_t w, int32_t h, int code) {
  if (code != 0 && code != 1) return 0;
  const int32_t strip = h / 4;
  if (!buffer || w < 1 || strip < 1) return 0;
  Ramp ramp(w, 64, code == 1);
  for (int s = 0; s < 4; ++s) {
    // Carrying the value over joins the strips into one ramp: each adds about 64 levels, so four
    // of them span the range.
    if (s > 0) ramp.Restart(w, 64, code == 1, ramp.value());
    uint32_t* row = buffer + static_cast<size_t>(s) * strip * w;
    // Odd strips run right to left, so each strip begins on the side where the previous one ended.
    for (int32_t i = 0; i < w; ++i) row[s % 2 == 0 ? i : w - 1 - i] = Grey(ramp.At(i));
    for (int32_t y = 1; y < strip; ++y) CopyRows(buffer, w, s * strip, s * strip + y, 1);
  }
  return 1;
}

void Trans_RandomPermutationSeeded(uint32_t seed, int32_t permutation[256]) {
  uint32_t state = seed;
  auto draw = [&state] {
    // The state is local, so the same seed always yields the same permutation.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0xFF);
  };
  std::fill(permutation, permutation + 256, -1);
  for (int32_t value = 0; value < 256; ++value) {
    int slot = 0;
    bool placed = false;
    // Six random tries keep the cost bounded as free slots grow rare.
    for (int attempt = 0; attempt < 6 && !placed; ++attempt) {
      slot = draw();
      placed = permutation[slot] < 0;
    }
    if (!placed) {
      // Searches upward from the last try, then downward. Fewer than 256 slots are filled at this
      // point, so one of the scans finds a hole and each value is placed exactly once.
      int s = slot;
      while (s < 256 && permutation[s] >= 0) ++s;
      if (s == 256)
        for (s = slot; s >= 0 && permutation[s] >= 0;) --s;
      slot = s;
    }
    permutation[slot] = value;
  }
}

void Trans_RandomPermutation(int32_t permutation[256]) {
  // The seed has one-second resolution, so calls within the same second give the same order.
  Trans_RandomPermutationSeeded(static_cast<uint32_t>(std::time(nullptr)), permutation);
}

int Trans_BlockDissolve(uint32_t* buffer, int32_t w, int32_t h) {
  const int32_t blockRows = h / 16;
  if (!buffer || w < 1 || blockRows < 1) return 0;
  int32_t permutation[256];
  Trans_RandomPermutation(permutation);
  const double blockWidth = w / 16.0;
  for (int r = 0; r < 16; ++r) {
    uint32_t* row = buffer + static_cast<size_t>(r) * blockRows * w;
    for (int c = 0; c < 16; ++c) {
      // Edges come from the fractional width so that the error does not build up: w = 100 gives 0,
      // 6, 12, 18, 25.
      const int32_t from = static_cast<int32_t>(c * blockWidth);
      const int32_t to = c == 15 ? w : static_cast<int32_t>((c + 1) * blockWidth);
      FillRun(row + from, to - from, Grey(permutation[r * 16 + c]));
    }
    for (int32_t y = 1; y < blockRows; ++y) CopyRows(buffer, w, r * blockRows, r * blockRows + y, 1);
  }
  // Rows beyond 16 whole blocks extend the last block row.
  for (int32_t y = 16 * blockRows; y < h; ++y) CopyRows(buffer, w, 15 * blockRows, y, 1);
  return 1;
}

int Trans_DiamondTiles(uint32_t* buffer, int32_t w, int32_t h, int code) {
  if (code != 8 && code != 9) return 0;
  int32_t b = w / 5;
  // When a remainder has to be filled anyway, an odd tile is shrunk to an even width so its halves
  // match: w = 728 gives 145, then 144, leaving 8 columns.
  if (w % 5 != 0) b &= ~1;
  int32_t tile = h / 4;
  if (tile % 2 == 1 && h % 4 != 0) --tile;
  const int32_t half = b / 2, quarterRows = tile / 2;
  if (!buffer || half < 1 || quarterRows < 1) return 0;
  const float e = static_cast<float>(b) / static_cast<float>(tile);
  // The profile rises over its first half (512 levels over the tile width) and falls back.
  std::vector<uint32_t> profile(static_cast<size_t>(b));
  // With 512 levels over the whole tile, the ramp covers about 256 by the middle, where the
  // profile turns back.
  Ramp ramp(b, 512, true);
  for (int32_t k = 0; k < (b + 1) / 2; ++k) profile[k] = Grey(ramp.At(k));
  for (int32_t k = (b + 1) / 2; k < b; ++k) profile[k] = profile[b - 1 - k];
  if (code == 9)
    for (uint32_t& v : profile) v = ~v;
  auto at = [&](int32_t index) { return profile[std::clamp(index, 0, b - 1)]; };
  for (int32_t j = 0; j < quarterRows; ++j) {
    uint32_t* upper = buffer + static_cast<size_t>(j) * w;
    uint32_t* lower = buffer + static_cast<size_t>(quarterRows + j) * w;
    // Scales rows to columns so that the ridge reaches the tile's side at half its height.
    const int32_t down = static_cast<int32_t>(static_cast<float>(j) * e);
    for (int32_t x = 0; x < half; ++x) {
      // Opposite quadrants are equal, so one pass fills four. The bright ridge starts at the top
      // middle and moves outwards, then returns to the bottom middle, forming a diamond.
      upper[x] = lower[half + x] = at(down + x);
      upper[half + x] = lower[x] = at(half - 1 - down + x);
    }
  }
  for (int32_t y = 0; y < tile; ++y) {
    uint32_t* row = buffer + static_cast<size_t>(y) * w;
    for (int t = 1; t < 5; ++t) std::memcpy(row + t * b, row, static_cast<size_t>(b) * sizeof(uint32_t));
  }
  for (int t = 1; t < 4; ++t) CopyRows(buffer, w, 0, t * tile, tile);
  for (int32_t y = 0; y < 4 * tile; ++y) {
    uint32_t* row = buffer + static_cast<size_t>(y) * w;
    // The remaining columns are at most 9 while five tiles span at least 10, so the copy never
    // overlaps its source.
    std::memcpy(row + 5 * b, row, static_cast<size_t>(w - 5 * b) * sizeof(uint32_t));
  }
  for (int32_t y = 4 * tile; y < h; ++y) CopyRows(buffer, w, y - 4 * tile, y, 1);
  return 1;
}

int Trans_ClockSweep(uint32_t* buffer, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t radius) {
  if (!buffer || w < 1 || h < 1 || cx < 0 || cx >= w || cy < 0 || cy > h || radius < 1) return 0;
  auto bound = [radius](double d, int32_t edge) {
    if (d >= radius) return -1;
    // Half the chord of the circle at distance d, cut at the buffer edge; radius 50 at distance 30
    // gives about 40. The -1 above makes SweepRow skip rows outside the circle.
    return std::min(static_cast<int32_t>(radius * std::sin(std::acos(d / radius))), edge);
  };
  // Above the centre, row cy - i at distance i; below it, row cy - 1 + i.
  for (int32_t i = cy; i >= 1; --i) {
    uint32_t* row = buffer + static_cast<size_t>(cy - i) * w;
    // Levels grow clockwise from the top: 0 to about 64 on this side, 127 back to 64 at lower
    // right, 128 to 191 at lower left, and 255 down to 192 at upper left.
    SweepRow(row, cx, 1, bound(i, w - 1 - cx), i, radius, 0, 0, 1);
    // Drawn second, so the centre column above the centre ends up at 255.
    SweepRow(row, cx, -1, bound(i, cx), i, radius, 1, 255, -1);
  }
  // The centre lies between rows cy - 1 and cy, so no row has distance 0.
  for (int32_t i = 1; cy - 1 + i < h; ++i) {
    uint32_t* row = buffer + static_cast<size_t>(cy - 1 + i) * w;
    SweepRow(row, cx, 1, bound(i, w - 1 - cx), i, radius, 1, 127, -1);
    SweepRow(row, cx, -1, bound(i, cx), i, radius, 1, 128, 1);
  }
  return 1;
}

void Trans_MakePattern(uint32_t code, int32_t w, int32_t h, int32_t bands, uint32_t* buffer) {
  // Bits 16 to 19 must be 2, bits 8 to 15 select the group and bits 0 to 3 the variant; 0x20206 is
  // group 2, variant 6.
  if (!buffer || w < 1 || h < 1 || ((code >> 16) & 0xF) != 2) return;
  const int group = static_cast<int>((code >> 8) & 0xFF), variant = static_cast<int>(code & 0xF);
  const int d = kDirection[variant];
  switch (group) {
    case 2:
      // One band makes the blinds a plain ramp over the whole buffer.
      if (variant == 0 || variant == 4) Trans_VerticalBlinds(buffer, w, h, 1, d);
      else if (variant == 2 || variant == 6) Trans_HorizontalBlinds(buffer, w, h, 1, d);
      else if (variant < 8) Trans_DiagonalRamp(buffer, w, h, d);
      break;
    case 4: Trans_HorizontalTent(buffer, w, h, variant == 8); break;
    case 5: Trans_VerticalTent(buffer, w, h, variant == 8); break;
    case 6:
      if (variant == 2) Trans_AlternatingVertical(buffer, w, h, bands);
      else Trans_AlternatingHorizontal(buffer, w, h, bands);
      break;
    case 7:
      if (variant == 2) Trans_VerticalBlinds(buffer, w, h, bands, 1);
      else Trans_HorizontalBlinds(buffer, w, h, bands, 3);
      break;
    // Only variants 0 and 4 map to codes the snake accepts.
    case 8: Trans_Snake(buffer, w, h, d); break;
    case 9:
      if (variant <= 3) Trans_CornerBoxFalling(buffer, w, h, d);
      else if (variant <= 7) Trans_CornerBoxRising(buffer, w, h, d);
      else if (variant <= 9) Trans_CentredBox(buffer, w, h, d);
      else if (variant == 10) Trans_BlockDissolve(buffer, w, h);
      break;
    case 10: Trans_DiamondTiles(buffer, w, h, d); break;
    case 12: {
      const double hw = w / 2, hh = h / 2;
      // Half the diagonal plus a margin keeps the corners inside the circle: 640 by 480 gives 400
      // + 16 = 416.
      Trans_ClockSweep(buffer, w, h, w / 2, h / 2, static_cast<int32_t>(std::sqrt(hw * hw + hh * hh)) + 16);
      break;
    }
    default: break;
  }
}
