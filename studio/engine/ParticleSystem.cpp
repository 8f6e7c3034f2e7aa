/*
 * Keeps particle systems and their shared textures, and draws live particles as textured squares
 * facing the viewer. ParticleMgr::Update advances the systems, deletes those that report their end
 * and has the others sort their live particles into a front and a back list. RenderBack and
 * RenderFront draw these lists through DrawList, so a caller can draw something between the two.
 * The sort reads the view depth that WriteVertices stored at an earlier draw. The buffers live in
 * the default pool, so ReleaseDeviceObjects and RestoreDeviceObjects must surround a device reset.
 */
#include "studio/engine/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/d3d9/D3dxTexture.h"
#include "studio/core/DebugTrace.h"

namespace {

// Keys hold a depth's bits in their low half and the particle's place in
// the list in the high half.
inline float KeyDepth(uint64_t k) {
  const uint32_t bits = static_cast<uint32_t>(k);
  float z;
  std::memcpy(&z, &bits, 4);
  return z;
}

// Farthest first: the middle element goes to the front as the pivot and the
// rest are partitioned by "greater than the pivot".
void SortKeys(uint64_t* a, ptrdiff_t n) {
  while (n > 1) {
    std::swap(a[0], a[n / 2]);
    const float pivot = KeyDepth(a[0]);
    ptrdiff_t last = 0;
    for (ptrdiff_t i = 1; i < n; ++i) {
      // std::swap(a[++last], a[i]) when a[i] is farther, without a branch
      // (last + 1 <= i: when equal both stores write a[i] back).
      const uint64_t x = a[i], y = a[last + 1];
      const bool farther = KeyDepth(x) > pivot;
      // All ones when farther, else zero, so it selects between x and y. After each step
      // a[1..last] are farther than the pivot and a[last + 1..i] are not.
      const uint64_t pick = 0 - static_cast<uint64_t>(farther);
      a[i] = (y & pick) | (x & ~pick);
      a[last + 1] = (x & pick) | (y & ~pick);
      last += farther;
    }
    // Puts the pivot between the two sides. It belongs to neither, so each pass shortens the range
    // even when all depths are equal or NaN.
    std::swap(a[0], a[last]);
    // Recurse into the smaller side, loop over the larger.
    ptrdiff_t left = last, right = n - last - 1;
    // The smaller side has less than half the keys, so the recursion goes no deeper than about
    // log2(n) even with bad pivots.
    if (left < right) {
      SortKeys(a, left);
      a += last + 1;
      n = right;
    } else {
      SortKeys(a + last + 1, right);
      n = left;
    }
  }
}

// The sort runs on the depths copied beside their places in the list (the
// same swaps, so the same order), each depth read from its particle once.
void SortFarthestFirst(std::vector<SP_Particle*>& list, std::vector<uint64_t>& keys,
                       std::vector<SP_Particle*>& sorting) {
  keys.resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &list[i]->vz, 4);
    // Place 3 at depth 1.0 gives 0x000000033F800000.
    keys[i] = static_cast<uint64_t>(i) << 32 | bits;
  }
  SortKeys(keys.data(), static_cast<ptrdiff_t>(keys.size()));
  // The copy is needed because list is overwritten in sorted order while its old places are still
  // being read.
  sorting.assign(list.begin(), list.end());
  for (size_t i = 0; i < list.size(); ++i) list[i] = sorting[keys[i] >> 32];
}

}  // namespace

void SP_Particle::WriteVertices(ParticleVertex* out, const D3DXMATRIX& m) {
  // The centre goes through m as a row vector and w is not computed, so m must be affine. The
  // corners are offset afterwards, in view space, so the square faces the viewer whatever the
  // rotation, and a scale in m does not change its size.
  vx = x * m._11 + y * m._21 + z * m._31 + m._41;
  vy = x * m._12 + y * m._22 + z * m._32 + m._42;
  vz = x * m._13 + y * m._23 + z * m._33 + m._43;
  float a = alpha * 255;
  // The test !(a > 0) also sends NaN to 0, which keeps the cast defined. An alpha of 0.5 gives
  // 127.5 and so 127; the byte replaces the top byte of color.
  uint32_t byte = !(a > 0) ? 0 : a >= 255 ? 255 : static_cast<uint32_t>(a);
  D3DCOLOR c = byte << 24 | (color & 0x00FFFFFFu);
  float s = halfSize;
  out[0] = {vx - s, vy + s, vz, c, uL, vT};
  out[1] = {vx + s, vy + s, vz, c, uR, vT};
  out[2] = {vx + s, vy - s, vz, c, uR, vB};
  out[3] = {vx - s, vy - s, vz, c, uL, vB};
}

void SP_Particle::WriteIndices(uint16_t* out, uint32_t base) {
  const uint16_t b = static_cast<uint16_t>(base);
  // Two triangles share the diagonal from corner 0 to corner 2; a base of 4 gives 4, 5, 6 and 4,
  // 6, 7.
  out[0] = b, out[1] = static_cast<uint16_t>(b + 1), out[2] = static_cast<uint16_t>(b + 2);
  out[3] = b, out[4] = static_cast<uint16_t>(b + 2), out[5] = static_cast<uint16_t>(b + 3);
}

SP_ParticleSystem::~SP_ParticleSystem() {
  for (SP_Particle* p : particles_) delete p;
  ReleaseBuffers();
}

void SP_ParticleSystem::SetSplitPlane(const float plane[4]) { std::memcpy(plane_, plane, sizeof(plane_)); }

void SP_ParticleSystem::SplitAndSort() {
  front_.clear();
  back_.clear();
  for (SP_Particle* p : particles_) {
    if (!p->alive) continue;
    // A particle on the plane counts as front, and without a split all live ones do. With the
    // plane (0, 0, 1, -2), z = 2 gives 0 and goes front, z = 1.5 gives -0.5 and goes back. The
    // test uses untransformed positions, so the plane must be in their space.
    bool front = !split_ || plane_[0] * p->x + plane_[1] * p->y + plane_[2] * p->z + plane_[3] >= 0;
    (front ? front_ : back_).push_back(p);
  }
  if (!sort_) return;
  SortFarthestFirst(front_, sortKeys_, sorting_);
  SortFarthestFirst(back_, sortKeys_, sorting_);
}

bool SP_ParticleSystem::AllocBuffers(uint32_t vertices, uint32_t indices, uint32_t vertexSize, DWORD format) {
  ReleaseBuffers();
  IDirect3DDevice9* device = manager_ ? manager_->Device() : nullptr;
  // Multiplied in 64 bits, so the check below sees the full vertex size before it is cut to a
  // UINT.
  uint64_t vb = static_cast<uint64_t>(vertices) * vertexSize, ib = static_cast<uint64_t>(indices) * 2;
  if (!device || vb > 0xFFFFFFFFu ||
      device->CreateVertexBuffer(static_cast<UINT>(vb), D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT, &vertices_,
                                 nullptr) < 0) {
    DebugTrace("SP_ParticleSystem::AllocBuffers() - Failed to create vertex buffer of %d vertices with vertexsize %d, "
               "which makes a total of %d bytes",
               static_cast<int>(vertices), static_cast<int>(vertexSize), static_cast<int>(vb));
    vertices_ = nullptr;
    return false;
  }
  // The sizes are noted only after success; DrawList measures its lists against them.
  vertexBytes_ = static_cast<uint32_t>(vb);
  if (device->CreateIndexBuffer(static_cast<UINT>(ib), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                &indices_, nullptr) < 0) {
    DebugTrace("SP_ParticleSystem::AllocBuffers() - Failed to create 16bit indexbuffer of %d indices, which makes a "
               "total of %d bytes",
               static_cast<int>(indices), static_cast<int>(ib));
    indices_ = nullptr;
    return false;
  }
  indexBytes_ = static_cast<uint32_t>(ib);
  return true;
}

void SP_ParticleSystem::ReleaseBuffers() {
  SafeRelease(vertices_);
  SafeRelease(indices_);
  vertexBytes_ = indexBytes_ = 0;
}

void SP_ParticleSystem::DrawList(const std::vector<SP_Particle*>& list, const D3DXMATRIX& m, DWORD srcBlend,
                                 DWORD dstBlend, IDirect3DTexture9* texture) {
  IDirect3DDevice9* d = manager_ ? manager_->Device() : nullptr;
  if (!d || !vertices_ || !indices_ || list.empty()) return;
  uint32_t n = static_cast<uint32_t>(list.size());
  // A particle takes 4 vertices and 6 indices of 2 bytes, hence the 12: 100 particles need 400
  // vertices and 1200 index bytes. A list too long for the buffers is not drawn at all.
  if (static_cast<uint64_t>(n) * 4 * sizeof(ParticleVertex) > vertexBytes_ || static_cast<uint64_t>(n) * 12 > indexBytes_)
    return;
  void* vp = nullptr;
  void* ip = nullptr;
  if (vertices_->Lock(0, n * 4 * sizeof(ParticleVertex), &vp, D3DLOCK_DISCARD) < 0) return;
  auto* v = static_cast<ParticleVertex*>(vp);
  for (uint32_t i = 0; i < n; ++i) list[i]->WriteVertices(v + 4 * i, m);
  vertices_->Unlock();
  if (indices_->Lock(0, n * 12, &ip, D3DLOCK_DISCARD) < 0) return;
  auto* idx = static_cast<uint16_t*>(ip);
  for (uint32_t i = 0; i < n; ++i) list[i]->WriteIndices(idx + 6 * i, 4 * i);
  indices_->Unlock();

  // WriteVertices has already applied m, so world and view are identity for the draw and put back
  // at the end; the projection in force still applies. The other states set here are not restored,
  // so whatever is drawn next must set its own.
  D3DMATRIX world, view;
  d->GetTransform(D3DTS_WORLD, &world);
  d->GetTransform(D3DTS_VIEW, &view);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  d->SetTransform(D3DTS_WORLD, &identity);
  d->SetTransform(D3DTS_VIEW, &identity);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, srcBlend);
  d->SetRenderState(D3DRS_DESTBLEND, dstBlend);
  d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d->SetTexture(0, texture);
  d->SetVertexShader(nullptr);
  d->SetFVF(kParticleFvf);
  d->SetStreamSource(0, vertices_, 0, sizeof(ParticleVertex));
  d->SetIndices(indices_);
  d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * n, 0, 2 * n);
  d->SetTransform(D3DTS_WORLD, &world);
  d->SetTransform(D3DTS_VIEW, &view);
}

// ---------------------------------------------------------------------------

SP_ManualSystem::SP_ManualSystem(ParticleMgr* manager, const SP_ManualDescriptor* descriptor)
    : SP_ParticleSystem(manager) {
  if (descriptor) descriptor_ = *descriptor;
  if (!SetCount(descriptor_.count)) {
    DebugTrace("SP_ManualSystem::SP_ManualSystem() - Failed to create the system successfully, releasing internal "
               "particlesystem memory, this system won't be rendered!");
    // The particles stay, but without buffers DrawList returns at once.
    ReleaseBuffers();
    return;
  }
  for (SP_Particle* p : particles_) *p = SP_StandardParticle();
  sort_ = split_ = false;
}

SP_ManualSystem::~SP_ManualSystem() {
  // The manager must still be alive here, because the last release takes the texture out of its
  // map.
  if (descriptor_.texture && manager_) manager_->ReleaseTexture(descriptor_.texture);
}

// Keeps the particles already there, removing or adding only at the end, then makes the buffers
// anew even for an unchanged count. front_ and back_ are not touched; SplitAndSort rebuilds them.
bool SP_ManualSystem::SetCount(uint32_t count) {
  while (particles_.size() > count) {
    delete particles_.back();
    particles_.pop_back();
  }
  while (particles_.size() < count) particles_.push_back(NewParticle());
  descriptor_.count = count;
  return AllocBuffers(4 * count, 6 * count, sizeof(ParticleVertex), kParticleFvf);
}

void SP_ManualSystem::RenderBack(const D3DXMATRIX& m) {
  // back_ is empty unless split_ was set at the last SplitAndSort; without a split RenderFront
  // draws everything.
  DrawList(back_, m, descriptor_.srcBlend, descriptor_.dstBlend,
           descriptor_.texture ? descriptor_.texture->texture : nullptr);
}

void SP_ManualSystem::RenderFront(const D3DXMATRIX& m) {
  DrawList(front_, m, descriptor_.srcBlend, descriptor_.dstBlend,
           descriptor_.texture ? descriptor_.texture->texture : nullptr);
}

bool SP_ManualSystem::ReleaseDeviceObjects() {
  ReleaseBuffers();
  return true;
}

bool SP_ManualSystem::RestoreDeviceObjects() {
  uint32_t n = static_cast<uint32_t>(particles_.size());
  if (!AllocBuffers(4 * n, 6 * n, sizeof(ParticleVertex), kParticleFvf)) {
    DebugTrace("SP_ManualSystem::RestoreDeviceObjects() - Failed to alloc buffers!");
    return false;
  }
  return true;
}

void SP_ManualSystem::SetBlendModes(DWORD source, DWORD destination) {
  descriptor_.srcBlend = source;
  descriptor_.dstBlend = destination;
}

// ---------------------------------------------------------------------------

bool ParticleMgr::Init(const ParticleMgrInit& init) {
  DebugTrace("ParticleMgr: Initializing...");
  // A size of -1 means not set, and Shutdown puts it back. Nothing is stored until every check has
  // passed. The two interfaces are kept without an added reference, so they must stay alive until
  // Shutdown.
  const char* failure = nullptr;
  if (init.width == -1) failure = "ParticleMgr: Screen width not set yet!";
  else if (init.height == -1) failure = "ParticleMgr: Screen height not set yet!";
  else if (!init.d3d) failure = "ParticleMgr: Direct3D object not set yet!";
  else if (!init.device) failure = "ParticleMgr: Direct3D device not set yet!";
  if (failure) {
    DebugTrace("%s", failure);
    return false;
  }
  if (init.width < 0 || init.width > 5000) {
    DebugTrace("ParticleMgr: Screen width not a valid value!  (value=%d)", init.width);
    return false;
  }
  if (init.height < 0 || init.height > 5000) {
    DebugTrace("ParticleMgr: Screen height not a valid value! (value=%d)", init.height);
    return false;
  }
  width_ = init.width;
  height_ = init.height;
  d3d_ = init.d3d;
  device_ = init.device;
  return true;
}

void ParticleMgr::Update(float step) {
  for (size_t i = 0; i < systems_.size();) {
    if (systems_[i]->Update(step)) {
      systems_[i]->SplitAndSort();
      ++i;
      continue;
    }
    delete systems_[i];
    // The last system fills the gap and i stays, so the moved one is updated next. With {A, B, C}
    // and A ending, C is now at 0, so the drawing order can change.
    systems_[i] = systems_.back();
    systems_.pop_back();
  }
}

void ParticleMgr::RenderBack(const D3DXMATRIX& m) {
  for (SP_ParticleSystem* s : systems_) s->RenderBack(m);
}

void ParticleMgr::RenderFront(const D3DXMATRIX& m) {
  for (SP_ParticleSystem* s : systems_) s->RenderFront(m);
}

bool ParticleMgr::ReleaseDeviceObjects() {
  bool ok = true;
  for (auto& [name, t] : textures_) SafeRelease(t->texture);
  // ok comes second in the &&, so each system is called even after one has failed.
  for (SP_ParticleSystem* s : systems_) ok = s->ReleaseDeviceObjects() && ok;
  return ok;
}

bool ParticleMgr::RestoreDeviceObjects() {
  bool ok = true;
  for (auto& [name, t] : textures_) {
    SafeRelease(t->texture);
    ParticleTexture* loaded = LoadTexture(name);
    if (!loaded) {
      ok = false;
      continue;
    }
    // Only the contents move over: systems keep pointing at the same record and its reference
    // count stays. The temporary record then goes, its texture now held by t.
    t->texture = loaded->texture;
    t->width = loaded->width;
    t->height = loaded->height;
    t->bitsPerPixel = loaded->bitsPerPixel;
    delete loaded;
  }
  for (SP_ParticleSystem* s : systems_) ok = s->RestoreDeviceObjects() && ok;
  return ok;
}

void ParticleMgr::Shutdown() {
  DebugTrace("ParticleMgr: Shutting down...");
  std::vector<SP_ParticleSystem*> systems;
  // Systems go before textures, because ~SP_ManualSystem gives its texture back through
  // ReleaseTexture, which still reads the record. The swap leaves systems_ empty while the
  // destructors run.
  systems.swap(systems_);
  for (SP_ParticleSystem* s : systems) delete s;
  for (auto& [name, t] : textures_) {
    SafeRelease(t->texture);
    delete t;
  }
  textures_.clear();
  width_ = height_ = -1;
  d3d_ = nullptr;
  device_ = nullptr;
}

ParticleTexture* ParticleMgr::GetTexture(const std::string& name, bool addReference) {
  auto it = textures_.find(name);
  if (it != textures_.end()) {
    // addReference matters only for a texture already loaded; a new record keeps the count it was
    // made with.
    if (addReference) ++it->second->refCount;
    return it->second;
  }
  ParticleTexture* t = LoadTexture(name);
  // A failed load is not remembered, so the next request tries the file again.
  if (t) textures_[name] = t;
  return t;
}

// The returned record is not in textures_ and belongs to the caller: GetTexture stores it,
// RestoreDeviceObjects empties and deletes it.
ParticleTexture* ParticleMgr::LoadTexture(const std::string& name) {
  DebugTrace("QuelbrookParticles : Trying to load texture '%s'", name.c_str());
  auto* record = new ParticleTexture();
  D3DXIMAGE_INFO info{};
  if (!device_ ||
      D3DXCreateTextureFromFileExA(device_, name.c_str(), D3DX_FROM_FILE, D3DX_FROM_FILE, 1, 0, D3DFMT_A4R4G4B4,
                                   D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_DEFAULT, 0,
                                   &info, nullptr, &record->texture) < 0 ||
      !record->texture) {
    DebugTrace("QuelbrookParticles : *warning* Failed to allocate texture!");
    delete record;
    return nullptr;
  }
  record->width = info.Width;
  record->height = info.Height;
  record->bitsPerPixel = 16;
  return record;
}

void ParticleMgr::ReleaseTexture(ParticleTexture* texture) {
  if (!texture || --texture->refCount > 0) return;
  for (auto it = textures_.begin(); it != textures_.end(); ++it)
    if (it->second == texture) {
      // Out of the map before the delete, so GetTexture cannot find a dead record.
      textures_.erase(it);
      break;
    }
  SafeRelease(texture->texture);
  delete texture;
}
