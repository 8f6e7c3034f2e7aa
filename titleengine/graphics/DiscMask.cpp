/*
 * Draws a filled disc into a byte table, marks its rim and turns both parts into buffer offsets.
 * Build, MarkRim and CollectRimOffsets run in that order and with the same radius, since each
 * reads what the step before left in cells. offsetStride must hold the target buffer's stride
 * before either offset list is made.
 */
#include "titleengine/graphics/DiscMask.h"

#include <algorithm>
#include <cstring>

void DiscMask::Build(int32_t radius, uint8_t value) {
  const int32_t r = std::clamp(radius, 0, 16);
  size = 2 * r + 1;
  spanColumn.clear();
  spanHalfHeight.clear();
  for (int32_t y = 0; y < 36; ++y) std::memset(cells + y * kDiscStride, 0, 36);
  if (r <= 1) {
    for (int32_t y = 0; y < size; ++y)
      for (int32_t x = 0; x < size; ++x) cells[y * kDiscStride + x] = value;
    return;
  }
  // One point gives four columns with their half heights: (1, 2) yields columns 1, 2, -2 and -1,
  // reaching 2, 1, 1 and 2 cells from the centre row.
  auto record = [&](int32_t a, int32_t b) {
    const int32_t pairs[4][2] = {{a, b}, {b, a}, {-b, a}, {-a, b}};
    for (const auto& p : pairs) {
      spanColumn.push_back(static_cast<int16_t>(p[0]));
      spanHalfHeight.push_back(static_cast<int16_t>(p[1]));
    }
  };
  int32_t i = 0, d = 3 - 2 * r, n = r;
  while (n > i) {
    record(i, n);
    const int32_t next = d >= 0 ? n - 1 : n;
    // Needs n from before the step, so next waits until d is updated. For r = 2, d goes -1, 5, 11
    // and the points are (0, 2) and (1, 2).
    d += d < 0 ? 4 * i + 6 : 4 * i + 10 - 4 * n;
    ++i;
    n = next;
  }
  if (n == i) record(i, n);
  for (size_t s = 0; s < spanColumn.size(); ++s) {
    const int32_t c = r + spanColumn[s];
    for (int32_t y = r - spanHalfHeight[s]; y <= r + spanHalfHeight[s]; ++y) cells[y * kDiscStride + c] = value;
  }
  static const int32_t five[8][2] = {{0, 3}, {0, 7}, {3, 0}, {3, 10}, {7, 0}, {7, 10}, {10, 3}, {10, 7}};
  static const int32_t six[8][2] = {{0, 4}, {0, 8}, {4, 0}, {4, 12}, {8, 0}, {8, 12}, {12, 4}, {12, 8}};
  // At radius 5, row 0 loses columns 3 and 7 and keeps 4 to 6; the other three sides are trimmed
  // alike.
  if (r == 5 || r == 6)
    for (const auto& rc : r == 5 ? five : six) cells[rc[0] * kDiscStride + rc[1]] = 0;
}

void DiscMask::MarkRim(int32_t radius) {
  const int32_t r = std::clamp(radius, 0, 16), n = 2 * r + 1;
  interior.clear();
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      if (!cells[y * kDiscStride + x]) continue;
      bool open = false;
      for (int32_t j = -1; j <= 1 && !open; ++j)
        for (int32_t i = -1; i <= 1 && !open; ++i) {
          const int32_t cx = x + i, cy = y + j;
          open = cx < 0 || cy < 0 || cx >= n || cy >= n || cells[cy * kDiscStride + cx] == 0;
        }
      // 128 is still non-zero, so a marked cell does not count as outside for neighbours tested
      // later.
      if (open) cells[y * kDiscStride + x] = 128;
    }
  // Build must have been given 255 for this list to fill. With a stride of 100, the cell one right
  // of and one row above the centre becomes 1 - 100 = -99.
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x)
      if (cells[y * kDiscStride + x] == 255) interior.push_back((x - r) + offsetStride * (y - r));
}

int32_t DiscMask::CollectRimOffsets(int32_t radius) {
  const int32_t r = std::clamp(radius, 0, 16), n = 2 * r + 1;
  rim.clear();
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x)
      if (cells[y * kDiscStride + x] == 128) rim.push_back((x - r) + offsetStride * (y - r));
  return n;
}

DiscMask& Disc_Shared() {
  static DiscMask mask;
  return mask;
}

void Disc_BuildMask(int32_t radius, uint8_t value) { Disc_Shared().Build(radius, value); }
void Disc_MarkRim(int32_t radius) { Disc_Shared().MarkRim(radius); }
int32_t Disc_CollectRimOffsets(int32_t radius) { return Disc_Shared().CollectRimOffsets(radius); }

void Disc_SpreadWith(DiscMask* mask, const CGBitmap* source, CGBitmap* destination, int32_t radius) {
  if (!source || !destination) return;
  const int32_t r = std::clamp(radius, 0, 15), n = 2 * r + 1;
  // Replaces whatever disc the mask held before, also in the shared mask.
  mask->Build(r, 255);
  mask->MarkRim(r);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x)
      if (mask->At(x, y) == 128)
        CGBitmap::MaxChannel(source, 0, 0, 0, source->width, source->height, destination, 0, x, y);
}

void Disc_SpreadShape(const CGBitmap* source, CGBitmap* destination, int32_t radius) {
  Disc_SpreadWith(&Disc_Shared(), source, destination, radius);
}
