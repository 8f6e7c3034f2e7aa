/*
 * Cuts a picture into loose triangles and moves them on the CPU. Build lays out the grid, fills
 * the vertex streams and makes one piece per two half-cells' triangle, and Update then steps the
 * pieces from the stored clock to a new time. The position and normal streams are themselves
 * simulation state: Update reads the last values from them and writes the new ones back. Pieces
 * share nothing they write, which is what lets Update spread them over threads.
 */
#include "studio/engine/Shatter.h"

#include <cmath>
#include <cstring>

#include "studio/engine/ParallelBlocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif
#include "studio/engine/ShatterRandom.h"

namespace {

// Nulls the pointer as well, so releasing twice is harmless.
template <typename T>
void Drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

struct GridPoint {
  float x, y, u, v;
};

// q ⊗ p (Hamilton product, x, y, z, w).
void Multiply(const float q[4], float p[4]) {
  // All four results are worked out before p is written, since each one reads the old p.
  float x = q[3] * p[0] + q[0] * p[3] + q[1] * p[2] - q[2] * p[1];
  float y = q[3] * p[1] - q[0] * p[2] + q[1] * p[3] + q[2] * p[0];
  float z = q[3] * p[2] + q[0] * p[1] - q[1] * p[0] + q[2] * p[3];
  float w = q[3] * p[3] - q[0] * p[0] - q[1] * p[1] - q[2] * p[2];
  p[0] = x, p[1] = y, p[2] = z, p[3] = w;
}

// Row-vector rotation matrix of a quaternion.
void RotationMatrix(const float q[4], float m[3][3]) {
  // Expects a unit quaternion. A quarter turn about z, (0, 0, 0.707, 0.707), gives m[0][1] = 1 and
  // m[0][0] = 0, so (1, 0, 0) turns into (0, 1, 0).
  float x = q[0], y = q[1], z = q[2], w = q[3];
  m[0][0] = 1 - 2 * (y * y + z * z), m[0][1] = 2 * (x * y + z * w), m[0][2] = 2 * (x * z - y * w);
  m[1][0] = 2 * (x * y - z * w), m[1][1] = 1 - 2 * (x * x + z * z), m[1][2] = 2 * (y * z + x * w);
  m[2][0] = 2 * (x * z + y * w), m[2][1] = 2 * (y * z - x * w), m[2][2] = 1 - 2 * (x * x + y * y);
}

void Transform(float* v, const float m[3][3]) {
  float x = v[0], y = v[1], z = v[2];
  for (int j = 0; j < 3; ++j) v[j] = x * m[0][j] + y * m[1][j] + z * m[2][j];
}

// Subnormal values flushed to zero while a block of pieces moves: pieces
// whose values fade toward zero would otherwise step many times slower.
class FlushSubnormals {
 public:
#if defined(__x86_64__) || defined(__i386__)
  FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // flush to zero, denormals are zero
  ~FlushSubnormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

// White with life as alpha in the top byte; life must lie in 0 to 1. A life of 0.5 gives 127, so
// 0x7FFFFFFF.
uint32_t Colour(float life) { return (static_cast<uint32_t>(life * 255) << 24) | 0xFFFFFFu; }

}  // namespace

Qb_Shatter::~Qb_Shatter() { ReleaseBuffers(); }

void Qb_Shatter::ReleaseBuffers() {
  Drop(positions_);
  Drop(normals_);
  Drop(texCoords_);
  Drop(colours_);
}

HRESULT Qb_Shatter::Build(IDirect3DDevice9* device, const ShatterSettings* settings, uint32_t seed, float uL,
                          float vT, float uR, float vB, float width, float height) {
  device_ = device;
  ShatterSettings s = settings ? *settings : ShatterSettings{};
  std::memcpy(gravity_, s.gravity, sizeof(gravity_));
  breakForce_ = s.breakForce;
  // A lifetime of 2 fades at 0.5 per unit of time. A lifetime of 0 gets a huge rate instead of a
  // division by zero, so a freed piece is gone after its first step.
  fadeRate_ = s.pieceLifetime != 0 ? 1 / s.pieceLifetime : 1e20f;
  ShatterRandom random(seed);

  // Counts in double: the float quotient rounds 1 / (1/18) up to 18.
  double columns = std::trunc(static_cast<double>(width) / s.pieceWidth + 1);
  // These are grid points, one more than the cells. For a height of 1 and pieces of 1/18 the
  // quotient stays just under 18, giving 18 points and 17 cells.
  double rows = std::trunc(static_cast<double>(height) / s.pieceHeight + 1);
  // Tested while still in double, before the casts and the 32-bit product could overflow. A piece
  // size of 0 gives infinity and fails here. 104 by 104 cells need 64,896 vertices and pass; 105
  // by 105 need 66,150 and do not.
  if (!std::isfinite(columns) || !std::isfinite(rows) || columns < 2 || rows < 2 ||
      6 * (columns - 1) * (rows - 1) > kMaxShatterVertices)
    return E_FAIL;
  uint32_t m = static_cast<uint32_t>(columns), n = static_cast<uint32_t>(rows);
  // The cells are stretched to fill the size exactly: 18 points across a width of 1 stand 1/17
  // apart.
  float dx = width / static_cast<float>(m - 1), dy = height / static_cast<float>(n - 1);
  std::vector<GridPoint> grid(static_cast<size_t>(m) * n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < m; ++j) {
      GridPoint& g = grid[static_cast<size_t>(i) * m + j];
      g.x = static_cast<float>(j) * dx - width / 2;
      g.y = static_cast<float>(i) * dy - height / 2;
      // A random value from 0 to 32767 moves an inner point by up to a quarter cell either way, so
      // neighbouring points cannot change places. Border points keep this coordinate, which leaves
      // the outline a rectangle.
      if (j != 0 && j != m - 1) g.x += (static_cast<float>(random.Next()) / 32767 - 0.5f) * dx / 2;
      if (i != 0 && i != n - 1) g.y += (static_cast<float>(random.Next()) / 32767 - 0.5f) * dy / 2;
      // Taken from the jittered position, so the unbroken picture shows no distortion. The lowest
      // y maps to vB and the highest to vT.
      g.u = uL + (g.x / width + 0.5f) * (uR - uL);
      g.v = vB + (g.y / height + 0.5f) * (vT - vB);
    }

  ReleaseBuffers();
  pieces_.clear();
  vertexCount_ = 0;
  uint32_t vertices = 6 * (n - 1) * (m - 1);
  // Update reads positions and normals back, so they are not write-only like the texture
  // coordinates, which are written once here.
  if (!device || device->CreateVertexBuffer(vertices * 12, 0, 0, D3DPOOL_MANAGED, &positions_, nullptr) < 0 ||
      device->CreateVertexBuffer(vertices * 12, 0, 0, D3DPOOL_MANAGED, &normals_, nullptr) < 0 ||
      device->CreateVertexBuffer(vertices * 8, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &texCoords_, nullptr) < 0 ||
      device->CreateVertexBuffer(vertices * 4, 0, 0, D3DPOOL_MANAGED, &colours_, nullptr) < 0) {
    ReleaseBuffers();
    return E_FAIL;
  }
  void *p = nullptr, *nr = nullptr, *t = nullptr;
  if (positions_->Lock(0, 0, &p, 0) < 0) {
    ReleaseBuffers();
    return E_FAIL;
  }
  if (normals_->Lock(0, 0, &nr, 0) < 0) {
    positions_->Unlock();
    ReleaseBuffers();
    return E_FAIL;
  }
  if (texCoords_->Lock(0, 0, &t, 0) < 0) {
    positions_->Unlock();
    normals_->Unlock();
    ReleaseBuffers();
    return E_FAIL;
  }
  float* pos = static_cast<float*>(p);
  float* nor = static_cast<float*>(nr);
  float* tex = static_cast<float*>(t);
  auto put = [&](const GridPoint& g) {
    *pos++ = g.x, *pos++ = g.y, *pos++ = 0;
    *nor++ = 0, *nor++ = 0, *nor++ = -1;
    *tex++ = g.u, *tex++ = g.v;
  };
  for (uint32_t r = 0; r + 1 < n; ++r)
    for (uint32_t c = 0; c + 1 < m; ++c) {
      const GridPoint& a = grid[static_cast<size_t>(r) * m + c];
      const GridPoint& b = grid[static_cast<size_t>(r) * m + c + 1];
      const GridPoint& d = grid[static_cast<size_t>(r + 1) * m + c + 1];
      const GridPoint& e = grid[static_cast<size_t>(r + 1) * m + c];
      // Both triangles get their own copies of the shared corners a and d, so they can drift
      // apart.
      put(a), put(b), put(d);
      put(a), put(d), put(e);
    }
  positions_->Unlock();
  normals_->Unlock();
  texCoords_->Unlock();
  // Set once the streams are filled; until then it is 0 and Update moves nothing. ResetColours
  // below relies on it and on pieces_.
  vertexCount_ = vertices;
  pieces_.assign(vertices / 3, ShatterPiece{});
  ResetColours();
  clock_ = 0;
  return 0;
}

void Qb_Shatter::ResetColours() {
  for (ShatterPiece& piece : pieces_) piece.life = 1;
  void* data = nullptr;
  if (!colours_ || colours_->Lock(0, 0, &data, 0) < 0) return;
  uint32_t* c = static_cast<uint32_t*>(data);
  for (uint32_t i = 0; i < vertexCount_; ++i) c[i] = 0xFFFFFFFFu;
  colours_->Unlock();
}

// No references are added: the pointers last until the next Build releases the streams or the
// object is destroyed.
ShatterBuffers Qb_Shatter::GetBuffers() const { return {vertexCount_, positions_, normals_, texCoords_, colours_}; }

void Qb_Shatter::Update(float time, const Qb_ForceField* const* fields, uint32_t count) {
  float dt = time - clock_;
  // Written this way round so that a NaN time is turned away too.
  if (!(dt > 0)) return;
  clock_ = time;
  if (!vertexCount_) return;
  void *p = nullptr, *nr = nullptr, *c = nullptr;
  // NOSYSLOCK keeps Direct3D from holding a system-wide lock during the long stretch of work that
  // follows.
  if (positions_->Lock(0, 0, &p, D3DLOCK_NOSYSLOCK) < 0) return;
  if (normals_->Lock(0, 0, &nr, D3DLOCK_NOSYSLOCK) < 0) {
    positions_->Unlock();
    return;
  }
  if (colours_->Lock(0, 0, &c, D3DLOCK_NOSYSLOCK) < 0) {
    positions_->Unlock();
    normals_->Unlock();
    return;
  }
  float* positions = static_cast<float*>(p);
  float* normals = static_cast<float*>(nr);
  uint32_t* colours = static_cast<uint32_t*>(c);
  const float dt2 = dt * dt;
  // Every piece moves on its own: blocks of pieces run on the raster threads.
  auto move = [&](size_t k) {
    ShatterPiece& piece = pieces_[k];
    // A fully faded piece stays where it is, with alpha 0.
    if (!(piece.life > 0)) return;
    float* corner = positions + k * 9;
    float h[3][3];
    float F[3] = {0, 0, 0};
    for (int v = 0; v < 3; ++v) {
      FieldVector at{corner[v * 3], corner[v * 3 + 1], corner[v * 3 + 2]};
      // Each corner gets its own force, gravity plus the active fields at that point. The mean of
      // the three moves the piece, and their differences turn it.
      for (int a = 0; a < 3; ++a) h[v][a] = gravity_[a];
      for (uint32_t f = 0; f < count; ++f) {
        if (!fields[f] || !fields[f]->active) continue;
        FieldVector push = fields[f]->Apply(at);
        for (int a = 0; a < 3; ++a) h[v][a] += push[a];
      }
      for (int a = 0; a < 3; ++a) F[a] += h[v][a];
    }
    for (float& a : F) a /= 3;
    float force = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]);
    // Once free, a piece stays free even if the force drops again. Until then it neither moves nor
    // fades.
    if (!piece.free && force >= breakForce_) piece.free = 1;
    if (!piece.free) return;

    float centre[3], r[3][3];
    for (int a = 0; a < 3; ++a) centre[a] = (corner[a] + corner[3 + a] + corner[6 + a]) / 3;
    for (int v = 0; v < 3; ++v)
      for (int a = 0; a < 3; ++a) r[v][a] = corner[v * 3 + a] - centre[a];
    for (int v = 0; v < 3; ++v) {
      const float* hv = h[v];
      const float* rv = r[v];
      float axis[3] = {hv[1] * rv[2] - hv[2] * rv[1], hv[2] * rv[0] - hv[0] * rv[2], hv[0] * rv[1] - hv[1] * rv[0]};
      float len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      // The axis is zero when the force is zero or points along the corner's arm: there is no turn
      // then, and the division by len must be skipped.
      if (!(len > 0)) continue;
      float magnitude = std::sqrt(hv[0] * hv[0] + hv[1] * hv[1] + hv[2] * hv[2]);
      // The turn is 14 * |h| * dt², halved for the quaternion: a force of 16 and a dt of 1/120
      // give about 0.016 radians. The minus sign reverses h x r, so the corner turns the way the
      // force pushes it.
      float half = -14 * magnitude * dt2 / 2;
      float s = std::sin(half) / len;
      const float q[4] = {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(half)};
      Multiply(q, piece.spin);
    }
    float m[3][3];
    // The corners already carry the earlier turns, so spin acts as the turn made per update: a
    // piece keeps tumbling after the force has gone.
    RotationMatrix(piece.spin, m);
    for (auto& rv : r) Transform(rv, m);
    float* normal = normals + k * 9;
    Transform(normal, m);
    // A piece is flat, so one normal is turned and copied to the other two corners.
    std::memcpy(normal + 3, normal, 12);
    std::memcpy(normal + 6, normal, 12);
    if (force > 0)
      for (int a = 0; a < 3; ++a) piece.velocity[a] += F[a] * dt;
    // Uses the velocity just updated, so a new force moves the piece within the same step.
    for (int a = 0; a < 3; ++a) centre[a] += piece.velocity[a] * dt;
    for (int v = 0; v < 3; ++v)
      for (int a = 0; a < 3; ++a) corner[v * 3 + a] = r[v][a] + centre[a];
    piece.life -= fadeRate_ * dt;
    if (piece.life < 0) piece.life = 0;
    uint32_t colour = Colour(piece.life);
    colours[k * 3] = colours[k * 3 + 1] = colours[k * 3 + 2] = colour;
  };
  // Small blocks, so the threads end together.
  ForBlocks(static_cast<uint32_t>(pieces_.size()), 8, [&](uint32_t begin, uint32_t end) {
    // The flags belong to the running thread, so they are set and restored inside each block.
    FlushSubnormals flush;
    for (uint32_t k = begin; k < end; ++k) move(k);
  });
  positions_->Unlock();
  normals_->Unlock();
  colours_->Unlock();
}
