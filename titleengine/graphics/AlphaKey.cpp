// Colour keys and the stair-step smoothing of the resulting alpha mask.
#include <cstdlib>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"

// Clears alpha where all three colour bytes lie within the tolerance, bounds included, and sets it
// to 255 elsewhere; colours stay. With red 200 and tolerance 10, red values 190 to 210 match.
void CGBitmap::ColourKeyAlpha(int32_t red, int32_t green, int32_t blue, int32_t tolerance) {
  if (!pixels || bytesPerPixel != 4) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = pixels + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < width; ++x, p += 4) {
      const bool keep = std::abs(p[2] - red) > tolerance || std::abs(p[1] - green) > tolerance ||
                        std::abs(p[0] - blue) > tolerance;
      p[3] = keep ? 255 : 0;
    }
  }
}

namespace {

// One scan along a line of the mask. `at(pos, across)` reads the unsmoothed
// mask (0 beyond it) at a position along the line and an offset across it;
// `put(pos, value)` writes the bitmap's alpha.
template <typename At, typename Put>
void ScanLine(int32_t first, int32_t last, int32_t d, At at, Put put) {
  // A run is a stretch of set cells along a stair step. It starts after an empty cell that had a
  // set neighbour across the line, and ends when its neighbours change or the mask stops. The prev
  // flags start false and finish is called only from inside the loop, so a run touching either end
  // of the line keeps its alpha.
  bool inRun = false;
  int32_t start = 0;
  bool startUp = false, startDown = false;
  bool prevCur = false, prevUp = false, prevDown = false;
  auto finish = [&](int32_t end, bool up, bool down) {
    const int32_t span = std::abs(end - start);
    // When one side is empty at both ends, only the near half is ramped and the scan from the
    // other direction can treat the far half: 4 cells give k = 2 and values 0, 85.
    if ((!startUp && !up) || (!startDown && !down)) {
      const int32_t k = (span + 2) / 2, q = 0xFF0000 / (k + 1);
      for (int32_t j = 0; j < k; ++j) put(start + d * j, static_cast<uint8_t>((j * q) >> 16));
    } else {
      // Otherwise the step goes from one side to the other and the whole run is ramped: 4 cells
      // give 51, 102, 153, 204.
      const int32_t k = span + 1, q = 0xFF0000 / (k + 1);
      for (int32_t j = 0; j < k; ++j) put(start + d * j, static_cast<uint8_t>(((j + 1) * q) >> 16));
    }
    inRun = false;
  };
  for (int32_t p = first; p != last + d; p += d) {
    const bool cur = at(p, 0) != 0, up = at(p, -1) != 0, down = at(p, 1) != 0;
    if (cur && !inRun) {
      const bool blocked = prevCur || (!prevUp && !prevDown) || (up && down) || (!down && at(p + d, 2) != 0) ||
                           (!up && at(p + d, -2) != 0);
      if (!blocked) {
        inRun = true;
        start = p;
        startUp = prevUp;
        startDown = prevDown;
      }
    } else if (cur && inRun) {
      if (up != startUp || down != startDown || (up && down)) finish(p - d, up, down);
    } else if (!cur && inRun) {
      finish(p - d, up, down);
    }
    prevCur = cur;
    prevUp = up;
    prevDown = down;
  }
}

}  // namespace

void CGBitmap::SmoothAlphaEdges() {
  if (!pixels || bytesPerPixel != 4 || width <= 2 || height <= 2) return;
  const int32_t ww = width + 4, wh = height + 4;
  // The scans read this copy, so alpha written by one never changes what the next detects. The
  // two-cell zero border covers ScanLine's look-ahead of two cells across.
  std::vector<uint8_t> work(static_cast<size_t>(ww) * wh, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      work[static_cast<size_t>(y + 2) * ww + x + 2] = pixels[static_cast<int64_t>(y) * pitch + x * 4 + 3];
  auto mask = [&](int32_t x, int32_t y) -> uint8_t {
    if (x < -2 || y < -2 || x >= width + 2 || y >= height + 2) return 0;
    return work[static_cast<size_t>(y + 2) * ww + x + 2];
  };
  for (int32_t y = 0; y < height; ++y) {
    auto at = [&](int32_t x, int32_t across) { return mask(x, y + across); };
    auto put = [&](int32_t x, uint8_t v) {
      if (x >= 0 && x < width) pixels[static_cast<int64_t>(y) * pitch + x * 4 + 3] = v;
    };
    ScanLine(0, width - 1, 1, at, put);
    ScanLine(width - 1, 0, -1, at, put);
  }
  // Columns come after rows, so where both write a pixel the column's value stands.
  for (int32_t x = 0; x < width; ++x) {
    auto at = [&](int32_t y, int32_t across) { return mask(x + across, y); };
    auto put = [&](int32_t y, uint8_t v) {
      if (y >= 0 && y < height) pixels[static_cast<int64_t>(y) * pitch + x * 4 + 3] = v;
    };
    ScanLine(0, height - 1, 1, at, put);
    ScanLine(height - 1, 0, -1, at, put);
  }
}

void CGBitmap::KeyColourToAlpha(int32_t red, int32_t green, int32_t blue, int32_t tolerance) {
  if (!pixels) return;
  // The key must come first, since the smoothing finds its edges in the alpha it leaves. Bitmaps
  // that are not 32-bit pass through both unchanged.
  ColourKeyAlpha(red, green, blue, tolerance);
  SmoothAlphaEdges();
}
