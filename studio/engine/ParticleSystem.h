// The engine's particle library: a manager owning particle systems and a
// cache of particle textures; systems keep their particles in a vertex and
// index buffer, split them by a plane into those behind and in front of a
// picture, sort each half farthest first and draw camera-facing squares.
//
// Lifecycle: ParticleMgr constructed -> Init -> AddSystem -> per frame
// Update, RenderBack, RenderFront -> Release/RestoreDeviceObjects on device
// loss -> Shutdown (or destruction).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/D3dxMath.h"

class ParticleMgr;

struct ParticleTexture {
  int32_t refCount = 1;
  uint32_t width = 0, height = 0;
  uint32_t bitsPerPixel = 32;
  IDirect3DTexture9* texture = nullptr;
};

// Position, diffuse colour, one texture-coordinate pair.
struct ParticleVertex {
  float x, y, z;
  D3DCOLOR color;
  float u, v;
};
static_assert(sizeof(ParticleVertex) == 24);
constexpr DWORD kParticleFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class SP_Particle {
 public:
  virtual ~SP_Particle() = default;
  // Four vertices at the view-space position (computed here) +- half size.
  virtual void WriteVertices(ParticleVertex* out, const D3DXMATRIX& m);
  virtual void WriteIndices(uint16_t* out, uint32_t base);

  uint8_t alive = 1;
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;  // view space, from the last drawing
  float alpha = 1;
  uint32_t color = 0xFFFFFFFFu;
  float halfSize = 1;
  float uL = 0, vT = 0, uR = 1, vB = 1;
};

class SP_StandardParticle final : public SP_Particle {};

class SP_ParticleSystem {
 public:
  explicit SP_ParticleSystem(ParticleMgr* manager) : manager_(manager) {}
  virtual ~SP_ParticleSystem();
  virtual bool Update(float step) = 0;
  virtual void RenderBack(const D3DXMATRIX& m) = 0;
  virtual void RenderFront(const D3DXMATRIX& m) = 0;
  virtual SP_Particle* NewParticle() = 0;
  virtual bool SetCount(uint32_t count) = 0;
  virtual bool ReleaseDeviceObjects() { return true; }
  virtual bool RestoreDeviceObjects() { return true; }

  // Rebuilds the front and back lists from the alive particles.
  void SplitAndSort();
  void SetSplitPlane(const float plane[4]);
  void SetSort(bool on) { sort_ = on; }
  void SetSplit(bool on) { split_ = on; }
  std::vector<SP_Particle*>& Particles() { return particles_; }
  const std::vector<SP_Particle*>& FrontList() const { return front_; }
  const std::vector<SP_Particle*>& BackList() const { return back_; }

 protected:
  bool AllocBuffers(uint32_t vertices, uint32_t indices, uint32_t vertexSize, DWORD format);
  void ReleaseBuffers();
  // Draws one list with the given blend and texture.
  void DrawList(const std::vector<SP_Particle*>& list, const D3DXMATRIX& m, DWORD srcBlend, DWORD dstBlend,
                IDirect3DTexture9* texture);

  std::vector<SP_Particle*> particles_;
  std::vector<SP_Particle*> front_, back_;
  std::vector<uint64_t> sortKeys_;     // the sort's scratch: depth and place
  std::vector<SP_Particle*> sorting_;  // the list as it was
  float plane_[4] = {0, 0, -1, -0.0f};
  bool sort_ = true, split_ = true;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
  IDirect3DIndexBuffer9* indices_ = nullptr;
  uint32_t vertexBytes_ = 0, indexBytes_ = 0;
  ParticleMgr* manager_;
};

struct SP_ManualDescriptor {
  uint32_t count = 100;
  ParticleTexture* texture = nullptr;
  DWORD srcBlend = 5;  // source alpha
  DWORD dstBlend = 2;  // one
};

class SP_ManualSystem final : public SP_ParticleSystem {
 public:
  SP_ManualSystem(ParticleMgr* manager, const SP_ManualDescriptor* descriptor);
  ~SP_ManualSystem() override;
  bool Update(float) override { return true; }
  void RenderBack(const D3DXMATRIX& m) override;
  void RenderFront(const D3DXMATRIX& m) override;
  SP_Particle* NewParticle() override { return new SP_StandardParticle(); }
  bool SetCount(uint32_t count) override;
  bool ReleaseDeviceObjects() override;
  bool RestoreDeviceObjects() override;
  void SetBlendModes(DWORD source, DWORD destination);

 private:
  SP_ManualDescriptor descriptor_;
};

struct ParticleMgrInit {
  int32_t width = -1, height = -1;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

class ParticleMgr {
 public:
  ParticleMgr() = default;
  ~ParticleMgr() { Shutdown(); }
  ParticleMgr(const ParticleMgr&) = delete;
  ParticleMgr& operator=(const ParticleMgr&) = delete;

  bool Init(const ParticleMgrInit& init);
  void AddSystem(SP_ParticleSystem* system) { systems_.push_back(system); }
  void Update(float step);
  void RenderBack(const D3DXMATRIX& m);
  void RenderFront(const D3DXMATRIX& m);
  bool ReleaseDeviceObjects();
  bool RestoreDeviceObjects();
  void Shutdown();
  // A cached texture (count raised when asked) or a newly loaded one; null
  // when loading fails.
  ParticleTexture* GetTexture(const std::string& name, bool addReference);
  ParticleTexture* LoadTexture(const std::string& name);
  // Drops one reference of a cached texture, freeing it at 0.
  void ReleaseTexture(ParticleTexture* texture);
  IDirect3DDevice9* Device() const { return device_; }
  size_t SystemCount() const { return systems_.size(); }

 private:
  std::vector<SP_ParticleSystem*> systems_;
  int32_t width_ = -1, height_ = -1;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::map<std::string, ParticleTexture*> textures_;
};
