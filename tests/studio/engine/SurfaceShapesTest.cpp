// The deformed grid shapes and the tile and blind geometries, printed by
// plvtool (engine surface --shape, engine geometry) and checked against the
// shape and geometry tables computed here in double precision; the closed
// seam's normals; a rendered cylinder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "studio/engine/SurfaceGeometry.h"
#include "studio/engine/SurfaceShapes.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = std::numbers::pi;

// The tool's output as parsed: one list of numbers for each "v" line and one list of vertex
// indices for each "t" line, in printed order.
struct Printed {
  std::vector<std::vector<double>> v;
  std::vector<std::vector<int>> t;
};

// Runs plvtool and compares what it prints with values worked out here. The base class supplies
// the temporary folder, so its SetUp must run first, and a missing tool skips the test instead of
// failing it.
class SurfaceShapesTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
  }
  // Sends the tool's output to a file and parses it line by line, ignoring lines of other kinds.
  // Without a status pointer a nonzero exit is a failure and shows the error text; with one, the
  // caller judges the exit code. The output file is reused by the next call, so the result is
  // returned as a copy.
  Printed Tool(const std::vector<std::string>& words, int* status = nullptr) {
    std::vector<std::string> args = {tool_.string()};
    args.insert(args.end(), words.begin(), words.end());
    fs::path out = dir_ / "out.txt";
    int s = enginetest::Run(args, out.string());
    if (status) *status = s;
    else EXPECT_EQ(0, s) << enginetest::ReadText(out.string() + ".err");
    Printed p;
    std::istringstream in(enginetest::ReadText(out));
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string kind;
      w >> kind;
      if (kind == "v") {
        std::vector<double> f;
        for (double x; w >> x;) f.push_back(x);
        p.v.push_back(f);
      } else if (kind == "t") {
        std::vector<int> f;
        for (int x; w >> x;) f.push_back(x);
        p.t.push_back(f);
      }
    }
    return p;
  }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

struct P3 {
  double x, y, z;
};

// The shape table with the crop of picture 640 x 480 clipped 32, 24, 16, 8.
P3 Reference(int shape, double s, double a, double f) {
  const double gx = 640.0 / (640 - 16 - 32), ox = -32 * gx / 640, gy = 480.0 / (480 - 8 - 24), oy = 24 * gy / 480;
  const double X = ox + gx * s - 0.5, Y = oy + 0.5 - gy * a, g = 1 - f, k43 = 4.0 / 3;
  switch (shape) {
    case 1: return {k43 * X, Y, f * std::sin(6 * s) * std::cos(6 * a) / 16};
    // A cylinder about the vertical axis. D ripples the radius of 0.25 between 0.975 and 1.025 of
    // its size down the height.
    case 2: {
      double n = gy * a, D = (std::cos(20 * n) + 40) / 40, c = kPi * (gx * s + 0.5);
      return {f * 0.25 * D * std::sin(2 * c) + g * k43 * X, Y, -f * 0.25 * D * std::cos(2 * c)};
    }
    // A sphere of radius 0.5: M is the radius of the circle at this height. The max keeps a
    // rounding error at the poles, where the difference is 0, from reaching the square root as a
    // negative number.
    case 3: {
      double M = std::sqrt(std::max(0.0, 0.25 - (a - 0.5) * (a - 0.5))), d = gx * s - 0.5, e = kPi * (d - 0.25);
      return {f * M * std::cos(2 * e) + g * k43 * X, Y, f * M * std::sin(2 * e)};
    }
    // A ring: F, the distance from the axis, swings between 0.1 and 0.5 around 0.3, while the
    // height follows the matching sine with radius 0.2.
    case 4: {
      double n = gy * a, F = 0.2 * std::cos(2 * kPi * n) + 0.3, e4 = kPi * gx * (s - 0.25);
      return {g * k43 * X - f * F * std::cos(2 * e4), f * 0.2 * std::sin(2 * kPi * n) + g * Y, -f * F * std::sin(2 * e4)};
    }
    // Columns left of p = 1 - f stay flat and the rest curl. At s = p, q is 0, so the sine
    // vanishes and k equals 1 / (4 pi), which makes z 0 and joins the two parts without a gap.
    case 5: {
      double p = g;
      if (s < p) return {k43 * X, Y, 0};
      double q = s - p, k = (1 / (4 * kPi)) / (2 * q + 1);
      return {k43 * (ox + gx * (p + std::sin(4 * kPi * q) * k) - 0.5), Y, k43 * (k * std::sin(4 * kPi * q + kPi / 2) - 1 / (4 * kPi))};
    }
    case 6: return {k43 * X, Y, std::sin(8 * s) / 16};
    case 7: return {k43 * (ox + gx * (s - 0.5) - 0.5), Y, std::sin(8 * (s - 0.5)) / 16};
    case 9: return {f * k43 * (std::sin(16 * a) / 32 + 1.1 * X) + g * k43 * X, f * 1.1 * Y + g * Y, 0};
    default: return {k43 * X, Y, 0};
  }
}

// Cells farthest along +z first: bucket 1024 - trunc(250 * sum z); within a
// bucket the cell met last first.
std::vector<std::vector<int>> ReferenceOrder(const std::vector<P3>& p, int C, int R) {
  std::map<int, std::vector<int>> buckets;
  for (int cj = 0; cj < R - 1; ++cj)
    for (int ci = 0; ci < C - 1; ++ci) {
      int k = cj * C + ci;
      double z = p[static_cast<size_t>(k)].z + p[static_cast<size_t>(k + 1)].z + p[static_cast<size_t>(k + C)].z +
                 p[static_cast<size_t>(k + C + 1)].z;
      int b = std::clamp(1024 - static_cast<int>(std::trunc(250 * z)), 0, 2047);
      buckets[b].insert(buckets[b].begin(), k);
    }
  std::vector<std::vector<int>> t;
  for (auto& [b, cells] : buckets)
    for (int k : cells) {
      t.push_back({k, k + 1, k + C});
      t.push_back({k + 1, k + C + 1, k + C});
    }
  return t;
}

// Shape 8 is left out of the list because it has no generator. The crop given to the tool is the
// one built into the reference, so the two must be changed together.
TEST_F(SurfaceShapesTest, GeneratedShapesFollowTheTableAndDrawFarthestFirst) {
  const int C = 9, R = 5;
  for (int shape : {1, 2, 3, 4, 5, 6, 7, 9})
    for (double f : {0.0, 0.35, 1.0}) {
      SCOPED_TRACE(std::string("shape ") + std::to_string(shape) + std::string(" f ") + std::to_string(f));
      std::ostringstream ft;
      ft << f;
      Printed p = Tool({"engine", "surface", std::to_string(C), std::to_string(R), "--picture", "640", "480", "--clip",
                        "32", "24", "16", "8", "--shape", std::to_string(shape), "--fxtime", ft.str()});
      ASSERT_EQ(static_cast<size_t>(C * R), p.v.size());
      std::vector<P3> ref;
      for (int j = 0; j < R; ++j)
        for (int i = 0; i < C; ++i) {
          P3 e = Reference(shape, static_cast<double>(i) / (C - 1), static_cast<double>(j) / (R - 1), f);
          ref.push_back(e);
          // A surface vertex line holds five numbers, of which the last three are the position
          // compared here.
          const auto& got = p.v[static_cast<size_t>(j * C + i)];
          ASSERT_EQ(5u, got.size());
          EXPECT_NEAR(e.x, got[2], 1e-4) << i << "," << j;
          EXPECT_NEAR(e.y, got[3], 1e-4) << i << "," << j;
          EXPECT_NEAR(e.z, got[4], 1e-4) << i << "," << j;
        }
      EXPECT_EQ(ReferenceOrder(ref, C, R), p.t);
    }
}

TEST_F(SurfaceShapesTest, ClosedSeamAndRefreshFlags) {
  const uint32_t C = 7, R = 4;
  std::vector<float> pos(C * R * 3), n(C * R * 3);
  GridCrop crop;
  for (int shape : {0, 1, 2, 3, 4, 5, 6, 7, 9}) {
    GridShapeResult r = GenerateGridShape(shape, pos.data(), C, R, crop, 1);
    EXPECT_TRUE(r.generated);
    // Shapes 2 to 4 wrap around, so their first and last columns meet and the normals have to be
    // joined there. Every listed shape except the flat one must also ask to be generated again
    // each frame.
    EXPECT_EQ(shape >= 2 && shape <= 4, r.closed) << shape;
    EXPECT_EQ(shape != 0, r.perFrame) << shape;
  }
  for (int shape : {8, 10, 13, 256, 512, -1}) {
    std::vector<float> before = pos;
    EXPECT_FALSE(GenerateGridShape(shape, pos.data(), C, R, crop, 1).generated);
    EXPECT_EQ(before, pos);  // no generator: the positions stay
  }
  GenerateGridShape(2, pos.data(), C, R, crop, 1);
  ComputeGridNormals(n.data(), pos.data(), C, R, true);
  // Points at the position in column i of row j. The pointer stays valid because the vector isn't
  // resized after this.
  auto P = [&](uint32_t i, uint32_t j) { return &pos[(j * C + i) * 3]; };
  for (uint32_t j = 1; j + 1 < R; ++j) {
    // Column 0's left neighbour is column C - 2.
    const float *l = P(C - 2, j), *r = P(1, j), *u = P(0, j - 1), *d = P(0, j + 1);
    // The reference normal is the cross product of (right - left) and (down - up), not scaled to
    // unit length, so it can be compared component by component.
    double ax = r[0] - l[0], ay = r[1] - l[1], az = r[2] - l[2], bx = d[0] - u[0], by = d[1] - u[1], bz = d[2] - u[2];
    const float* n0 = &n[j * C * 3];
    EXPECT_NEAR(ay * bz - az * by, n0[0], 1e-5);
    EXPECT_NEAR(az * bx - ax * bz, n0[1], 1e-5);
    EXPECT_NEAR(ax * by - ay * bx, n0[2], 1e-5);
    // The last column repeats the first column's points, so it must carry exactly the same normal;
    // a difference would show as a line down the seam.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(n0[k], n[((j + 1) * C - 1) * 3 + static_cast<uint32_t>(k)]);
  }
  // The first and last rows keep their own ends.
  std::vector<float> open(n.size());
  // Repeats the calculation without the closed flag. The first vertex of the top row must come out
  // the same, so the seam is not joined there.
  ComputeGridNormals(open.data(), pos.data(), C, R, false);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(open[static_cast<size_t>(k)], n[static_cast<size_t>(k)]);
}

// Rotation of a quaternion applied to a row vector (Direct3D convention).
P3 Rotate(const double q[4], P3 v) {
  double x = q[0], y = q[1], z = q[2], w = q[3];
  double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                    {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                    {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
  return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
          v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

// Compares the printed quads with the expected ones: four vertices each, holding position then
// texture coordinates, and two triangles that share the diagonal between corners 1 and 3. A wrong
// count returns from here before an index could run past the printed lists.
void ExpectQuads(const Printed& p, const std::vector<P3>& xyz, const std::vector<std::pair<double, double>>& uv) {
  ASSERT_EQ(xyz.size(), p.v.size());
  for (size_t k = 0; k < xyz.size(); ++k) {
    EXPECT_NEAR(xyz[k].x, p.v[k][0], 1e-4) << k;
    EXPECT_NEAR(xyz[k].y, p.v[k][1], 1e-4) << k;
    EXPECT_NEAR(xyz[k].z, p.v[k][2], 1e-4) << k;
    EXPECT_NEAR(uv[k].first, p.v[k][3], 1e-6) << k;
    EXPECT_NEAR(uv[k].second, p.v[k][4], 1e-6) << k;
  }
  ASSERT_EQ(xyz.size() / 2, p.t.size());
  for (size_t q = 0; q < xyz.size() / 4; ++q) {
    int c = static_cast<int>(4 * q);
    EXPECT_EQ((std::vector<int>{c + 3, c, c + 1}), p.t[2 * q]);
    EXPECT_EQ((std::vector<int>{c + 1, c + 2, c + 3}), p.t[2 * q + 1]);
  }
}

// Turns each tile about its own middle and then moves it into place, with corners clockwise from
// the top left. For 3 x 2 tiles, w is 4/9 and h is 1/2, so the first centre is (-4/9, 1/4).
// Turning after the move would swing the tiles around the picture's centre instead.
std::vector<P3> Tiles(int cx, int cy, const double q[4]) {
  std::vector<P3> out;
  double w = 4.0 / 3 / cx, h = 1.0 / cy;
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i)
      for (P3 c : {P3{0, 0, 0}, P3{w, 0, 0}, P3{w, -h, 0}, P3{0, -h, 0}}) {
        P3 r = Rotate(q, {c.x - w / 2, c.y + h / 2, 0});
        out.push_back({r.x + w * i + w / 2 - 2.0 / 3, r.y + 0.5 - (h * j + h / 2), r.z});
      }
  return out;
}

// Lists the corners in the same order as Tiles. The coordinates don't depend on the orientation,
// so the picture turns along with its tile.
std::vector<std::pair<double, double>> TileUv(int cx, int cy) {
  std::vector<std::pair<double, double>> uv;
  for (int j = 1; j <= cy; ++j)
    for (int i = 1; i <= cx; ++i) {
      double ul = (i - 1.0) / cx, ur = static_cast<double>(i) / cx, vt = (j - 1.0) / cy, vb = static_cast<double>(j) / cy;
      uv.insert(uv.end(), {{ul, vt}, {ur, vt}, {ur, vb}, {ul, vb}});
    }
  return uv;
}

TEST_F(SurfaceShapesTest, GridTilesTurnAboutTheirOwnCentres) {
  const double halfTurn[4] = {1, 0, 0, 0};
  // No orientation is given here, so this also fixes the default: a half turn about the x axis.
  ExpectQuads(Tool({"engine", "geometry", "GridGeometry", "CountX=3", "CountY=2"}), Tiles(3, 2, halfTurn), TileUv(3, 2));
  double n = std::sqrt(0.2 * 0.2 + 0.3 * 0.3 + 0.1 * 0.1 + 0.9 * 0.9);
  const double q[4] = {0.2 / n, 0.3 / n, 0.1 / n, 0.9 / n};
  std::ostringstream o;
  o.precision(9);
  o << "Orientation=" << q[0] << "," << q[1] << "," << q[2] << "," << q[3];
  // The time is passed on purpose although the expected tiles take none: it must not move them.
  ExpectQuads(Tool({"engine", "geometry", "GridGeometry", "CountX=4", "CountY=3", o.str(), "FxTime=0.7"}),
              Tiles(4, 3, q), TileUv(4, 3));
  // No tiles, or more vertices than 16-bit indices reach: nothing.
  for (auto counts : {std::vector<std::string>{"CountX=0", "CountY=5"}, {"CountX=-3", "CountY=2"},
                      {"CountX=129", "CountY=128"}}) {
    counts.insert(counts.begin(), {"engine", "geometry", "GridGeometry"});
    Printed p = Tool(counts);
    EXPECT_TRUE(p.v.empty() && p.t.empty()) << counts[3];
  }
  // The largest grid that fits: 128 * 128 * 4 = 65,536 vertices, so the highest index is 65,535.
  // One more column above gives 66,048 and draws nothing.
  EXPECT_EQ(8192u * 4, Tool({"engine", "geometry", "GridGeometry", "CountX=128", "CountY=128"}).v.size() / 2);
}

// One set of blind properties with the geometry expected from it. Args passes the values to the
// tool, while Positions and Uv compute the result independently, so a case is written once and
// checked from both sides.
struct Blinds {
  int count = 3;
  double a0 = 0, a1 = 0, dir = 1, dx0 = 0, dx1 = 0, dy0 = 0, dy1 = 0, dt = 0, center = 0, t = 0;
  bool vertical = false;
  std::vector<std::string> Args() const {
    std::vector<std::string> a = {"engine", "geometry", "BlindsGeometry"};
    auto add = [&](const char* k, double v) {
      std::ostringstream s;
      s.precision(9);
      s << k << "=" << v;
      a.push_back(s.str());
    };
    add("Count", count);
    add("blindAngle0", a0), add("blindAngle1", a1), add("blindAngleDirection", dir);
    add("blindDeltaX0", dx0), add("blindDeltaX1", dx1), add("blindDeltaY0", dy0), add("blindDeltaY1", dy1);
    add("blindDeltaTime", dt), add("blindCenter", center), add("fxTime", t), add("vertical", vertical ? 1 : 0);
    return a;
  }
  // Staggers the slats. A positive dt starts at the first slat and a negative one at the last.
  // With 3 slats, dt = 1 and t = 0.5 the progress is 1, 0.5, 0; with dt = -1 it is 0, 0.5, 1. A
  // single slat has no neighbour to wait for, and the early 0 avoids dividing by count - 1 = 0.
  double Progress(int e) const {
    double d = count < 2 ? 0 : dt / (count - 1), m;
    if (count == 1) m = t;
    else if (dt < 0) m = t * (1 - dt) + d * (count - e - 1);
    else m = (1 + dt) * t - d * e;
    return std::clamp(m, 0.0, 1.0);
  }
  std::vector<P3> Positions() const {
    std::vector<P3> out;
    for (int e = 0; e < count; ++e) {
      double m = Progress(e), th = (a0 + m * (a1 - a0)) * dir;
      // Angles within 0.001 of 0 or of a whole turn either way count as flat, which puts the slat
      // at exactly z = 0 whatever the turning centre.
      bool flat = std::fabs(th) < 0.001 || std::fabs(th - 2 * kPi) < 0.001 || std::fabs(th + 2 * kPi) < 0.001;
      double lo, hi, along, shift;
      if (!vertical) {
        lo = 0.5 - static_cast<double>(e) / count, hi = 0.5 - (e + 1.0) / count;
        // Even and odd slats slide in opposite directions along their length, and by the full
        // distance at once. The shift across the slats does grow with the progress.
        along = e % 2 == 0 ? dx1 : -dx0, shift = dy0 + m * (dy1 - dy0);
      } else {
        lo = -2.0 / 3 + e * (4.0 / 3) / count, hi = -2.0 / 3 + (e + 1) * (4.0 / 3) / count;
        along = e % 2 == 0 ? dy1 : -dy0, shift = dx0 + m * (dx1 - dx0);
      }
      lo += shift, hi += shift;
      double mid = (lo + hi) / 2;
      // Turns an edge about an axis through the slat's middle at depth center. With mid = 1/3,
      // center = 0.05 and a quarter turn, both edges land at height 1/3 - 0.05 = 0.283, which is
      // why such a slat has no height left.
      auto turn = [&](double v, double* o, double* z) {
        if (flat) {
          *o = v, *z = 0;
          return;
        }
        double dd = v - mid, dz = -center;
        *o = mid + dd * std::cos(th) + dz * std::sin(th);
        *z = center - dd * std::sin(th) + dz * std::cos(th);
      };
      const double across[4] = {lo, lo, hi, hi}, side[4] = {-1, 1, 1, -1};
      for (int k = 0; k < 4; ++k) {
        double o = 0, z = 0;
        if (!vertical) {
          turn(across[k], &o, &z);
          out.push_back({side[k] * 2.0 / 3 + along, o, z});
        } else {
          const double xs[4] = {lo, hi, hi, lo}, ys[4] = {0.5, 0.5, -0.5, -0.5};
          turn(xs[k], &o, &z);
          out.push_back({o, ys[k] + along, z});
        }
      }
    }
    return out;
  }
  // Each slat keeps its own strip of the picture however it moves, with the corners in the same
  // order as the positions.
  std::vector<std::pair<double, double>> Uv() const {
    std::vector<std::pair<double, double>> uv;
    for (int k = 1; k <= count; ++k) {
      double lo = (k - 1.0) / count, hi = static_cast<double>(k) / count;
      if (!vertical) uv.insert(uv.end(), {{0, lo}, {1, lo}, {1, hi}, {0, hi}});
      else uv.insert(uv.end(), {{lo, 0}, {hi, 0}, {hi, 1}, {lo, 1}});
    }
    return uv;
  }
};

TEST_F(SurfaceShapesTest, BlindsTurnOneAfterAnother) {
  Blinds b;
  b.a1 = kPi / 2, b.dt = 1, b.t = 0.5, b.center = 0.05;
  ASSERT_DOUBLE_EQ(1, b.Progress(0));
  ASSERT_DOUBLE_EQ(0.5, b.Progress(1));
  ASSERT_DOUBLE_EQ(0, b.Progress(2));
  Printed p = Tool(b.Args());
  ExpectQuads(p, b.Positions(), b.Uv());
  // The first slat stands edge-on (no height left), the last lies flat.
  EXPECT_NEAR(p.v[0][1], p.v[3][1], 1e-4);
  EXPECT_NEAR(0, p.v[8][2], 1e-7);
  EXPECT_NEAR(-0.5, p.v[11][1], 1e-6);

  Blinds cases[5];
  cases[0].a0 = 0.3, cases[0].a1 = 2.5, cases[0].dt = -1, cases[0].t = 0.4, cases[0].dx0 = 0.1, cases[0].dx1 = 0.2,
  cases[0].dy0 = -0.05, cases[0].dy1 = 0.07, cases[0].count = 4;
  // Starts as a copy of the case before it, so that one must be filled in first. Changes there
  // alter this case too.
  cases[1] = cases[0], cases[1].vertical = true, cases[1].center = -0.1, cases[1].dir = -1;
  cases[2].count = 1, cases[2].a1 = 1, cases[2].t = 0.25;  // one slat: fxTime is the progress
  cases[3].a0 = 2 * kPi, cases[3].a1 = 2 * kPi, cases[3].center = 0.3;  // a whole turn stays flat
  cases[4].count = 5, cases[4].a1 = -1.3, cases[4].dt = 0.5, cases[4].t = 0.8, cases[4].vertical = true;
  for (const Blinds& c : cases) ExpectQuads(Tool(c.Args()), c.Positions(), c.Uv());
  Blinds none;
  // 16,385 slats of four vertices pass the 65,536 that 16-bit indices reach by a single slat.
  none.count = 16385;  // 65,540 vertices
  EXPECT_TRUE(Tool(none.Args()).v.empty());
}

TEST_F(SurfaceShapesTest, GeometriesByNameAndThroughTheGeometryProperty) {
  enginetest::RegisterForTests();
  for (const char* name : {"PlaneGeometry", "GridGeometry", "BlindsGeometry"}) {
    IQBAVS1_SurfaceGeometry* g = CreateGeometryByName(name);
    ASSERT_NE(nullptr, g) << name;
    g->Release();
  }
  // Names are matched with their case, so a lower-case spelling finds nothing and returns null.
  EXPECT_EQ(nullptr, CreateGeometryByName("gridgeometry"));
  enginetest::Ref<IQBPropertySet> set;
  ASSERT_EQ(0, CreatePropertySet(set.out()));
  const char narrow[] = "BlindsGeometry";
  // The size is in bytes and includes the terminating zero: 15 for this narrow name, and 26 for
  // the 13 UTF-16 units of the wide name below.
  ASSERT_EQ(0, set->SetProp(QBATOM_STRING, 0, AtomFromName("Geometry"), narrow, sizeof(narrow)));
  IQBAVS1_SurfaceGeometry* g = CreateGeometryFromProperty(set.get());
  ASSERT_NE(nullptr, g);
  enginetest::Ref<IQBPropertySet> own;
  ASSERT_EQ(0, g->GetPropertySet(own.out()));
  g->Release();
  const char16_t wide[] = u"GridGeometry";
  // Stores the name again under the same atom as a wide string, since the lookup has to accept
  // both string types.
  ASSERT_EQ(0, set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("Geometry"), wide, sizeof(wide)));
  g = CreateGeometryFromProperty(set.get());
  ASSERT_NE(nullptr, g);
  g->Release();
}

TEST_F(SurfaceShapesTest, CylinderSilhouetteAndFrontMatchTheRadius) {
  if (!enginetest::HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  // Picture: blue outer quarters, green middle half.
  fs::path pic = dir_ / "bands.png", out = dir_ / "cyl.png", scene = dir_ / "cyl.txt";
  ASSERT_EQ(0, enginetest::Run({"convert", "-size", "160x240", "xc:blue", "-size", "320x240", "xc:lime", "-size",
                                "160x240", "xc:blue", "+append", "-depth", "8", "-type", "TrueColor", pic.string()}));
  // The stream is a temporary, so it is closed and its text written out at the end of this
  // statement, before the tool opens the scene. The picture is named without a folder because it
  // lies beside the scene file.
  std::ofstream(scene) << "output 640 480\nlayer L\nobject O\nsource P image bands.png\nuse O P\n"
                          "grid O 33 17\nset O shape 2\nset O FXTime 1\n";
  ASSERT_EQ(0, enginetest::Run({tool_.string(), "engine", "render", scene.string(), out.string()}));
  enginetest::Rgb rgb = enginetest::DecodeWithMagick(out, 640, 480);
  ASSERT_EQ(640u, rgb.width);
  // Radius 0.25 at distance 1.2071 from the eye: the silhouette's tangent
  // lies at 0.25 / sqrt(1.2071^2 - 0.25^2) of the half-height 0.41421.
  double half = 0.25 / std::sqrt(1.2071 * 1.2071 - 0.0625) / std::tan(kPi / 8) * 240;
  for (uint32_t y : {120u, 240u, 360u}) {
    auto at = [&](double x) { return rgb.At(static_cast<uint32_t>(x), y); };
    for (double x : {320 - half + 8, 320.0, 320 + half - 8}) {
      const uint8_t* p = at(x);
      EXPECT_LT(p[0] + p[2], 40) << x << "," << y;  // green: the picture's middle is in front
      EXPECT_GT(p[1], 200) << x << "," << y;
    }
    for (double x : {320 - half - 8, 320 + half + 8, 20.0, 620.0}) {
      const uint8_t* p = at(x);
      EXPECT_LT(p[0] + p[1] + p[2], 30) << x << "," << y;  // background outside
    }
  }
}

}  // namespace
