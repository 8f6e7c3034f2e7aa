// The shattered picture: a jittered grid cut into independent triangles,
// one piece per triangle, in four managed vertex streams (positions,
// normals, texture coordinates, colours) animated on the CPU by gravity and
// force fields. Built once by its effect; destroying it releases the streams.
// As a surface geometry it only carries an "FXTime" setting: its effect
// reads the streams through GetBuffers, the geometry operations hand out
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/D3d9.h"
#include "studio/engine/ForceFields.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/SurfaceGeometry.h"

struct ShatterSettings {
  float pieceWidth = 4, pieceHeight = 4;
  float breakForce = 0;
  float pieceLifetime = 1;
  float gravity[3] = {0, 9.81f, 0};
};

struct ShatterPiece {
  float life = 1;  // also the piece's alpha
  uint8_t free = 0;
  float spin[4] = {0, 0, 0, 1};  // x, y, z, w
  float velocity[3] = {0, 0, 0};
};

struct ShatterBuffers {
  uint32_t vertices = 0;
  IDirect3DVertexBuffer9 *positions = nullptr, *normals = nullptr, *texCoords = nullptr, *colours = nullptr;
};

// Most vertices a shatter may have (one 16-bit index per vertex).
constexpr uint32_t kMaxShatterVertices = 65536;

class Qb_Shatter final : public IQBAVS1_SurfaceGeometry, public QBPropertyNotification,
                          public EngineRefCounted<Qb_Shatter> {
 public:
  Qb_Shatter() = default;
  ~Qb_Shatter() override;
  Qb_Shatter(const Qb_Shatter&) = delete;
  Qb_Shatter& operator=(const Qb_Shatter&) = delete;

  // IQBAVS1_SurfaceGeometry
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(IQBGraphicDevice* device) override;
  HRESULT GetPropertySet(IQBPropertySet** set) override;
  HRESULT SetViewKey(const float*) override { return 0; }
  HRESULT GetVertexBuffers(IDirect3DVertexBuffer9** positions, IDirect3DVertexBuffer9** normals,
                           IDirect3DVertexBuffer9** texCoords) override;
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** indices, uint32_t* vertexCount, uint32_t* triangleCount) override;

  // E_FAIL when the streams cannot be made, the size is not finite or the
  // grid passes kMaxShatterVertices; no pieces are made then.
  HRESULT Build(IDirect3DDevice9* device, const ShatterSettings* settings, uint32_t seed, float uL, float vT,
                float uR, float vB, float width, float height);
  // Advances the pieces to `time`; earlier times change nothing.
  void Update(float time, const Qb_ForceField* const* fields, uint32_t count);
  ShatterBuffers GetBuffers() const;
  void ResetColours();

  const std::vector<ShatterPiece>& Pieces() const { return pieces_; }
  uint32_t VertexCount() const { return vertexCount_; }
  float Clock() const { return clock_; }  // the time the pieces stand at

 private:
  void ReleaseBuffers();

  IDirect3DDevice9* device_ = nullptr;  // not counted
  IDirect3DVertexBuffer9 *positions_ = nullptr, *normals_ = nullptr, *texCoords_ = nullptr, *colours_ = nullptr;
  float gravity_[3] = {0, 0, 0};
  float breakForce_ = 0, fadeRate_ = 1, clock_ = 0;
  std::vector<ShatterPiece> pieces_;
  uint32_t vertexCount_ = 0;

  IQBGraphicDevice* graphicDevice_ = nullptr;
  IQBPropertySet* set_ = nullptr;
  float fxTime_ = 0;
};
