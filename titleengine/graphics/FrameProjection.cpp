/*
 * Builds a chain of 4 × 4 matrices for a card in space and collapses it to the 3 × 3 matrix that
 * the point mapping reads. Both public builders end in Build, which overwrites the one matrix in
 * g_proj, so a mapping reflects whichever build ran last. Proj_Setup stores the pose first, lets
 * Proj_FitToFrame build once or twice from it, then maps the four corners. The matrix helpers take
 * column vectors: translations sit in the last column and the rightmost factor acts first. The
 * state is shared and has no lock.
 */
#include "titleengine/graphics/FrameProjection.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "titleengine/graphics/EngineLog.h"

namespace {

constexpr double kProjDegToRad = 3.1415926 / 180;
constexpr double kFrameWidth = 720, kFrameHeight = 486;

// The matrix starts as the identity, so mapping before the first build returns points unchanged.
// The pose fields are written by Proj_Setup alone; Proj_Build replaces the matrix without touching
// them.
struct ProjState {
  Proj3 g{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double eye = 0;
  double width = 0, height = 0, halfWidth = 0, halfHeight = 0;
  double rotX = 0, rotY = 0, rotZ = 0, locX = 0, locY = 0, locZ = 0;
  double perspective = 100, storedEye = -1000.0;
  int active = 0;
  double shiftX = 0, shiftY = 0;
};
ProjState g_proj;

// Composes, from right to left: centre to the origin, rotate, move, project, centre back. The
// caller must keep size off zero, as it divides here.
void Build(double x, double y, double offsetX, double offsetY, double width, double height, double rx, double ry,
           double rz, double lx, double ly, double lz, double e, double size) {
  g_proj.eye = e;
  const double cx = x + width / 2, cy = y + height / 2;
  // The divisor w at the centre comes out as (1 - lz / e) / size, so size enlarges the picture.
  // With e = -1000, lz = 0 and size = 2, tz is -500 and w is 0.5, which doubles it. Dividing lx
  // and ly by size cancels that enlargement for the move itself.
  const double tx = lx / size, ty = ly / size, tz = e - (e - lz) / size;
  Proj4 r, t, c, s, p, m;
  Proj_Rotation(r, rx, ry, rz);
  Proj_Translate4(t, tx, ty, tz);
  Proj_Translate4(c, -cx, -cy, 0);
  Proj_Scale4(s, 1, 1, 1);
  Proj_Multiply4(m, t, r);
  Proj_Multiply4(m, m, c);
  Proj_Multiply4(m, m, s);
  Proj_Perspective4(p, e);
  Proj3 extracted, t3, s3, g;
  Proj_Extract3(extracted, p, m);
  Proj_Translate3(t3, cx, cy);
  Proj_Scale3(s3, 1, 1);
  Proj_Multiply3(g, t3, extracted);
  Proj_Multiply3(g, s3, g);
  // Multiplied on the left, this shift acts after the perspective divide, in frame units. When
  // both offsets are 0 it is skipped, even if x or y is not 0.
  if (offsetX != 0 || offsetY != 0) {
    Proj3 t4;
    Proj_Translate3(t4, offsetX - x, offsetY - y);
    Proj_Multiply3(g, t4, g);
  }
  std::memcpy(g_proj.g, g, sizeof g);
}

}  // namespace

void Proj_Build(double x, double y, double offsetX, double offsetY, double width, double height, double rx, double ry,
                double rz, double lx, double ly, double lz, double eye, double size) {
  // The eye distance changes sign here: 1000 becomes -1000, so a positive depth gives w above 1
  // and a smaller picture.
  Build(x, y, offsetX, offsetY, width, height, rx, ry, rz, lx, ly, lz, -eye, size == 0 ? 0.005 : size);
}

void Proj_BuildClamped(double x, double y, double offsetX, double offsetY, double width, double height, double rx,
                       double ry, double rz, double lx, double ly, double lz, double size) {
  // Uses the stored eye, already negative, and a different substitute for a zero size than
  // Proj_Build.
  Build(x, y, offsetX, offsetY, width, height, rx, ry, rz, lx, ly, lz, g_proj.storedEye, size == 0 ? 0.05 : size);
}

void Proj_MapPoint(double x, double y, double* ox, double* oy) {
  const Proj3& g = g_proj.g;
  double w = g[2][0] * x + g[2][1] * y + g[2][2];
  // Only an exact zero is replaced, which keeps the division finite for finite input.
  if (w == 0) w = 0.005;
  *ox = (g[0][0] * x + g[0][1] * y + g[0][2]) / w;
  *oy = (g[1][0] * x + g[1][1] * y + g[1][2]) / w;
}

// The matrix product without the divide: z = 1 gives a point's numerators and its w, while z = 0
// leaves the translation column out.
void Proj_TransformVector(double x, double y, double z, double* o0, double* o1, double* o2) {
  const Proj3& g = g_proj.g;
  *o0 = g[0][0] * x + g[0][1] * y + g[0][2] * z;
  *o1 = g[1][0] * x + g[1][1] * y + g[1][2] * z;
  *o2 = g[2][0] * x + g[2][1] * y + g[2][2] * z;
}

// Builds the stored pose unshifted, finds its smallest mapped x and y, and builds again when a
// shift is needed. Proj_Setup must have stored the pose beforehand.
void Proj_FitToFrame(double w, double h) {
  const double ox = (kFrameWidth - w) / 2, oy = (kFrameHeight - h) / 2;
  const double size = g_proj.perspective / 100;
  Proj_BuildClamped(0, 0, 0, 0, w, h, g_proj.rotX, g_proj.rotY, g_proj.rotZ, g_proj.locX, g_proj.locY, g_proj.locZ,
                    size);
  // Start values nine times the frame size; corners that all lie beyond them do not lower the
  // minimum.
  double minX = 6480.0, minY = 4374.0;
  const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  for (const auto& c : corners) {
    double px, py;
    Proj_MapPoint(c[0], c[1], &px, &py);
    minX = std::fmin(minX, px);
    minY = std::fmin(minY, py);
  }
  const double mx = std::trunc(minX), my = std::trunc(minY);
  // Truncation keeps shifts whole. With ox = 10, a leftmost corner at 50 gives -50 and one at -5.7
  // gives 5, but at -30 the sum is not above 0 and the shift is ox, 10.
  const double sx = mx + ox > 0 ? -mx : std::trunc(ox);
  const double sy = my + oy > 0 ? -my : std::trunc(oy);
  g_proj.shiftX = sx;
  g_proj.shiftY = sy;
  // Zero offsets would only rebuild the same matrix.
  if (sx == 0 && sy == 0) return;
  Proj_BuildClamped(0, 0, sx, sy, w, h, g_proj.rotX, g_proj.rotY, g_proj.rotZ, g_proj.locX, g_proj.locY, g_proj.locZ,
                    size);
}

void Proj_Setup(double w, double h, double rx, double ry, double rz, double lx, double ly, double lz, double* x0,
                double* y0, double* x1, double* y1, double* x2, double* y2, double* x3, double* y3) {
  g_proj.active = 1;
  g_proj.width = w;
  g_proj.height = h;
  g_proj.halfWidth = w / 2;
  g_proj.halfHeight = h / 2;
  g_proj.rotX = rx;
  g_proj.rotY = ry;
  g_proj.rotZ = rz;
  g_proj.locX = lx;
  g_proj.locY = ly;
  g_proj.locZ = lz;
  g_proj.storedEye = -1000.0;
  g_proj.perspective = 100;
  // Reads the pose from g_proj, so it has to follow the assignments above; the corners below then
  // use the matrix it leaves.
  Proj_FitToFrame(w, h);
  Proj_MapPoint(0, 0, x0, y0);
  Proj_MapPoint(w, 0, x1, y1);
  // The corners are returned going round the outline, not row by row as Proj_FitToFrame visits
  // them.
  Proj_MapPoint(w, h, x2, y2);
  Proj_MapPoint(0, h, x3, y3);
}

// Compares the stored pose with its resting values, not the matrix, so a direct Proj_Build does
// not change the answer.
int Proj_IsActive() {
  if (!g_proj.active) return 0;
  return g_proj.rotX != 0 || g_proj.rotY != 0 || g_proj.rotZ != 0 || g_proj.perspective != 100 ||
                 g_proj.storedEye != -1000.0 || g_proj.locX != 0 || g_proj.locY != 0 || g_proj.locZ != 0
             ? 1
             : 0;
}

void Proj_GetMatrix(Proj3 out) { std::memcpy(out, g_proj.g, sizeof(Proj3)); }

void Proj_Identity4(Proj4 m) {
  Proj_Zero4(m);
  for (int i = 0; i < 4; ++i) m[i][i] = 1;
}
void Proj_Identity3(Proj3 m) {
  Proj_Zero3(m);
  for (int i = 0; i < 3; ++i) m[i][i] = 1;
}
// An array parameter is really a pointer, so the size must come from the type and not from m.
void Proj_Zero4(Proj4 m) { std::memset(m, 0, sizeof(Proj4)); }
void Proj_Zero3(Proj3 m) { std::memset(m, 0, sizeof(Proj3)); }

void Proj_Scale4(Proj4 m, double x, double y, double z) {
  Proj_Identity4(m);
  m[0][0] = x;
  m[1][1] = y;
  m[2][2] = z;
}
void Proj_Scale3(Proj3 m, double x, double y) {
  Proj_Identity3(m);
  m[0][0] = x;
  m[1][1] = y;
}
void Proj_Translate4(Proj4 m, double x, double y, double z) {
  Proj_Identity4(m);
  m[0][3] = x;
  m[1][3] = y;
  m[2][3] = z;
}
void Proj_Translate3(Proj3 m, double x, double y) {
  Proj_Identity3(m);
  m[0][2] = x;
  m[1][2] = y;
}

void Proj_RotateX4(Proj4 m, double degrees) {
  const double c = std::cos(degrees * kProjDegToRad), s = std::sin(degrees * kProjDegToRad);
  Proj_Identity4(m);
  m[1][1] = c;
  m[1][2] = -s;
  m[2][1] = s;
  m[2][2] = c;
}
// The sines have the opposite signs to Proj_AxisAngle4 about (0, 1, 0): 90 degrees turns +x to +z
// here and to -z there.
void Proj_RotateY4(Proj4 m, double degrees) {
  const double c = std::cos(degrees * kProjDegToRad), s = std::sin(degrees * kProjDegToRad);
  Proj_Identity4(m);
  m[0][0] = c;
  m[0][2] = -s;
  m[2][0] = s;
  m[2][2] = c;
}
void Proj_RotateZ4(Proj4 m, double degrees) {
  const double c = std::cos(degrees * kProjDegToRad), s = std::sin(degrees * kProjDegToRad);
  Proj_Identity4(m);
  m[0][0] = c;
  m[0][1] = -s;
  m[1][0] = s;
  m[1][1] = c;
}

// The axis must have unit length, as it is not normalised here. (0, 0, 1) gives the same matrix as
// Proj_RotateZ4.
void Proj_AxisAngle4(Proj4 m, double x, double y, double z, double degrees) {
  const double c = std::cos(degrees * kProjDegToRad), s = std::sin(degrees * kProjDegToRad), t = 1 - c;
  Proj_Identity4(m);
  m[0][0] = x * x + (1 - x * x) * c;
  m[0][1] = x * y * t - z * s;
  m[0][2] = x * z * t + y * s;
  m[1][0] = x * y * t + z * s;
  m[1][1] = y * y + (1 - y * y) * c;
  m[1][2] = y * z * t - x * s;
  m[2][0] = x * z * t - y * s;
  m[2][1] = y * z * t + x * s;
  m[2][2] = z * z + (1 - z * z) * c;
}

// The bottom-right element stays 0; Proj_Extract3 supplies the 1. A zero e leaves the whole last
// row 0, which means no perspective.
void Proj_Perspective4(Proj4 m, double e) {
  Proj_Zero4(m);
  m[0][0] = 1;
  m[1][1] = 1;
  if (e != 0) m[3][2] = -1 / e;
}

// The product z × y × x turns about x first, then y, then z.
void Proj_Rotation(Proj4 m, double rx, double ry, double rz) {
  Proj4 x, y, z;
  Proj_RotateX4(x, rx);
  Proj_RotateY4(y, ry);
  Proj_RotateZ4(z, rz);
  Proj_Multiply4(m, z, y);
  Proj_Multiply4(m, m, x);
}

void Proj_Multiply4(Proj4 out, const Proj4 a, const Proj4 b) {
  // Summed apart because out may share storage with an input, as in Build's repeated products into
  // m.
  Proj4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
      r[i][j] = sum;
    }
  std::memcpy(out, r, sizeof r);
}

void Proj_Multiply3(Proj3 out, const Proj3 a, const Proj3 b) {
  Proj3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += a[i][k] * b[k][j];
      r[i][j] = sum;
    }
  std::memcpy(out, r, sizeof r);
}

namespace {
// Wrapping the indices modulo 3 brings the alternating sign with it: for (0, 1) the result is
// a12·a20 - a10·a22, already negated.
double Cofactor(const Proj3 a, int i, int j) {
  return a[(i + 1) % 3][(j + 1) % 3] * a[(i + 2) % 3][(j + 2) % 3] -
         a[(i + 1) % 3][(j + 2) % 3] * a[(i + 2) % 3][(j + 1) % 3];
}
}  // namespace

double Proj_Determinant3(const Proj3 m) {
  double d = 0;
  for (int j = 0; j < 3; ++j) d += m[0][j] * Cofactor(m, 0, j);
  return d;
}

bool Proj_Invert3(Proj3 out, const Proj3 m) {
  const double d = Proj_Determinant3(m);
  // Stops a zero, infinite or NaN determinant before the division; a tiny one still passes.
  if (d == 0 || !std::isfinite(d)) {
    Proj_Identity3(out);
    return false;
  }
  Proj3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = Cofactor(m, j, i) / d;
  std::memcpy(out, r, sizeof r);
  return true;
}

// The card lies at z = 0, so the third column of m is never needed and is dropped. The depth row,
// scaled by k, becomes the divisor: k = 0.001 and a depth of 1000 give w = 2, half size.
void Proj_Extract3(Proj3 out, const Proj4 p, const Proj4 m) {
  const double k = p[3][2];
  out[0][0] = m[0][0];
  out[0][1] = m[0][1];
  out[0][2] = m[0][3];
  out[1][0] = m[1][0];
  out[1][1] = m[1][1];
  out[1][2] = m[1][3];
  out[2][0] = k * m[2][0];
  out[2][1] = k * m[2][1];
  out[2][2] = k * m[2][3] + 1;
}

namespace {
template <typename T>
T** AllocTable(int32_t rows, int32_t columns) {
  // The product is taken in 64 bits so that it cannot overflow before the limit is checked.
  if (rows <= 0 || columns <= 0 || int64_t{rows} * columns > (int64_t{1} << 26)) return nullptr;
  auto** table = static_cast<T**>(std::calloc(static_cast<size_t>(rows), sizeof(T*)));
  if (!table) return nullptr;
  for (int32_t r = 0; r < rows; ++r) {
    table[r] = static_cast<T*>(std::calloc(static_cast<size_t>(columns), sizeof(T)));
    if (!table[r]) {
      // Only the first r rows exist at this point.
      Proj_FreeTable(table, r);
      return nullptr;
    }
  }
  return table;
}
}  // namespace

double** Proj_AllocDoubles(int32_t rows, int32_t columns) { return AllocTable<double>(rows, columns); }
int32_t** Proj_AllocInts(int32_t rows, int32_t columns) { return AllocTable<int32_t>(rows, columns); }

// rows must be the count given at allocation: a smaller one leaks rows, a larger one reads past
// the pointer table.
void Proj_FreeTable(void* table, int32_t rows) {
  if (!table) return;
  auto** t = static_cast<void**>(table);
  for (int32_t r = 0; r < rows; ++r) std::free(t[r]);
  std::free(t);
}

// The rotation stays at 0.01 degrees; only the vector's y grows, from 0 to about 9.9. The shared
// matrix is left overwritten.
void Proj_Exercise() {
  double t = 0;
  for (int i = 0; i < 100; ++i) {
    Proj_Build(0, 0, 0, 0, 720, 486, 0, 0, 0.01, 0, 0, 0, 1000, 1.0);
    double a, b, c;
    Proj_TransformVector(0, t, 0, &a, &b, &c);
    Engine_Log("rot %f perspx %f %f %f\n", t, a, b, c);
    t += 0.1;
  }
}
