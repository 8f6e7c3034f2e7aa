// Qb_PagePeel as a surface geometry: reference count, its property set
// ("FXTime" and the "pagePeel" child set), the device from the graphic
// device's callbacks, and the buffers handed to the video object.
#include "studio/engine/BoundChildSet.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/PagePeel.h"

Qb_PagePeel::~Qb_PagePeel() {
  if (graphicDevice_) {
    // The callback goes first, so the graphic device cannot call into an object that is being torn
    // down.
    graphicDevice_->RemoveCallback(this);
    graphicDevice_->Release();
  }
  if (recordSet_) recordSet_->Release();
  if (set_) set_->Release();
  ReleaseBuffers();
  if (device_) device_->Release();
}

HRESULT Qb_PagePeel::QueryInterface(REFIID iid, void** object) {
  // Both ids answer with the same pointer; the callback base is not offered.
  IUnknown* self = static_cast<IQBAVS1_SurfaceGeometry*>(this);
  return AnswerInterface(iid, object, {{&IID_IUnknown, self}, {&IID_IQBAVS1_SurfaceGeometry, self}});
}

ULONG Qb_PagePeel::AddRef() { return CountUp(); }

ULONG Qb_PagePeel::Release() { return CountDown(); }

HRESULT Qb_PagePeel::Initialize(IQBGraphicDevice* device) {
  if (!device) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (set_) return QBAVS_S_ALREADY_INITIALIZED;
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) < 0 || !set) return E_FAIL;
  set_ = set;
  fxTime_ = 0;
  set_->AssignProp(QBATOM_FLOAT32, 0, AtomFromName("FXTime"), &fxTime_, sizeof(fxTime_));
  bound_ = QBAVS1_PagePeel{};
  recordSet_ = MakeBoundChildSet(set_, "pagePeel", &bound_, sizeof(bound_));
  W_ = 4.0f / 3, H_ = 1;
  // Leaves the configuring to the first GetVertexBuffers, so the record can still be filled in
  // after Initialize.
  dirty_ = true;
  device->AddRef();
  graphicDevice_ = device;
  // Comes last because SetDevice can run inside this call while mutex_ is held, which the
  // recursive mutex allows on the same thread.
  graphicDevice_->AddCallback(this);  // hands over the current device, when there is one
  return 0;
}

HRESULT Qb_PagePeel::GetPropertySet(IQBPropertySet** set) { return HandOutHeld(set_, set); }

HRESULT Qb_PagePeel::GetVertexBuffers(IDirect3DVertexBuffer9** positions, IDirect3DVertexBuffer9** normals,
                                      IDirect3DVertexBuffer9** texCoords) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (positions) *positions = nullptr;
  if (normals) *normals = nullptr;
  if (texCoords) *texCoords = nullptr;
  if (!set_) return E_FAIL;  // not initialised
  if (dirty_) {
    // Cleared before the outcome is known: a rejected record is not tried again, and later
    // requests fail through configured_.
    dirty_ = false;
    QBAVS1_PagePeel record{};
    // Copied under the set's lock, so Configure works on one whole record without holding that
    // lock.
    set_->Lock(true);
    record = bound_;
    set_->Lock(false);
    configured_ = Configure(W_, H_, record) == 0;
  }
  float x = 0;
  set_->Lock(true);
  x = fxTime_;
  set_->Lock(false);
  if (!configured_ || Update(device_, x) < 0) return E_FAIL;
  // Handed out without an added reference; the pointers last until ReleaseBuffers.
  if (positions) *positions = positions_;
  if (normals) *normals = normals_;
  if (texCoords) *texCoords = texCoords_;
  return 0;
}

HRESULT Qb_PagePeel::GetIndexBuffer(IDirect3DIndexBuffer9** indices, uint32_t* vertexCount, uint32_t* triangleCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The index buffer exists only once Update has made it, so GetVertexBuffers has to be called
  // first. Before that the result is still 0, with a null buffer and zero counts.
  const bool ready = configured_ && indexBuffer_;
  if (indices) *indices = ready ? indexBuffer_ : nullptr;
  if (vertexCount) *vertexCount = ready ? vertices_ : 0;
  if (triangleCount) *triangleCount = ready ? indices_ / 3 : 0;
  return 0;
}

HRESULT Qb_PagePeel::SetDevice(IDirect3DDevice9* device) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (device == device_) return 0;
  // The buffers belong to the old device, so they go before it is replaced.
  ReleaseBuffers();
  KeepReference(device_, device);
  return 0;
}

HRESULT Qb_PagePeel::ReleaseDeviceObjects() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ReleaseBuffers();
  return 0;
}
