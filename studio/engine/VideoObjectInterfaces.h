// The video object (IQBAVS1_VideoObject): one picture of a layer, drawn from
// its video source on a surface in 3-D space (the built-in grid, an outside
// surface geometry or a mesh), with position, rotation, scale, a screen
// offset, opacity, crop, reflection and a drop shadow.
#pragma once

#include "studio/engine/GraphicDevice.h"

struct IQBAVS1_VideoSource;
struct IQBAVS1_SurfaceGeometry;

struct IQBAVS1_VideoObject : IUnknown {
  virtual HRESULT Initialize(IQBGraphicDevice* device) = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual HRESULT SetSurfaceGeometry(IQBAVS1_SurfaceGeometry* geometry) = 0;
  virtual HRESULT LoadMesh(const char* path) = 0;
  virtual HRESULT SetVideoSource(IQBAVS1_VideoSource* source) = 0;
  virtual HRESULT SetOverlaySource(IQBAVS1_VideoSource* source) = 0;
  virtual HRESULT AssignWipeSource(IQBAVS1_VideoSource* source) = 0;
  virtual HRESULT SetEnvironmentSource(IQBAVS1_VideoSource* source) = 0;
  virtual HRESULT SetWipeParticleImage(const char* path) = 0;
  // pass flags: 1 = pass 1, 2 = pass 2.
  virtual void Render(int32_t pass) = 0;
  virtual HRESULT SetPosition(float x, float y, float z) = 0;
  virtual HRESULT GetPosition(float* xyz) = 0;
  virtual HRESULT SetOrientation(const float* quaternion) = 0;
  virtual HRESULT GetOrientation(float* quaternion) = 0;
  virtual HRESULT SetShape(int32_t code) = 0;
  // Vertex columns and rows; E_INVALIDARG below 2 or past 65,536 vertices.
  virtual HRESULT SetGridSize(uint32_t columns, uint32_t rows) = 0;
  virtual HRESULT GetVideoSource(IQBAVS1_VideoSource** source) = 0;

 protected:
  ~IQBAVS1_VideoObject() = default;
};

#pragma pack(push, 1)
struct QBAVS1_RenderState {
  uint8_t reflection, light, shadow, add, opaque, zbuffer, disabled;
};
static_assert(sizeof(QBAVS1_RenderState) == 7);

struct QBAVS1_Shadow {
  int32_t type;
  float opacity, softness, depth;
  float light[3];
};
static_assert(sizeof(QBAVS1_Shadow) == 28);
#pragma pack(pop)

IQBAVS1_VideoObject* NewVideoObject();
