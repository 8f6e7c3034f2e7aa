// Surface geometries: objects that hand a video object ready-made vertex
// streams (position, normal, texture coordinates) and an index buffer for a
// picture surface, made by class name from a registry.
//
// Lifecycle: made (count 1, own property set) -> Initialize(device) -> the
// device attaches it (SetDevice) -> GetVertexBuffers/GetIndexBuffer each
// frame -> last Release.
#pragma once

#include <mutex>

#include "studio/core/RefCounted.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/GraphicDevice.h"

struct IQBAVS1_SurfaceGeometry : IUnknown {
  virtual HRESULT Initialize(IQBGraphicDevice* device) = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual HRESULT SetViewKey(const float* key) = 0;
  // Builds when needed and hands out the streams without references.
  virtual HRESULT GetVertexBuffers(IDirect3DVertexBuffer9** positions, IDirect3DVertexBuffer9** normals,
                                   IDirect3DVertexBuffer9** texCoords) = 0;
  virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** indices, uint32_t* vertexCount,
                                 uint32_t* triangleCount) = 0;

 protected:
  ~IQBAVS1_SurfaceGeometry() = default;
};

// Shared part of the built-in geometries: buffers, device attachment, the
// property set and the build mutex.
class BaseGeometry : public IQBAVS1_SurfaceGeometry,
                     public IQBGraphicDeviceCallback,
                     public QBPropertyNotification,
                     public EngineRefCounted<BaseGeometry> {
 public:
  BaseGeometry();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(IQBGraphicDevice* device) override;
  HRESULT GetPropertySet(IQBPropertySet** set) override;
  HRESULT SetViewKey(const float*) override { return 0; }
  HRESULT GetVertexBuffers(IDirect3DVertexBuffer9** positions, IDirect3DVertexBuffer9** normals,
                           IDirect3DVertexBuffer9** texCoords) override;
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** indices, uint32_t* vertexCount, uint32_t* triangleCount) override;

  HRESULT SetDevice(IDirect3DDevice9* device) override;
  HRESULT ReleaseDeviceObjects() override;
  HRESULT RestoreDeviceObjects() override;

  // Class operations.
  virtual uint32_t VertexCount() = 0;
  virtual uint32_t IndexCount() = 0;
  virtual HRESULT BindProperties(IQBPropertySet*) { return 0; }
  virtual HRESULT Build() = 0;

 protected:
  virtual ~BaseGeometry();
  bool Ready();

  IQBGraphicDevice* graphicDevice_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IQBPropertySet* set_ = nullptr;
  IDirect3DVertexBuffer9* positions_ = nullptr;
  IDirect3DVertexBuffer9* normals_ = nullptr;
  IDirect3DVertexBuffer9* texCoords_ = nullptr;
  IDirect3DIndexBuffer9* indices_ = nullptr;
  uint32_t madeVertices_ = 0;
  uint32_t madeIndices_ = 0;
  std::recursive_mutex mutex_;

 private:
  friend class EngineRefCounted<BaseGeometry>;
};

// The flat 4:3 frame: 4 vertices, 2 triangles.
class PlaneGeometry final : public BaseGeometry {
 public:
  uint32_t VertexCount() override { return 4; }
  uint32_t IndexCount() override { return 6; }
  HRESULT Build() override;
};

using GeometryCreateFunction = IQBAVS1_SurfaceGeometry* (*)();

// The process-wide registry of geometry classes (names cut to 64 characters).
bool RegisterGeometryClass(const char* name, GeometryCreateFunction create);
// A new geometry (count 1, not initialised) of a registered class, or null.
IQBAVS1_SurfaceGeometry* CreateGeometryByName(const char* name);
// From the set's "Geometry" (index 0): a narrow or wide class name of a
// registered class, or a GUID made through the class registry; else null.
IQBAVS1_SurfaceGeometry* CreateGeometryFromProperty(IQBPropertySet* set);
// Registers "PlaneGeometry", "GridGeometry" and "BlindsGeometry" once, in
// that order.
void RegisterBuiltInGeometries();
