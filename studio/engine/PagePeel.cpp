/*
 * Turns a peel record into a mesh rolled up along one direction and keeps it in Direct3D buffers.
 * Configure checks the record and works out the sizes and trigonometry the rest relies on, so it
 * must succeed before Update, which makes missing buffers, has Build compute the vertices and
 * copies them over. Build and the index loop both rest on the vertex count 2 * (g_ + e_) + 6, so a
 * change to one needs the other changed too.
 */
#include "studio/engine/PagePeel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;

template <typename T>
void Drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

bool Positive(float v) { return std::isfinite(v) && v > 0; }

}  // namespace

bool PagePresetRecord(int32_t preset, QBAVS1_PagePeel* record) {
  struct Preset {
    float height, width, angle, direction;
  };
  static const Preset kPresets[4] = {{0.1f, 0.1f, 16, 1.0f}, {0.15f, 0.15f, 3.6f, 5.7f}, {0.1f, 0.1f, 2.6f, 2.5f},
                                     {0.1f, 0.1f, 2.6f, 4.2f}};
  if (preset < 1 || preset > 4) return false;
  const Preset& p = kPresets[preset - 1];
  *record = QBAVS1_PagePeel{};
  record->bendRadiusHeight = p.height;
  record->bendRadiusWidth = p.width;
  record->bendAngleMain = p.angle;
  record->peelDirAngle = p.direction;
  return true;
}

HRESULT Qb_PagePeel::Configure(float width, float height, const QBAVS1_PagePeel& record) {
  const QBAVS1_PagePeel& r = record;
  if (!Positive(r.bendRadiusWidth) || !Positive(r.bendAngleMain) || !Positive(r.bendRadiusSmall) ||
      !Positive(r.bendAngleSmall) || !Positive(r.radiusShrinkFactor) || !std::isfinite(r.peelDirAngle) ||
      r.polyDensity < 2 || !Positive(width) || !Positive(height))
    return E_INVALIDARG;
  // The tip gets strips in proportion to its arc length against the main bend's. For preset 2 that
  // is 0.0471 / 0.54 * 40 = 3.49, cut to 3, which gives 92 vertices and 270 indices.
  float tip = std::trunc(r.bendRadiusSmall * r.bendAngleSmall / (r.bendRadiusWidth * r.bendAngleMain) *
                         static_cast<float>(r.polyDensity));
  // Counted in double so that a huge density cannot overflow; 16-bit indices reach 65,536 vertices
  // at most.
  double n = 2.0 * (static_cast<double>(tip) + r.polyDensity) + 6;
  if (!(tip >= 0) || n > 65536) return E_INVALIDARG;
  // From here the record is accepted; a rejected one has left the old geometry and its buffers as
  // they were.
  ReleaseBuffers();
  r_ = record;
  W_ = width, H_ = height;
  // The direction is folded into the first quadrant and the mirroring remembered, so Build only
  // handles a peel from the (0, 0) corner. Preset 3 has 2.5, which becomes pi - 2.5 = 0.64 with
  // flipX_.
  float d = r.peelDirAngle, theta;
  if (d >= 0 && d < kPi / 2) {
    flipX_ = false, flipY_ = false, theta = d;
  } else if (d >= kPi / 2 && d < kPi) {
    flipX_ = true, flipY_ = false, theta = kPi - d;
  } else if (d >= kPi && d < 3 * kPi / 2) {
    flipX_ = true, flipY_ = true, theta = d - kPi;
  } else {
    flipX_ = false, flipY_ = true, theta = 2 * kPi - d;
  }
  // Keeps sine and cosine both above zero, as both are divisors below and in Build.
  if (!(theta >= 0.00002f)) theta = 0.00002f;
  if (theta > 1.5707763705f) theta = 1.5707763f;
  c_ = std::cos(theta), s_ = std::sin(theta);
  cM_ = std::cos(r.bendAngleMain), sM_ = std::sin(r.bendAngleMain);
  // Distances of the corners (W, 0), (0, H) and (W, H) from (0, 0) along the peel; as c * c + s *
  // s = 1 they come to W * c, H * s and their sum.
  Xc_ = W_ / (c_ + s_ * s_ / c_);
  Yc_ = H_ / (s_ + c_ * c_ / s_);
  L_ = (W_ * c_ + H_ * s_) / (c_ * c_ + s_ * s_);
  g_ = static_cast<uint32_t>(tip);
  e_ = static_cast<uint32_t>(r.polyDensity);
  vertices_ = 2 * (g_ + e_) + 6;
  indices_ = 6 * (g_ + e_ + 2);
  return 0;
}

void Qb_PagePeel::Build(float x, std::vector<PagePeelVertex>* out) const {
  out->clear();
  out->reserve(vertices_);
  const float rW = r_.bendRadiusWidth, aM = r_.bendAngleMain, rS = r_.bendRadiusSmall, aS = r_.bendAngleSmall;
  const float k = r_.radiusShrinkFactor;
  const float k1 = aM * rW, k2 = aS * rS, m = std::min(k1, rW * kPi / 2);
  // F is where the page leaves the flat, A the end of the main bend, B that of the tip curl.
  // Preset 3 on a 4/3 by 1 page at x = 0.5 gives F = 0.912, A = 0.652, B = 0.047: curl below B,
  // straight up to A, bend up to F, flat beyond.
  const float F = (L_ + m) * x, A = std::max(F - k1, 0.0f), B = std::min(k2, A), T = std::max(std::min(F, L_), A);
  const float c = c_, s = s_, W = W_, H = H_;
  // Until the last loop replaces it with the height, z holds the distance along the peel.
  auto vertex = [&](float px, float py, float z) { out->push_back({px, py, z, 0, 0, -1, px / W, py / H}); };
  // The two points where the line at distance t crosses the page outline; past a corner the
  // crossing moves on to the next edge.
  auto pair = [&](float t) {
    if (t < Xc_) vertex(t / c, 0, t);
    else vertex(W, (t - W * c) / s, t);
    if (t < Yc_) vertex(0, t / s, t);
    else vertex((t - H * s) / c, H, t);
  };
  // The two corner lines are slipped in at their sorted places or appended after the strips, so
  // the outline stays exact and the vertex count is the same for every x.
  const float corners[2] = {Yc_ <= Xc_ ? Yc_ : Xc_, Yc_ <= Xc_ ? Xc_ : Yc_};
  int written = 0;
  auto strip = [&](float t) {
    while (written < 2 && corners[written] <= t) pair(corners[written++]);
    pair(t);
  };
  vertex(0, 0, 0);
  for (uint32_t i = 0; i < g_; ++i) strip(g_ > 1 ? static_cast<float>(i) * B / static_cast<float>(g_ - 1) : 0);
  // The minimum density of 2 in Configure keeps this divisor above zero.
  for (uint32_t j = 0; j < e_; ++j) strip(A + static_cast<float>(j) * (T - A) / static_cast<float>(e_ - 1));
  while (written < 2) pair(corners[written++]);
  out->push_back({W, H, L_, 0, 0, -1, 1, 1});

  auto radius = [&](float phi) { return rW * std::pow(k, phi / (2 * kPi)); };
  for (PagePeelVertex& v : *out) {
    float d = v.z, shift = 0;
    if (d >= A && d < F) {
      // At a quarter turn with rW = 0.1 and k = 1, delta is 0.157, so the point moves 0.057 along
      // the peel and rises by 0.1.
      float delta = F - d, phi = delta / rW, alpha = -phi - kPi / 2, R = radius(phi);
      shift = delta + R * std::cos(alpha);
      v.z = (rW - R) / 2 + (std::sin(alpha) + 1) * R;
      v.nx = -c * std::cos(alpha), v.ny = -s * std::cos(alpha), v.nz = std::sin(alpha);
    } else if (d >= B && d < A) {
      // Reached only with A > 0, when F - A is the full k1 and phi equals the main angle; that is
      // why cM_ and sM_ fit here.
      float phi = (F - A) / rW, alpha = -phi - kPi / 2, R = radius(phi);
      shift = (F - d) + R * std::cos(alpha) - cM_ * (A - d);
      v.z = (std::sin(alpha) + 1) * R - std::cos(alpha) * (A - d) + (rW - R) / 2;
      v.nx = c * sM_, v.ny = s * sM_, v.nz = -cM_;
    } else if (d >= 0 && d < B) {
      float phi = (F - A) / rW, alpha = -phi - kPi / 2, R = radius(phi);
      float psi = (B - d) / rS, beta = kPi / 2 - aM + psi, r2 = rS * std::pow(k, psi / (2 * kPi));
      float h = (rS - r2) / 2;
      shift = (F - d) + R * std::cos(alpha) - cM_ * (A - B) + (std::cos(beta) - sM_) * r2 - sM_ * h;
      v.z = (std::sin(alpha) + 1) * R + (rW - R) / 2 - std::cos(alpha) * (A - B) + (std::sin(beta) - cM_) * r2 -
            cM_ * h;
      v.nx = c * std::cos(beta), v.ny = s * std::cos(beta), v.nz = -std::sin(beta);
    } else {
      v.z = 0;
    }
    v.x += shift * c, v.y += shift * s;
    if (flipX_) v.x = W - v.x, v.u = 1 - v.u, v.nx = -v.nx;
    if (flipY_) v.y = H - v.y, v.v = 1 - v.v, v.ny = -v.ny;
    v.x -= W / 2;
    v.y = 1 - v.y - H / 2;
    // nz keeps its sign, because it was already written for the turned axis: -1 on a flat page.
    v.z = -v.z;
    v.ny = -v.ny;
  }
}

void Qb_PagePeel::ReleaseBuffers() {
  Drop(positions_);
  Drop(normals_);
  Drop(texCoords_);
  Drop(indexBuffer_);
}

HRESULT Qb_PagePeel::Update(IDirect3DDevice9* device, float x) {
  if (!vertices_ || !device) return E_FAIL;
  if (!std::isfinite(x)) x = 0;
  if (!positions_ || !normals_ || !texCoords_ || !indexBuffer_) {
    ReleaseBuffers();
    const DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
    void* data = nullptr;
    if (device->CreateVertexBuffer(vertices_ * 12, usage, 0, D3DPOOL_DEFAULT, &positions_, nullptr) < 0 ||
        device->CreateVertexBuffer(vertices_ * 12, usage, 0, D3DPOOL_DEFAULT, &normals_, nullptr) < 0 ||
        device->CreateVertexBuffer(vertices_ * 8, usage, 0, D3DPOOL_DEFAULT, &texCoords_, nullptr) < 0 ||
        device->CreateIndexBuffer(indices_ * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indexBuffer_,
                                  nullptr) < 0 ||
        indexBuffer_->Lock(0, 0, &data, 0) < 0) {
      ReleaseBuffers();
      return E_FAIL;
    }
    uint16_t* idx = static_cast<uint16_t*>(data);
    // Neither the number nor the order of the vertices depends on x, so the indices are written
    // only when the buffers are made.
    for (uint32_t i = 0; i <= g_ + e_ + 1; ++i) {
      const uint32_t q[6] = {2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 2, 2 * i + 1, 2 * i + 3};
      for (uint32_t v : q) *idx++ = static_cast<uint16_t>(v);
    }
    indexBuffer_->Unlock();
  }
  Build(x, &scratch_);
  void *p = nullptr, *n = nullptr, *t = nullptr;
  if (positions_->Lock(0, 0, &p, D3DLOCK_DISCARD) < 0) return E_FAIL;
  if (normals_->Lock(0, 0, &n, D3DLOCK_DISCARD) < 0) {
    positions_->Unlock();
    return E_FAIL;
  }
  if (texCoords_->Lock(0, 0, &t, D3DLOCK_DISCARD) < 0) {
    positions_->Unlock();
    normals_->Unlock();
    return E_FAIL;
  }
  float *pp = static_cast<float*>(p), *nn = static_cast<float*>(n), *tt = static_cast<float*>(t);
  for (const PagePeelVertex& v : scratch_) {
    *pp++ = v.x, *pp++ = v.y, *pp++ = v.z;
    *nn++ = v.nx, *nn++ = v.ny, *nn++ = v.nz;
    *tt++ = v.u, *tt++ = v.v;
  }
  positions_->Unlock();
  normals_->Unlock();
  texCoords_->Unlock();
  return 0;
}
