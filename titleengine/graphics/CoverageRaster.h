// CoverageRaster: scan conversion of polygon edges with ten-times
// oversampling. Edges leave crossings on whole sub-rows (tenths of a pixel);
// each sub-row's crossings, sorted by x, make spans under the non-zero rule;
// a pixel's value is a table entry indexed by the number of covered sub-cells
// of its window: its own 10 × 10 sub-cells, or 18 × 18 starting 10 sub-units
// before them. Begin, edges, Finish, Render. Edges are kept as chains of
// one-way runs; Render steps through the sub-rows with the chains on each,
// kept in x order from one sub-row to the next. Where the chains and their
// order hold over several sub-rows of a pixel row, each chain adds its terms
// for all of them in one run. Spans become cover and area terms on a row of
// pixel cells, summed in one pass per row. The tables grow
// as a shape needs up to kRasterMaxSubRows sub-rows and kRasterMaxCrossings
// crossings, past which the raster reports overflow; results stay within
// kRasterMaxPixels on a side and kRasterMaxArea pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Orders the chains by their first sub-row.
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
  // Consecutive edges of one direction whose rows follow on one another: one
  // crossing a row, x values stored in the order the edges made them.
  struct Chain {
    int32_t first, last;  // rows of the first and the last crossing made
    int32_t dir;
    int32_t count;
    size_t offset;  // into Xs()
  };
  // Cover and area terms of one row of pixels and the span of pixels touched.
  struct Cells {
    std::vector<int32_t> cover, area;
    int32_t lo, hi;
  };
  [[gnu::always_inline]] inline void EdgeToCrossings(double x0, double y0, double x1, double y1);
  size_t ContinueChain(const OutlinePoint* points, size_t i, size_t count, double offsetX, double offsetY,
                       double& lastX, double& lastY);
  [[gnu::always_inline]] inline double* Room(size_t count);
  void Grow(size_t need);
  double* Xs() const { return xs_.get() + 1; }
  // Drops the chains that ended and takes those starting by sub-row s.
  [[gnu::always_inline]] inline void Prepare(int32_t s);
  // The x of the next sub-row, in x order (ties in the order made).
  [[gnu::always_inline]] inline void Load();
  void SortActive(bool byIndex);
  int32_t TopOf(size_t byTop) const;
  template <RasterWindow kWindow>
  void AddSubRows(int32_t s0, int32_t s1, Cells& cells, int32_t width);
  void ResetCells(Cells& cells, int32_t width);

  int32_t subRows_ = 0;
  int32_t lowest_ = 0, highest_ = 0;
  bool contourStart_ = false, overflow_ = false;
  double previousStart_ = 0;
  size_t crossingTotal_ = 0;
  std::vector<Chain> chains_;
  std::unique_ptr<double[]> xs_;  // grows without clearing what is written next
  size_t xsCapacity_ = 0;
  std::vector<int32_t> byTop_;  // chain indexes by top row, then as made
  // The chains on the sub-row being converted, in x order: x there, the
  // next x, the crossings left, direction and the order they were made in.
  std::vector<double> activeX_;
  std::vector<const double*> activeNext_;
  std::vector<int32_t> activeLeft_, activeDir_, activeIndex_;
  int32_t activeCount_ = 0;
  std::vector<int32_t> columns_;  // sub-columns of a run, kRunRows per active chain
  int32_t ending_ = 0;   // chains whose last crossing was on the last sub-row
  int32_t balance_ = 0;  // sum of the active directions
  int32_t nextTop_ = 0;  // first sub-row of byTop_[nextChain_]
  size_t nextChain_ = 0;
  bool finished_ = false;
  Cells cells_[2];
};
