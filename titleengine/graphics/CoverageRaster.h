// CoverageRaster: scan conversion of polygon edges with ten-times
// oversampling. Edges leave crossings on whole sub-rows (tenths of a pixel);
// each sub-row's crossings, sorted by x, make spans under the non-zero rule;
// a pixel's value is a table entry indexed by the number of covered sub-cells
// of its window (windowSize × windowSize sub-cells starting windowOffset
// sub-units before the pixel's own ten). Begin, edges, Finish, Render; the
// tables grow as a shape needs up to kRasterMaxSubRows sub-rows and
// kRasterMaxCrossings crossings, past which the raster reports overflow;
// results stay within kRasterMaxPixels on a side and kRasterMaxArea pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t kRasterMaxPixels = 16384;
constexpr int32_t kRasterMaxSubRows = kRasterMaxPixels * 10 + 20;
constexpr size_t kRasterMaxCrossings = size_t{1} << 22;
constexpr double kRasterMaxArea = double(1 << 26);

class CoverageRaster {
 public:
  // Sub-rows 0 .. subRows − 1 take crossings; false past the limit.
  bool Begin(int32_t subRows);
  // The next edge opens a contour: its whole-number start row is crossed.
  void StartContour() { contourStart_ = true; }
  void AddEdge(double x0, double y0, double x1, double y1);
  // Sorts the crossings and builds the spans.
  void Finish();
  bool Overflow() const { return overflow_; }
  // True when the crossings lie on one sub-row (nothing is drawn then).
  bool SingleRow() const { return lowest_ == highest_; }
  int32_t CrossingCount(int32_t subRow) const;

  // Rows 0 .. rows − 1 of `width` pixels; pixel (c, r) goes to
  // out + r × stride + c × pixelStep. `value` has windowSize² + 1 entries.
  void Render(uint8_t* out, int32_t pixelStep, int64_t stride, int32_t width, int32_t rows, int32_t windowOffset,
              int32_t windowSize, const uint8_t* value);

 private:
  struct Crossing {
    Crossing() {}  // left unset: the table grows without clearing what is written next
    Crossing(double cx, int32_t r, int32_t d) : x(cx), row(r), dir(d) {}
    double x;
    int32_t row;
    int32_t dir;
  };
  struct Span {
    int32_t a, e;  // first and last covered sub-column
  };
  void AddRun(double x, double slope, int32_t row, int32_t count, int32_t dir);

  int32_t subRows_ = 0;
  int32_t lowest_ = 0, highest_ = 0;
  bool contourStart_ = false, overflow_ = false;
  double previousStart_ = 0;
  std::vector<Crossing> crossings_;
  std::vector<int32_t> rowStart_;   // crossings of sub-row r: sorted_[rowStart_[r] .. rowStart_[r + 1])
  std::vector<Crossing> sorted_;
  std::vector<int32_t> next_;       // scatter positions while sorting by row
  std::vector<int32_t> spanStart_;  // spans of sub-row r: spans_[spanStart_[r] .. spanStart_[r + 1])
  std::vector<Span> spans_;
  std::vector<int32_t> full_, partial_;
};
