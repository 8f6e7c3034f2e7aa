// The coverage scan converter against a sub-cell grid filled from the span
// rule and counted window by window, and its row pass against its scalar twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "titleengine/graphics/CoverageAccumulate.h"
#include "titleengine/graphics/CoverageColumns.h"
#include "titleengine/graphics/CoverageRaster.h"
#include "titleengine/graphics/CoverageRun.h"

namespace {

struct Rect {
  double left, top, right, bottom;
  bool clockwise;
};

// Sub-cells covered on each sub-row: the crossings of the vertical sides
// (rows strictly between top and bottom, which are never whole), walked in x
// order under the non-zero rule; a span covers floor(start) .. floor(end).
class SubCellGrid {
 public:
  SubCellGrid(int32_t columns, int32_t rows) : columns_(columns), rows_(rows), cells_(size_t(columns) * rows, 0) {}
  // Crossings (x, direction) per sub-row, in the order the edges were added.
  using RowCrossings = std::vector<std::vector<std::pair<double, int>>>;
  void Fill(const std::vector<Rect>& rects) {
    RowCrossings crossings(rows_);
    for (int32_t r = 0; r < rows_; ++r) {
      for (const Rect& q : rects) {
        if (!(q.top < r && r < q.bottom)) continue;
        crossings[r].push_back({q.left, q.clockwise ? -1 : 1});
        crossings[r].push_back({q.right, q.clockwise ? 1 : -1});
      }
    }
    Fill(crossings);
  }
  void Fill(RowCrossings crossings) {
    for (int32_t r = 0; r < rows_; ++r) {
      std::stable_sort(crossings[r].begin(), crossings[r].end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      int winding = 0;
      double start = 0;
      for (const auto& [x, dir] : crossings[r]) {
        const int before = winding;
        winding += dir;
        if (before == 0) start = x;
        if (before != 0 && winding == 0) Mark(r, static_cast<int32_t>(std::floor(start)), static_cast<int32_t>(std::floor(x)));
      }
    }
  }
  int32_t Count(int32_t col0, int32_t row0, int32_t size) const {
    int32_t n = 0;
    for (int32_t r = std::max(row0, 0); r < std::min(row0 + size, rows_); ++r)
      for (int32_t c = col0; c < col0 + size; ++c) n += c >= kLeft && c - kLeft < columns_ && cells_[Index(c, r)];
    return n;
  }
  static constexpr int32_t kLeft = -400;  // sub-column of the grid's first cell

 private:
  size_t Index(int32_t c, int32_t r) const { return size_t(r) * columns_ + size_t(c - kLeft); }
  void Mark(int32_t r, int32_t a, int32_t e) {
    for (int32_t c = std::max(a, kLeft); c <= std::min(e, kLeft + columns_ - 1); ++c) cells_[Index(c, r)] = 1;
  }
  int32_t columns_, rows_;
  std::vector<uint8_t> cells_;
};

void AddRect(CoverageRaster& raster, const Rect& q) {
  double x[4] = {q.left, q.right, q.right, q.left}, y[4] = {q.top, q.top, q.bottom, q.bottom};
  if (!q.clockwise) std::swap(x[1], x[3]), std::swap(y[1], y[3]);
  raster.StartContour();
  for (int k = 0; k < 4; ++k) raster.AddEdge(x[k], y[k], x[(k + 1) % 4], y[(k + 1) % 4]);
}

// Renders with a table that hands out the low and the high byte of the
// window count, so the count itself is compared.
std::vector<int32_t> Counts(CoverageRaster& raster, int32_t width, int32_t rows, RasterWindow window, int32_t step) {
  const int32_t n = window == RasterWindow::kOwn10 ? 10 : 18;
  std::vector<uint8_t> low(n * n + 1), high(n * n + 1);
  for (int32_t i = 0; i <= n * n; ++i) low[i] = static_cast<uint8_t>(i), high[i] = static_cast<uint8_t>(i >> 8);
  const int64_t stride = int64_t{width} * step + 3;
  std::vector<uint8_t> a(size_t(stride) * rows, 0xEE), b(a);
  raster.Render(a.data(), step, stride, width, rows, window, low.data());
  raster.Render(b.data(), step, stride, width, rows, window, high.data());
  std::vector<int32_t> out;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const size_t i = size_t(r * stride + int64_t{c} * step);
      out.push_back(a[i] | b[i] << 8);
      if (step > 1) {
        EXPECT_EQ(a[i + 1], 0xEE);  // one byte of each pixel is written
      }
    }
  return out;
}

// Every pixel's window count, in both windows and pixel steps, against the grid.
void ExpectGridCounts(CoverageRaster& raster, const SubCellGrid& grid, int32_t width, int32_t rows) {
  for (RasterWindow window : {RasterWindow::kOwn10, RasterWindow::kOverlap18}) {
    const int32_t n = window == RasterWindow::kOwn10 ? 10 : 18, off = window == RasterWindow::kOwn10 ? 0 : -10;
    for (int32_t step : {1, 4}) {
      const std::vector<int32_t> got = Counts(raster, width, rows, window, step);
      int wrong = 0;
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < width; ++c)
          wrong += got[size_t(r) * width + c] != grid.Count(10 * c + off, 10 * r + off, n);
      EXPECT_EQ(wrong, 0) << "window " << n << " step " << step;
    }
  }
}

TEST(CoverageRaster, WindowCountsEqualTheSubCellGrid) {
  std::mt19937 random(33);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t width = 3 + trial % 23, rows = 4 + trial % 17;
    std::vector<Rect> rects;
    const int count = 1 + trial % 7;
    for (int k = 0; k < count; ++k) {
      Rect q;
      // Some sides beyond the row on either end; tops and bottoms never whole.
      q.left = -40 + unit(random) * (10.0 * width + 60);
      q.right = q.left + 0.05 + unit(random) * (trial % 3 == 0 ? 4 : 90);
      q.top = std::floor(unit(random) * 10 * rows) + 0.25 + 0.5 * unit(random);
      q.bottom = std::floor(q.top + 1 + unit(random) * 60) + 0.5;
      q.clockwise = unit(random) < 0.6;
      rects.push_back(q);
      if (k == 0 && trial % 4 == 1) {
        // A neighbour ending and starting on one sub-column: the spans join.
        Rect n = q;
        n.left = std::floor(q.right) + 0.9;
        n.right = n.left + 7.3;
        rects.push_back(n);
      }
    }
    const int32_t subRows = 10 * rows + 20;
    CoverageRaster raster;
    ASSERT_TRUE(raster.Begin(subRows));
    for (const Rect& q : rects) AddRect(raster, q);
    raster.Finish();
    SubCellGrid grid(10 * width + 800, subRows);
    grid.Fill(rects);
    ExpectGridCounts(raster, grid, width, rows);
  }
}

// Closed polygons with vertices off whole sub-rows: each edge crosses the
// sub-rows strictly between its ends, x stepped by its slope from the first.
void AddPolygon(CoverageRaster& raster, const std::vector<std::pair<double, double>>& points,
                SubCellGrid::RowCrossings& crossings) {
  raster.StartContour();
  for (size_t k = 0; k < points.size(); ++k) {
    const auto [x0, y0] = points[k];
    const auto [x1, y1] = points[(k + 1) % points.size()];
    raster.AddEdge(x0, y0, x1, y1);
    const double dy = y1 - y0, dx = x1 - x0;
    const int dir = dy > 0 ? 1 : -1;
    const double h = dy > 0 ? std::floor(y0) + 1 : std::floor(y0), last = dy > 0 ? std::floor(y1) : std::ceil(y1);
    double x = x0 + dx * (h - y0) / dy;
    const double slope = dy > 0 ? dx / dy : dx / -dy;
    for (double r = h; dir > 0 ? r <= last : r >= last; r += dir, x += slope)
      crossings[static_cast<size_t>(r)].push_back({x, dir});
  }
}

TEST(CoverageRaster, CrossingAndOverlappingPolygonsEqualTheSubCellGrid) {
  // Self-crossing stars and overlapping polygons of either turn: edges change
  // places from one sub-row to the next, windings reach 2 and more, spans
  // join across neighbours.
  std::mt19937 random(77);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 80; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t width = 2 + trial % 19, rows = 2 + trial % 13, subRows = 10 * rows + 20;
    CoverageRaster raster;
    ASSERT_TRUE(raster.Begin(subRows));
    SubCellGrid::RowCrossings crossings(subRows);
    const int polygons = 1 + trial % 4;
    for (int k = 0; k < polygons; ++k) {
      std::vector<std::pair<double, double>> points(3 + random() % 7);
      for (auto& [x, y] : points) {
        x = -30 + unit(random) * (10.0 * width + 60);
        if (trial % 5 == 0) x = std::floor(x) + 0.5;  // vertical runs and shared sub-columns
        y = std::floor(0.5 + unit(random) * (10.0 * rows + 15)) + 0.2 + 0.6 * unit(random);
      }
      AddPolygon(raster, points, crossings);
    }
    raster.Finish();
    SubCellGrid grid(10 * width + 800, subRows);
    grid.Fill(crossings);
    ExpectGridCounts(raster, grid, width, rows);
  }
}

TEST(CoverageRaster, AnOutlineMakesTheCrossingsOfItsEdgesOneByOne) {
  // Curved contours in many short edges (the chains they carry on), with
  // whole-number vertices, turning points, horizontal steps, points on and
  // beyond the first and last sub-row, offsets and a crossing table that
  // grows part way: the outline walk against AddEdge edge by edge.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Case {
    const char* name;
    int32_t width, rows;
    int contours, points;
    double radius;       // in sub-units
    bool whole, beyond;  // whole-number ys; points past the table
  };
  const std::vector<Case> cases = {
      {"short edges", 12, 12, 2, 200, 50, false, false},
      {"whole-number vertices", 9, 9, 3, 60, 35, true, false},
      {"beyond the table", 8, 6, 2, 90, 45, false, true},
      {"a tall outline past the first table", 5, 400, 1, 3000, 1990, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t subRows = 10 * c.rows + 10;
    const double offsetX = 3.25, offsetY = -1.5;
    std::vector<OutlinePoint> points;
    for (int k = 0; k < c.contours; ++k) {
      const double cx = 10.0 * c.width / 2 + (k - 1) * 7.3, cy = 10.0 * c.rows / 2 + (k - 1) * 5.1;
      const double r = c.radius * (1 - 0.2 * k);
      for (int j = 0; j <= c.points; ++j) {
        const double a = 2 * M_PI * j / c.points * (k % 2 ? -1 : 1);
        const double wobble = 1 + 0.15 * std::sin(7 * a) + 0.02 * unit(random);
        double x = cx + r * wobble * std::cos(a), y = cy + r * wobble * std::sin(a) * (c.beyond ? 1.6 : 1);
        if (c.whole) y = std::round(y);
        if (j % 17 == 5) y = points.back().y;  // a horizontal step
        points.push_back({x + offsetX, y + offsetY, j == 0});
      }
    }
    CoverageRaster walked, edges;
    ASSERT_TRUE(walked.Begin(subRows));
    ASSERT_TRUE(edges.Begin(subRows));
    walked.AddOutline(points.data(), points.size(), offsetX, offsetY);
    for (size_t i = 0; i < points.size(); ++i) {
      if (points[i].start) {
        edges.StartContour();
      } else if (i > 0) {
        edges.AddEdge(points[i - 1].x - offsetX, points[i - 1].y - offsetY, points[i].x - offsetX,
                      points[i].y - offsetY);
      }
    }
    walked.Finish();
    edges.Finish();
    int32_t total = 0, wrong = 0;
    for (int32_t r = -1; r <= subRows; ++r) {
      total += walked.CrossingCount(r);
      wrong += walked.CrossingCount(r) != edges.CrossingCount(r);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(total, c.radius);
    for (RasterWindow window : {RasterWindow::kOwn10, RasterWindow::kOverlap18})
      EXPECT_EQ(Counts(walked, c.width, c.rows, window, 1), Counts(edges, c.width, c.rows, window, 1));
  }
}

TEST(CoverageRaster, ASpanLeftOpenIsNotDrawn) {
  // A contour starting at a whole sub-row halfway down its left side crosses
  // that row twice there: the row's winding never returns to 0.
  CoverageRaster raster;
  ASSERT_TRUE(raster.Begin(40));
  raster.StartContour();
  const double x[5] = {2.5, 2.5, 27.5, 27.5, 2.5}, y[5] = {20, 35.5, 35.5, 4.5, 4.5};
  for (int k = 0; k < 4; ++k) raster.AddEdge(x[k], y[k], x[k + 1], y[k + 1]);
  raster.AddEdge(2.5, 4.5, 2.5, 20);
  raster.Finish();
  EXPECT_EQ(raster.CrossingCount(20), 3);
  const std::vector<int32_t> got = Counts(raster, 3, 4, RasterWindow::kOwn10, 1);
  // Row 2 holds sub-rows 20 .. 29: 9 of them cross pixel 1 whole.
  EXPECT_EQ(got[2 * 3 + 1], 90);
  EXPECT_EQ(got[1 * 3 + 1], 100);
}

TEST(CoverageAccumulate, Sse2RowEqualsItsScalarTwin) {
  std::mt19937 random(7);
  std::vector<uint8_t> value(325);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 37 + 11);
  // Trials from 200 on are sparse: long runs of empty cells, wider rows.
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const bool sparse = trial >= 200;
    const int32_t width = sparse ? 1 + trial % 97 : 1 + trial % 41, step = trial % 3 == 0 ? 4 : trial % 3 == 1 ? 1 : 3;
    const bool keep = trial % 2 == 1;
    // Balanced covers (running sums within 0 .. 18), areas within the window,
    // runs of empty cells between them.
    std::vector<int32_t> cover(width, 0), area(width, 0), keepCover(width, 0), keepArea(width, 0);
    const int32_t lo = static_cast<int32_t>(random() % width);
    int32_t sum = 0;
    for (int32_t c = lo; c < width; ++c) {
      if (sparse ? random() % 16 != 0 : random() % 3 == 0) continue;
      const int32_t d = static_cast<int32_t>(random() % 5) - 2;
      const int32_t next = std::clamp(sum + d, 0, 18);
      cover[c] = next - sum;
      sum = next;
      area[c] = static_cast<int32_t>(random() % 60) - 30;
      if (keep) keepArea[c] = static_cast<int32_t>(random() % 9) - 4;
    }
    std::vector<int32_t> cover2 = cover, area2 = area;
    CoverageCells a{cover.data(), area.data()}, b{cover2.data(), area2.data()};
    if (keep) a.keepCover = b.keepCover = keepCover.data(), a.keepArea = b.keepArea = keepArea.data();
    std::vector<uint8_t> rowA(size_t(width) * step, 0x5A), rowB(rowA);
    Coverage_AccumulateRow(a, lo, width - 1, 18, 324, value.data(), rowA.data(), step);
    Coverage_AccumulateRowScalar(b, lo, width - 1, 18, 324, value.data(), rowB.data(), step);
    EXPECT_EQ(rowA, rowB);
    EXPECT_EQ(std::count(cover.begin(), cover.end(), 0), width);  // what was read is cleared
    EXPECT_EQ(std::count(area.begin(), area.end(), 0), width);
  }
}

// One run's terms through the kernel and its scalar twin into cells laid as
// the raster lays them (one cell before the row, two beyond it).
template <bool kWide, CoverageRole kRole>
void ExpectRunEqualsTwin(const std::vector<int32_t>& col, const std::vector<int32_t>& end, int32_t rows,
                         int32_t width) {
  const int32_t right = 10 * width;
  std::vector<int32_t> coverA(size_t(width) + 4, 0), areaA(coverA), coverB(coverA), areaB(coverA);
  const int32_t a =
      Coverage_AddRun<kWide, kRole>(col.data(), end.data(), rows, coverA.data() + 1, areaA.data() + 1, right);
  const int32_t b =
      Coverage_AddRunScalar<kWide, kRole>(col.data(), end.data(), rows, coverB.data() + 1, areaB.data() + 1, right);
  EXPECT_EQ(a, b);
  EXPECT_EQ(coverA, coverB);
  EXPECT_EQ(areaA, areaB);
}

template <bool kWide>
void ExpectRolesEqualTwin(const std::vector<int32_t>& col, const std::vector<int32_t>& end, int32_t rows,
                          int32_t width) {
  ExpectRunEqualsTwin<kWide, CoverageRole::kOpens>(col, end, rows, width);
  ExpectRunEqualsTwin<kWide, CoverageRole::kOpensAfter>(col, end, rows, width);
  ExpectRunEqualsTwin<kWide, CoverageRole::kCloses>(col, end, rows, width);
}

TEST(CoverageRun, Sse2RunEqualsItsScalarTwin) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t width = 1 + static_cast<int32_t>(random() % 60), rows = 1 + trial % kCoverageRunRows;
    // Sub-columns before, on and past the row, on the pixel edges and beside
    // them, and on the chain before's sub-column.
    std::vector<int32_t> col(kCoverageRunRows), end(kCoverageRunRows);
    for (int32_t k = 0; k < kCoverageRunRows; ++k) {
      const int32_t kind = static_cast<int32_t>(random() % 4);
      col[k] = kind == 0   ? static_cast<int32_t>(random() % 50) - 40
               : kind == 1 ? 10 * width - 20 + static_cast<int32_t>(random() % 40)
               : kind == 2 ? 10 * static_cast<int32_t>(random() % (width + 1)) + static_cast<int32_t>(random() % 3) - 1
                           : static_cast<int32_t>(random() % (10 * width));
      end[k] = random() % 2 ? col[k] : col[k] - 1 - static_cast<int32_t>(random() % 5);
    }
    ExpectRolesEqualTwin<false>(col, end, rows, width);
    ExpectRolesEqualTwin<true>(col, end, rows, width);
  }
}

TEST(CoverageRun, CellsOfEverySubColumnOfTheWidestRowEqualTheTwin) {
  // The kernel's cell of a sub-column comes from a single-precision product:
  // every sub-column a row can hold, past both ends, against the division.
  const int32_t width = kRasterMaxPixels, right = 10 * width;
  std::vector<int32_t> col(kCoverageRunRows), cover(size_t(width) + 4, 0), area(cover), twinCover(cover),
      twinArea(cover);
  for (int32_t p = -30; p < right + 30; p += kCoverageRunRows) {
    for (int32_t k = 0; k < kCoverageRunRows; ++k) col[k] = p + k;
    const int32_t first = Coverage_AddRun<true, CoverageRole::kOpens>(col.data(), nullptr, kCoverageRunRows,
                                                                      cover.data() + 1, area.data() + 1, right);
    const int32_t twin = Coverage_AddRunScalar<true, CoverageRole::kOpens>(
        col.data(), nullptr, kCoverageRunRows, twinCover.data() + 1, twinArea.data() + 1, right);
    ASSERT_EQ(first, twin) << p;
    // The cells the run can reach, compared and cleared.
    const size_t lo = size_t(std::max(first - 1, -1) + 1), hi = std::min(size_t(first) + 5, cover.size());
    for (size_t c = lo; c < hi; ++c) {
      ASSERT_EQ(cover[c], twinCover[c]) << p;
      ASSERT_EQ(area[c], twinArea[c]) << p;
      cover[c] = area[c] = twinCover[c] = twinArea[c] = 0;
    }
  }
  EXPECT_EQ(std::count(cover.begin(), cover.end(), 0), int64_t(cover.size()));
  EXPECT_EQ(std::count(area.begin(), area.end(), 0), int64_t(area.size()));
}

TEST(CoverageColumns, Sse2RunEqualsItsScalarTwinAndTheClampedFloor) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Whole numbers and their neighbours either side, both signs, the clamp.
  const std::vector<double> values = {0.0, -0.0, 3.0, std::nextafter(3.0, 0.0), std::nextafter(3.0, 9.0), -3.0,
                                      std::nextafter(-3.0, 0.0), std::nextafter(-3.0, -9.0), 0.5, -0.5, 123456.75,
                                      -7.25, 2e9, -2e9, 1e9, -1e9, inf, -inf, nan, 1e300, -4.9e-324};
  auto expected = [](double x) {
    if (std::isnan(x)) return int32_t{-1000000000};
    return static_cast<int32_t>(std::floor(std::clamp(x, -1e9, 1e9)));
  };
  for (int32_t step : {1, -1}) {
    for (int32_t count = 0; count <= 11; ++count) {
      SCOPED_TRACE(testing::Message() << "step " << step << " count " << count);
      // A run read backwards starts at its last element.
      std::vector<double> x(size_t(count) + 1);
      for (int32_t k = 0; k < count; ++k) x[size_t(step > 0 ? k : count - k)] = values[size_t(k * 5 + count) % values.size()];
      const double* at = step > 0 ? x.data() : x.data() + count;
      std::vector<int32_t> a(size_t(count) + 1, 77), b(a);
      Coverage_Columns(at, step, count, a.data());
      Coverage_ColumnsScalar(at, step, count, b.data());
      EXPECT_EQ(a, b);
      for (int32_t k = 0; k < count; ++k) EXPECT_EQ(a[size_t(k)], expected(at[k * step])) << at[k * step];
      EXPECT_EQ(a[size_t(count)], 77);  // nothing past the run
    }
  }
}

TEST(CoverageColumns, OrderCheckSeesEachColumnOfTheRunAndNoneBeyond) {
  struct Case {
    const char* name;
    int32_t stride, n, rows;
    int32_t chain, column;  // where the order breaks (chain −1: nowhere)
    bool ordered;
  };
  const std::vector<Case> cases = {
      {"in order", 16, 6, 10, -1, 0, true},
      {"one chain", 16, 1, 16, -1, 0, true},
      {"broken on the first column", 16, 4, 10, 2, 0, false},
      {"broken on the last column", 16, 4, 10, 3, 9, false},
      {"broken in a full last vector", 16, 3, 16, 1, 15, false},
      {"broken on a single column", 16, 5, 1, 4, 0, false},
      {"broken past the run only", 16, 4, 10, 2, 10, true},
      {"broken past the run in the same vector", 16, 4, 9, 2, 10, true},
      {"a short stride", 5, 4, 5, 3, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> columns(size_t(c.stride) * c.n);
    for (int32_t i = 0; i < c.n; ++i)
      for (int32_t k = 0; k < c.stride; ++k) columns[size_t(i) * c.stride + k] = 10 * i + k % 3 - 40;
    // Equal columns keep the order; one to the left of the run before breaks it.
    if (c.n > 1) columns[c.stride + 2] = columns[2];
    if (c.chain > 0) columns[size_t(c.chain) * c.stride + c.column] = columns[size_t(c.chain - 1) * c.stride + c.column] - 1;
    EXPECT_EQ(Coverage_ColumnsOrdered(columns.data(), c.stride, c.n, c.rows), c.ordered);
    EXPECT_EQ(Coverage_ColumnsOrderedScalar(columns.data(), c.stride, c.n, c.rows), c.ordered);
  }
}

}  // namespace
