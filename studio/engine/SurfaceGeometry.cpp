/*
 * Supplies meshes for drawing as Direct3D 9 buffers, with positions, normals and texture
 * coordinates in separate vertex buffers plus one index buffer. The base class owns the device
 * reference and the buffers, while a derived class gives the counts and fills the buffers in
 * Build. Building happens on demand in GetVertexBuffers, so a device must be set first and the
 * index buffer fetched afterwards. One recursive mutex guards the buffers, since Build locks it
 * again through RestoreDeviceObjects. A separate registry maps names to factories, so that a
 * property set can choose the geometry.
 */
#include "studio/engine/SurfaceGeometry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "studio/core/ClassRegistry.h"
#include "studio/engine/TileGeometries.h"

BaseGeometry::BaseGeometry() {
  // Without a set the object still works, but GetPropertySet fails and Initialize binds no
  // properties.
  if (CreatePropertySet(&set_) < 0) set_ = nullptr;
}

BaseGeometry::~BaseGeometry() {
  if (graphicDevice_) {
    // The callback is withdrawn first, so that the graphic device keeps no pointer to an object
    // being destroyed.
    graphicDevice_->RemoveCallback(this);
    graphicDevice_->Release();
  }
  if (set_) set_->Release();
  ReleaseDeviceObjects();
  if (device_) device_->Release();
}

HRESULT BaseGeometry::QueryInterface(REFIID iid, void** object) {
  IUnknown* self = static_cast<IQBAVS1_SurfaceGeometry*>(this);
  return AnswerInterface(iid, object,
                         {{&IID_IUnknown, self},
                          {&IID_IQBAVS1_SurfaceGeometry, self},
                          {&IID_IQBGraphicDeviceCallback, static_cast<IQBGraphicDeviceCallback*>(this)}},
                         E_FAIL);
}

ULONG BaseGeometry::AddRef() { return CountUp(); }

ULONG BaseGeometry::Release() { return CountDown(); }

HRESULT BaseGeometry::Initialize(IQBGraphicDevice* device) {
  if (!device) return E_POINTER;
  // A second call keeps the first device, even if another one is passed.
  if (graphicDevice_) return QBAVS_S_ALREADY_INITIALIZED;
  device->AddRef();
  graphicDevice_ = device;
  graphicDevice_->AddCallback(this);
  if (set_) BindProperties(set_);
  return 0;
}

HRESULT BaseGeometry::GetPropertySet(IQBPropertySet** set) {
  if (!set || !set_) return E_FAIL;
  set_->AddRef();
  *set = set_;
  return 0;
}

// The pointers are handed out without an added reference. They stay valid only until the buffers
// are rebuilt or released, so a caller that keeps one must add its own. Each output may be null if
// it isn't wanted.
HRESULT BaseGeometry::GetVertexBuffers(IDirect3DVertexBuffer9** positions, IDirect3DVertexBuffer9** normals,
                                       IDirect3DVertexBuffer9** texCoords) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  HRESULT hr = Build();
  if (hr == 0) {
    if (positions) *positions = positions_;
    if (normals) *normals = normals_;
    if (texCoords) *texCoords = texCoords_;
  }
  return hr;
}

// Doesn't build anything: before a successful build the index buffer can be null while the counts
// are already nonzero. Three indices make a triangle, so the plane's 6 give 2.
HRESULT BaseGeometry::GetIndexBuffer(IDirect3DIndexBuffer9** indices, uint32_t* vertexCount, uint32_t* triangleCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (indices) *indices = indices_;
  if (vertexCount) *vertexCount = VertexCount();
  if (triangleCount) *triangleCount = IndexCount() / 3;
  return 0;
}

HRESULT BaseGeometry::SetDevice(IDirect3DDevice9* device) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (device) {
    KeepReference(device_, device);
  } else if (device_) {
    // Buffers go before the device that made them.
    ReleaseDeviceObjects();
    device_->Release();
    device_ = nullptr;
  }
  return 0;
}

// Buffers in D3DPOOL_DEFAULT must be released before a Direct3D 9 device can be reset. Clearing
// the made counts as well lets the next build start afresh.
HRESULT BaseGeometry::ReleaseDeviceObjects() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SafeRelease(positions_);
  SafeRelease(normals_);
  SafeRelease(texCoords_);
  SafeRelease(indices_);
  madeVertices_ = madeIndices_ = 0;
  return 0;
}

namespace {

// Keeps a buffer that is large enough but not more than about twice too large. With 100 made, 50
// to 100 wanted reuse it, while 49 or 101 make a new one.
bool NeedsNew(uint32_t wanted, uint32_t made) { return wanted > made || wanted < made / 2; }

}  // namespace

// Creates or resizes the buffers to the current counts but writes no contents; filling them is
// left to Build. Fails without a device.
HRESULT BaseGeometry::RestoreDeviceObjects() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!device_) return E_FAIL;
  const DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  uint32_t vertices = VertexCount(), indices = IndexCount();
  // A buffer of length zero can't be created, so an empty mesh has null buffers, which Ready
  // accepts.
  if (vertices == 0) {
    SafeRelease(positions_);
    SafeRelease(normals_);
    SafeRelease(texCoords_);
    madeVertices_ = 0;
  } else if (!positions_ || !normals_ || !texCoords_ || NeedsNew(vertices, madeVertices_)) {
    SafeRelease(positions_);
    SafeRelease(normals_);
    SafeRelease(texCoords_);
    // A position or normal takes three floats, 12 bytes, and a texture coordinate two, 8 bytes.
    // Four vertices thus need 48, 48 and 32 bytes.
    if (device_->CreateVertexBuffer(vertices * 12, usage, D3DFVF_XYZ, D3DPOOL_DEFAULT, &positions_, nullptr) < 0 ||
        device_->CreateVertexBuffer(vertices * 12, usage, D3DFVF_NORMAL, D3DPOOL_DEFAULT, &normals_, nullptr) < 0 ||
        device_->CreateVertexBuffer(vertices * 8, usage, D3DFVF_TEX1, D3DPOOL_DEFAULT, &texCoords_, nullptr) < 0)
      return E_FAIL;
    madeVertices_ = vertices;
  }
  if (indices == 0) {
    SafeRelease(indices_);
    madeIndices_ = 0;
  } else if (!indices_ || NeedsNew(indices, madeIndices_)) {
    SafeRelease(indices_);
    // Indices are 16 bits wide, so a mesh can't address vertices beyond number 65535.
    if (device_->CreateIndexBuffer(indices * 2, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices_, nullptr) < 0)
      return E_FAIL;
    madeIndices_ = indices;
  }
  return 0;
}

bool BaseGeometry::Ready() {
  return (VertexCount() == 0 || (positions_ && normals_ && texCoords_)) && (IndexCount() == 0 || indices_);
}

// The plane never changes, so it is filled once and again only after its buffers were released.
// With no device it still returns 0 and the buffers remain null, so callers must test the
// pointers.
HRESULT PlaneGeometry::Build() {
  if (Ready()) return 0;
  if (RestoreDeviceObjects() < 0) return 0;
  void* data = nullptr;
  if (texCoords_ && texCoords_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    const float t[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    std::memcpy(data, t, sizeof(t));
    texCoords_->Unlock();
  }
  if (normals_ && normals_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    const float n[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::memcpy(data, n, sizeof(n));
    normals_->Unlock();
  }
  if (indices_ && indices_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    // Both triangles share the edge between corners 3 and 1 and, with x to the right and y up, run
    // clockwise.
    const uint16_t i[6] = {3, 0, 1, 1, 2, 3};
    std::memcpy(data, i, sizeof(i));
    indices_->Unlock();
  }
  if (positions_ && positions_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    // Half the width: the plane is 4/3 wide and 1 high, centred on the origin. Corners run from
    // top left clockwise, matching the texture coordinates above.
    const float w = 2.0f / 3.0f;
    const float p[12] = {-w, 0.5f, 0, w, 0.5f, 0, w, -0.5f, 0, -w, -0.5f, 0};
    std::memcpy(data, p, sizeof(p));
    positions_->Unlock();
  }
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

struct GeometryClass {
  std::string name;
  GeometryCreateFunction create;
};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// Built on first use, so classes can be registered during static initialization of other source
// files. Access it only with RegistryMutex held.
std::vector<GeometryClass>& Registry() {
  static std::vector<GeometryClass> classes;
  return classes;
}

IQBAVS1_SurfaceGeometry* NewPlaneGeometry() { return new PlaneGeometry(); }
IQBAVS1_SurfaceGeometry* NewGridGeometry() { return new GridGeometry(); }
IQBAVS1_SurfaceGeometry* NewBlindsGeometry() { return new BlindsGeometry(); }

}  // namespace

// Names are cut to 64 characters here and in the lookup, so a longer name still finds its class.
// If a name is registered twice, the first entry wins. A null name becomes an empty one, which the
// lookup never matches.
bool RegisterGeometryClass(const char* name, GeometryCreateFunction create) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::string n = name ? name : "";
  if (n.size() > 64) n.resize(64);
  Registry().push_back({n, create});
  return true;
}

IQBAVS1_SurfaceGeometry* CreateGeometryByName(const char* name) {
  if (!name || !*name) return nullptr;
  std::string n = name;
  if (n.size() > 64) n.resize(64);
  GeometryCreateFunction create = nullptr;
  {
    // The lock ends before the factory is called, because the mutex isn't recursive and a factory
    // that used the registry would deadlock.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (const GeometryClass& c : Registry())
      if (c.name == n) {
        create = c.create;
        break;
      }
  }
  return create ? create() : nullptr;
}

// Accepts a class name as a narrow or wide string, or a class id. A missing value, another type or
// an unknown name gives null.
IQBAVS1_SurfaceGeometry* CreateGeometryFromProperty(IQBPropertySet* set) {
  if (!set) return nullptr;
  static const QBAtom kGeometry = AtomFromName("Geometry");
  uint8_t buffer[132] = {};
  int32_t type = 0;
  // Two bytes are held back and stay zero. The remaining 130 hold 64 wide characters and their
  // terminator.
  uint32_t length = sizeof(buffer) - 2;
  if (set->GetProp(&type, 0, kGeometry, buffer, &length) < 0) return nullptr;
  if (type == QBATOM_STRING) {
    std::string name(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), length));
    return CreateGeometryByName(name.c_str());
  }
  if (type == QBATOM_WCSTRING) {
    std::string name;
    // Reads two bytes per character, low byte first; an odd last byte is ignored. Stopping at 65
    // is enough, as the lookup cuts the name to 64.
    for (uint32_t i = 0; i + 1 < length && name.size() < 65; i += 2) {
      char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
      if (c == 0) break;
      if (c > 0x7F) return nullptr;  // registered names are plain ASCII
      name.push_back(static_cast<char>(c));
    }
    return CreateGeometryByName(name.c_str());
  }
  if (type == QBATOM_GUID && length >= sizeof(GUID)) {
    GUID clsid;
    std::memcpy(&clsid, buffer, sizeof(clsid));
    // Only classes registered in this process: the component loader never
    // loads code for an id found in a file.
    IQBAVS1_SurfaceGeometry* geometry = nullptr;
    if (QBCreateInstance(clsid, IID_IQBAVS1_SurfaceGeometry, reinterpret_cast<void**>(&geometry)) < 0) return nullptr;
    return geometry;
  }
  return nullptr;
}

// Must run before the built-in names can be found. Repeated calls are harmless: call_once keeps
// them from adding duplicate entries.
void RegisterBuiltInGeometries() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterGeometryClass("PlaneGeometry", NewPlaneGeometry);
    RegisterGeometryClass("GridGeometry", NewGridGeometry);
    RegisterGeometryClass("BlindsGeometry", NewBlindsGeometry);
  });
}
