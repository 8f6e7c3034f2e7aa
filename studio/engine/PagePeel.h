// The page peel: the picture peeled off like a turned page from one corner
// along a direction, rolled around a bend whose radius shrinks with every
// turn and curled once more at its tip. One strip of N vertices recomputed
// on the CPU for each "FXTime" (0 flat, 1 peeled) into dynamic buffers; the
// owner configures it once, asks for the buffers every frame and drops the
// buffers when its device is lost (the next request makes them anew).
//
// The video object owns its page peels directly (Configure, Update). As a
// surface geometry (made by the page-peel factory, count 1) it is set up by
// Initialize: its "FXTime" and "pagePeel" settings live in its own property
// set, it takes the Direct3D device from the graphic device as a device
// callback, and the first buffer request after Initialize configures it
// from its "pagePeel" record.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/d3d9/D3d9.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/SurfaceGeometry.h"

#pragma pack(push, 1)
struct QBAVS1_PagePeel {
  float bendRadiusHeight = 0.1f;
  float bendRadiusWidth = 0.1f;
  float bendAngleMain = 3.14159265f;
  uint8_t bendTip = 1;
  uint8_t padding[3] = {};
  float bendRadiusSmall = 0.03f;
  float bendAngleSmall = 1.57079633f;
  float peelDirAngle = -2.3561945f;
  int32_t polyDensity = 40;
  float radiusShrinkFactor = 0.95f;
};
static_assert(sizeof(QBAVS1_PagePeel) == 36);
#pragma pack(pop)

// A record of zeros (the video object's own record at start).
inline QBAVS1_PagePeel ZeroPagePeel() {
  QBAVS1_PagePeel r;
  r.bendRadiusHeight = r.bendRadiusWidth = r.bendAngleMain = 0;
  r.bendTip = 0;
  r.bendRadiusSmall = r.bendAngleSmall = r.peelDirAngle = r.radiusShrinkFactor = 0;
  r.polyDensity = 0;
  return r;
}

// The record of page preset 1 to 4; false for other numbers.
bool PagePresetRecord(int32_t preset, QBAVS1_PagePeel* record);

struct PagePeelVertex {
  float x, y, z, nx, ny, nz, u, v;
};

class Qb_PagePeel final : public IQBAVS1_SurfaceGeometry, public IQBGraphicDeviceCallback,
                          public EngineRefCounted<Qb_PagePeel> {
 public:
  Qb_PagePeel() = default;
  Qb_PagePeel(const Qb_PagePeel&) = delete;
  Qb_PagePeel& operator=(const Qb_PagePeel&) = delete;
  ~Qb_PagePeel();

  // IQBAVS1_SurfaceGeometry
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(IQBGraphicDevice* device) override;
  HRESULT GetPropertySet(IQBPropertySet** set) override;
  HRESULT SetViewKey(const float*) override { return 0; }
  // E_FAIL and null buffers when the record has no geometry or the buffers
  // cannot be made.
  HRESULT GetVertexBuffers(IDirect3DVertexBuffer9** positions, IDirect3DVertexBuffer9** normals,
                           IDirect3DVertexBuffer9** texCoords) override;
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** indices, uint32_t* vertexCount, uint32_t* triangleCount) override;
  // IQBGraphicDeviceCallback: the buffers are dropped with the device.
  HRESULT SetDevice(IDirect3DDevice9* device) override;
  HRESULT ReleaseDeviceObjects() override;
  HRESULT RestoreDeviceObjects() override { return 0; }

  // E_INVALIDARG for a record without a usable geometry: radii, angles or
  // the shrink factor zero, negative or not finite, fewer than 2 strips, or
  // more than 65,536 vertices.
  HRESULT Configure(float width, float height, const QBAVS1_PagePeel& record);
  // The vertices for progress x ("FXTime"), N of them.
  void Build(float x, std::vector<PagePeelVertex>* out) const;
  // Fills the device buffers for x (made when missing); E_FAIL when they
  // cannot be made or filled.
  HRESULT Update(IDirect3DDevice9* device, float x);
  void ReleaseBuffers();

  uint32_t VertexCount() const { return vertices_; }
  uint32_t IndexCount() const { return indices_; }
  uint32_t TipStrips() const { return g_; }
  IDirect3DVertexBuffer9* Positions() const { return positions_; }
  IDirect3DVertexBuffer9* Normals() const { return normals_; }
  IDirect3DVertexBuffer9* TexCoords() const { return texCoords_; }
  IDirect3DIndexBuffer9* Indices() const { return indexBuffer_; }

 private:
  QBAVS1_PagePeel r_{};
  float W_ = 4.0f / 3, H_ = 1;
  bool flipX_ = false, flipY_ = false;
  float c_ = 1, s_ = 0, cM_ = 0, sM_ = 0, Xc_ = 0, Yc_ = 0, L_ = 0;
  uint32_t g_ = 0, e_ = 0, vertices_ = 0, indices_ = 0;
  IDirect3DVertexBuffer9 *positions_ = nullptr, *normals_ = nullptr, *texCoords_ = nullptr;
  IDirect3DIndexBuffer9* indexBuffer_ = nullptr;
  std::vector<PagePeelVertex> scratch_;

  // The surface-geometry side.
  IQBGraphicDevice* graphicDevice_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;  // from the graphic device
  IQBPropertySet* set_ = nullptr;
  IQBPropertySet* recordSet_ = nullptr;
  QBAVS1_PagePeel bound_{};  // the "pagePeel" child set's record
  float fxTime_ = 0;
  bool dirty_ = false, configured_ = false;
  std::recursive_mutex mutex_;
};
