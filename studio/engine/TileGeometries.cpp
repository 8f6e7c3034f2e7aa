/*
 * Computes the vertices of two textured quad surfaces on a picture 4/3 wide and 1 high, centred on
 * the origin, and uploads them to Direct3D buffers. Build first copies the bound properties under
 * the set's lock, then remakes the buffers with their texture coordinates, normals and indices
 * when the size or direction changed, and finally rewrites the positions. Both surfaces use one
 * corner order, top-left, top-right, bottom-right, bottom-left, which FillQuadIndices relies on.
 * Counts that are not positive or pass kMaxGridVertices give no quads.
 */
#include "studio/engine/TileGeometries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
constexpr float kHalfWidth = 2.0f / 3.0f;

// Settings come from effect files: NaN reads as 0.
float Finite(float v) { return std::isnan(v) ? 0.0f : v; }

// Replaces the buffer's contents from its start; a null buffer, empty data or a failed lock leaves
// it alone. The size is not checked here, so the buffer must hold at least data.size() elements.
template <typename T>
void Write(IDirect3DVertexBuffer9* buffer, const std::vector<T>& data) {
  void* p = nullptr;
  if (!buffer || data.empty() || buffer->Lock(0, 0, &p, D3DLOCK_DISCARD) < 0) return;
  std::memcpy(p, data.data(), data.size() * sizeof(T));
  buffer->Unlock();
}

void WriteQuadStatics(IDirect3DVertexBuffer9* normals, IDirect3DIndexBuffer9* indices, uint32_t quads) {
  std::vector<float> n(static_cast<size_t>(quads) * 12);
  for (size_t v = 0; v < n.size(); v += 3) n[v] = 0, n[v + 1] = 0, n[v + 2] = 1;
  Write(normals, n);
  void* p = nullptr;
  if (!indices || quads == 0 || indices->Lock(0, 0, &p, D3DLOCK_DISCARD) < 0) return;
  FillQuadIndices(static_cast<uint16_t*>(p), quads);
  indices->Unlock();
}

}  // namespace

uint32_t QuadVertexCount(int32_t pieces) {
  // Multiplied in 64 bits, so a huge count cannot wrap to a small one and pass the limit.
  if (pieces <= 0 || static_cast<int64_t>(pieces) * 4 > static_cast<int64_t>(kMaxGridVertices)) return 0;
  return static_cast<uint32_t>(pieces) * 4;
}

void FillQuadIndices(uint16_t* indices, uint32_t quads) {
  for (uint32_t q = 0; q < quads; ++q) {
    uint16_t c = static_cast<uint16_t>(4 * q);
    // Two triangles sharing the diagonal c+1 to c+3; quad 1 has c = 4 and gives 7, 4, 5 and 5, 6,
    // 7.
    const uint16_t six[6] = {static_cast<uint16_t>(c + 3), c, static_cast<uint16_t>(c + 1),
                             static_cast<uint16_t>(c + 1), static_cast<uint16_t>(c + 2), static_cast<uint16_t>(c + 3)};
    std::memcpy(indices + 6 * q, six, sizeof(six));
  }
}

void GridTileTexCoords(float* uv, uint32_t countX, uint32_t countY) {
  for (uint32_t j = 1; j <= countY; ++j)
    for (uint32_t i = 1; i <= countX; ++i) {
      // With countX 4 the second tile (i = 2) spans u 0.25 to 0.5. Both neighbours get a shared
      // edge from the same division, so the two values are equal to the last bit.
      float ul = static_cast<float>(i - 1) / countX, ur = static_cast<float>(i) / countX;
      float vt = static_cast<float>(j - 1) / countY, vb = static_cast<float>(j) / countY;
      const float t[8] = {ul, vt, ur, vt, ur, vb, ul, vb};
      std::memcpy(uv, t, sizeof(t));
      uv += 8;
    }
}

void GridTilePositions(float* xyz, uint32_t countX, uint32_t countY, const QBQuaternion& orientation) {
  if (countX == 0 || countY == 0) return;
  QBQuaternion q = orientation;
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) q = QBQuaternion{};
  float w = (4.0f / 3.0f) / static_cast<float>(countX), h = 1.0f / static_cast<float>(countY);
  const float corners[12] = {0, 0, 0, w, 0, 0, w, -h, 0, 0, -h, 0};
  for (uint32_t j = 0; j < countY; ++j)
    for (uint32_t i = 0; i < countX; ++i) {
      // Each tile is centred on the origin, turned, then moved to its place; turning before that
      // last move is what makes it spin about its own centre. With countX 2, w is 2/3 and the
      // centres lie at x = -1/3 and 1/3.
      QBMatrix m;
      m.SetTranslation(-w / 2, h / 2, 0, true);
      m.SetRotationQuaternion(q, false);
      m.SetTranslation(w * static_cast<float>(i) + w / 2 - kHalfWidth, 0.5f - (h * static_cast<float>(j) + h / 2), 0,
                       false);
      m.TransformCoords(xyz, corners, 4);
      xyz += 12;
    }
}

float BlindProgress(const BlindsParams& p, uint32_t e) {
  int32_t n = p.count;
  float t = Finite(p.fxTime), dt = Finite(p.deltaTime);
  float m;
  if (n == 1) {
    m = t;
  } else {
    // Each slat trails its neighbour by d, and the time is stretched by 1 + |dt| so that the last
    // one still finishes at t = 1. With n 3, dt 1 and t 0.5, d is 0.5 and slats 0, 1, 2 stand at
    // 1, 0.5 and 0; a negative dt starts from the last slat.
    float d = n < 2 ? 0.0f : dt / static_cast<float>(n - 1);
    if (dt < 0)
      m = t * (1 - dt) + d * static_cast<float>(n - static_cast<int32_t>(e) - 1);
    else
      m = (1 + dt) * t - d * static_cast<float>(e);
  }
  // Finite comes before the clamp because std::clamp lets NaN through, and infinite settings can
  // combine to NaN.
  return std::clamp(Finite(m), 0.0f, 1.0f);
}

void BlindsTexCoords(float* uv, uint32_t count, bool vertical) {
  for (uint32_t k = 1; k <= count; ++k) {
    float lo = static_cast<float>(k - 1) / count, hi = static_cast<float>(k) / count;
    const float h[8] = {0, lo, 1, lo, 1, hi, 0, hi};
    const float v[8] = {lo, 0, hi, 0, hi, 1, lo, 1};
    std::memcpy(uv, vertical ? v : h, sizeof(h));
    uv += 8;
  }
}

void BlindsPositions(float* xyz, const BlindsParams& p) {
  if (p.count <= 0) return;
  uint32_t n = static_cast<uint32_t>(p.count);
  float center = Finite(p.center);
  for (uint32_t e = 0; e < n; ++e) {
    float m = BlindProgress(p, e);
    float a0 = Finite(p.angle0), a1 = Finite(p.angle1);
    float theta = Finite((a0 + m * (a1 - a0)) * Finite(p.angleDirection));
    // An angle near zero or a full turn counts as flat, so resting slats get z exactly 0 rather
    // than a rounding residue.
    bool flat = std::fabs(theta) < 0.001f || std::fabs(theta - kTwoPi) < 0.001f || std::fabs(theta + kTwoPi) < 0.001f;
    float c = std::cos(theta), s = std::sin(theta);
    bool even = e % 2 == 0;
    // Along: the axis the slat turns about; across: the coordinate it turns in.
    float acrossLo, acrossHi, alongShift, acrossShift;
    if (!p.vertical) {
      acrossLo = 0.5f - static_cast<float>(e) / n;        // top
      acrossHi = 0.5f - static_cast<float>(e + 1) / n;    // bottom
      // Even slats take the first shift and odd slats the negated second one, at full size
      // whatever the progress; only the across shift below runs with m.
      alongShift = even ? Finite(p.deltaX1) : -Finite(p.deltaX0);
      acrossShift = Finite(p.deltaY0) + m * (Finite(p.deltaY1) - Finite(p.deltaY0));
    } else {
      acrossLo = -kHalfWidth + static_cast<float>(e) * (4.0f / 3.0f) / n;      // left
      acrossHi = -kHalfWidth + static_cast<float>(e + 1) * (4.0f / 3.0f) / n;  // right
      alongShift = even ? Finite(p.deltaY1) : -Finite(p.deltaY0);
      acrossShift = Finite(p.deltaX0) + m * (Finite(p.deltaX1) - Finite(p.deltaX0));
    }
    acrossLo += acrossShift;
    acrossHi += acrossShift;
    float mid = (acrossLo + acrossHi) / 2;
    auto turn = [&](float across, float* outAcross, float* outZ) {
      if (flat) {
        *outAcross = across, *outZ = 0;
        return;
      }
      // Rotation about a line at (mid, z = center): the slat lies at z 0, hence dz = -center. With
      // center 0 and a quarter turn, an edge 0.1 beyond mid lands on mid at z = -0.1.
      float d = across - mid, dz = -center;
      *outAcross = mid + d * c + dz * s;
      *outZ = center - d * s + dz * c;
    };
    float* v = xyz + static_cast<size_t>(e) * 12;
    if (!p.vertical) {
      // top-left, top-right, bottom-right, bottom-left
      const float xs[4] = {-kHalfWidth, kHalfWidth, kHalfWidth, -kHalfWidth};
      const float ys[4] = {acrossLo, acrossLo, acrossHi, acrossHi};
      for (int k = 0; k < 4; ++k) {
        v[3 * k] = xs[k] + alongShift;
        turn(ys[k], &v[3 * k + 1], &v[3 * k + 2]);
      }
    } else {
      const float xs[4] = {acrossLo, acrossHi, acrossHi, acrossLo};
      const float ys[4] = {0.5f, 0.5f, -0.5f, -0.5f};
      for (int k = 0; k < 4; ++k) {
        v[3 * k + 1] = ys[k] + alongShift;
        turn(xs[k], &v[3 * k], &v[3 * k + 2]);
      }
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

QBAtom Atom(const char* name) { return AtomFromName(name); }

// The set's bound values, read as one consistent copy.
template <typename F>
void UnderSet(IQBPropertySet* set, F f) {
  if (set) set->Lock(true);
  f();
  if (set) set->Lock(false);
}

uint32_t Pieces(int32_t x, int32_t y) {
  if (x <= 0 || y <= 0) return 0;
  int64_t n = static_cast<int64_t>(x) * y;
  return n * 4 > static_cast<int64_t>(kMaxGridVertices) ? 0 : static_cast<uint32_t>(n);
}

}  // namespace

uint32_t GridGeometry::VertexCount() { return Pieces(madeX_, madeY_) * 4; }
uint32_t GridGeometry::IndexCount() { return Pieces(madeX_, madeY_) * 6; }

HRESULT GridGeometry::BindProperties(IQBPropertySet* set) {
  set->AssignProp(QBATOM_QUATERNION, 0, Atom("Orientation"), &orientation_, sizeof(orientation_));
  set->AssignProp(QBATOM_INT32, 0, Atom("CountX"), &countX_, sizeof(countX_));
  set->AssignProp(QBATOM_INT32, 0, Atom("CountY"), &countY_, sizeof(countY_));
  set->AssignProp(QBATOM_FLOAT32, 0, Atom("FxTime"), &fxTime_, sizeof(fxTime_));
  return 0;
}

HRESULT GridGeometry::Build() {
  int32_t x = 0, y = 0;
  QBQuaternion q;
  UnderSet(set_, [&] {
    x = countX_, y = countY_;
    q = orientation_;
  });
  if (x != madeX_ || y != madeY_ || !Ready()) {
    // VertexCount and IndexCount answer from the made size, so it is stored before the buffers are
    // remade.
    madeX_ = x, madeY_ = y;
    if (RestoreDeviceObjects() < 0) return 0;
    uint32_t tiles = Pieces(x, y);
    std::vector<float> uv(static_cast<size_t>(tiles) * 8);
    if (tiles) GridTileTexCoords(uv.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    Write(texCoords_, uv);
    WriteQuadStatics(normals_, indices_, tiles);
  }
  uint32_t tiles = Pieces(madeX_, madeY_);
  if (!tiles) return 0;
  // Positions are rewritten on each Build, as the orientation can change without a new size.
  std::vector<float> xyz(static_cast<size_t>(tiles) * 12);
  GridTilePositions(xyz.data(), static_cast<uint32_t>(madeX_), static_cast<uint32_t>(madeY_), q);
  Write(positions_, xyz);
  return 0;
}

uint32_t BlindsGeometry::VertexCount() { return QuadVertexCount(madeCount_); }
uint32_t BlindsGeometry::IndexCount() { return QuadVertexCount(madeCount_) / 4 * 6; }

HRESULT BlindsGeometry::BindProperties(IQBPropertySet* set) {
  BlindsParams& b = bound_;
  set->AssignProp(QBATOM_INT32, 0, Atom("Count"), &b.count, sizeof(b.count));
  const std::pair<const char*, float*> floats[] = {
      {"blindAngle0", &b.angle0},         {"blindAngle1", &b.angle1},       {"blindAngleDirection", &b.angleDirection},
      {"blindDeltaX0", &b.deltaX0},       {"blindDeltaX1", &b.deltaX1},     {"blindDeltaY0", &b.deltaY0},
      {"blindDeltaY1", &b.deltaY1},       {"blindDeltaTime", &b.deltaTime}, {"blindCenter", &b.center},
      {"fxTime", &b.fxTime}};
  for (const auto& [name, member] : floats) set->AssignProp(QBATOM_FLOAT32, 0, Atom(name), member, sizeof(float));
  set->AssignProp(QBATOM_BOOLEAN, 0, Atom("vertical"), &b.vertical, sizeof(b.vertical));
  return 0;
}

HRESULT BlindsGeometry::Build() {
  BlindsParams p;
  UnderSet(set_, [&] { p = bound_; });
  // Brought to 0 or 1 so that another nonzero value for true still equals madeVertical_ and causes
  // no rebuild.
  p.vertical = p.vertical ? 1 : 0;
  if (p.count != madeCount_ || p.vertical != madeVertical_ || !Ready()) {
    madeCount_ = p.count, madeVertical_ = p.vertical;
    if (RestoreDeviceObjects() < 0) return 0;
    uint32_t slats = QuadVertexCount(p.count) / 4;
    std::vector<float> uv(static_cast<size_t>(slats) * 8);
    BlindsTexCoords(uv.data(), slats, p.vertical != 0);
    Write(texCoords_, uv);
    WriteQuadStatics(normals_, indices_, slats);
  }
  uint32_t slats = QuadVertexCount(madeCount_) / 4;
  // BlindsPositions checks only for a count above 0 and writes 12 floats a slat, so a count over
  // the limit must stop here, where slats is 0.
  if (!slats) return 0;
  p.count = madeCount_;
  std::vector<float> xyz(static_cast<size_t>(slats) * 12);
  BlindsPositions(xyz.data(), p);
  Write(positions_, xyz);
  return 0;
}
