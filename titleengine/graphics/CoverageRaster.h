// CoverageRaster: scan conversion of polygon edges with ten-times
// oversampling. Edges leave crossings on whole sub-rows (tenths of a pixel);
// each sub-row's crossings, sorted by x, make spans under the non-zero rule;
// a pixel's value is a table entry indexed by the number of covered sub-cells
// of its window: its own 10 × 10 sub-cells, or 18 × 18 starting 10 sub-units
// before them. Begin, edges, Finish, Render. Spans become cover and area
// terms on a row of pixel cells, summed in one pass per row. The tables grow
// as a shape needs up to kRasterMaxSubRows sub-rows and kRasterMaxCrossings
// crossings, past which the raster reports overflow; results stay within
// kRasterMaxPixels on a side and kRasterMaxArea pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "titleengine/graphics/OutlinePoints.h"

constexpr int32_t kRasterMaxPixels = 16384;
constexpr int32_t kRasterMaxSubRows = kRasterMaxPixels * 10 + 20;
constexpr size_t kRasterMaxCrossings = size_t{1} << 22;
constexpr double kRasterMaxArea = double(1 << 26);

enum class RasterWindow {
  kOwn10,      // sub-rows and sub-columns 10c .. 10c + 9
  kOverlap18,  // 10c − 10 .. 10c + 7
};

class CoverageRaster {
 public:
  // Sub-rows 0 .. subRows − 1 take crossings; false past the limit.
  bool Begin(int32_t subRows);
  // The next edge opens a contour: its whole-number start row is crossed.
  void StartContour() { contourStart_ = true; }
  void AddEdge(double x0, double y0, double x1, double y1);
  // Edges between consecutive points less (offsetX, offsetY); a point with
  // the contour-start flag opens a contour and takes no edge.
  void AddOutline(const OutlinePoint* points, size_t count, double offsetX, double offsetY);
  // Gathers the crossings by sub-row.
  void Finish();
  bool Overflow() const { return overflow_; }
  // True when the crossings lie on one sub-row (nothing is drawn then).
  bool SingleRow() const { return lowest_ == highest_; }
  int32_t CrossingCount(int32_t subRow) const;

  // Rows 0 .. rows − 1 of `width` pixels; pixel (c, r) goes to
  // out + r × stride + c × pixelStep. `value` has (window size)² + 1 entries.
  void Render(uint8_t* out, int32_t pixelStep, int64_t stride, int32_t width, int32_t rows, RasterWindow window,
              const uint8_t* value);

 private:
  struct Edge {
    double x, slope;  // x on the first row, its step per row
    int32_t row, count, dir;
  };
  struct Crossing {
    Crossing() {}  // left unset: the table grows without clearing what is written next
    Crossing(double cx, int32_t d) : x(cx), dir(d) {}
    double x;
    int32_t dir;
  };
  // Cover and area terms of one row of pixels and the span of pixels touched.
  struct Cells {
    std::vector<int32_t> cover, area;
    int32_t lo, hi;
  };
  [[gnu::always_inline]] inline void EdgeToCrossings(double x0, double y0, double x1, double y1);
  template <RasterWindow kWindow>
  void AddSubRows(int32_t s0, int32_t s1, Cells& cells, int32_t width);
  void ResetCells(Cells& cells, int32_t width);

  int32_t subRows_ = 0;
  int32_t lowest_ = 0, highest_ = 0;
  bool contourStart_ = false, overflow_ = false;
  double previousStart_ = 0;
  size_t crossingTotal_ = 0;
  std::vector<Edge> edges_;
  std::vector<int32_t> rowStart_;  // crossings of sub-row r: crossings_[rowStart_[r] .. rowStart_[r + 1])
  std::vector<int32_t> next_;      // fill positions while gathering
  std::vector<Crossing> crossings_;
  Cells cells_[2];
  static constexpr int32_t kPermutationMax = 16;
  uint8_t permutation_[kPermutationMax]{};  // sorted order of the last sub-row sorted
  int32_t permutationSize_ = 0;
};
