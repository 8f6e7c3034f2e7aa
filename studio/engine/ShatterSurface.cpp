// Qb_Shatter as a surface geometry: reference count, the graphic device and
// the property set with its "FXTime"; the streams are read by the effects.
#include "studio/engine/EngineObject.h"
#include "studio/engine/Shatter.h"

// Gives a shatter its COM face: interface lookup and counting go to shared helpers, Initialize
// sets up the property set around fxTime_, and the buffer getters answer success with no buffers
// and zero counts.
HRESULT Qb_Shatter::QueryInterface(REFIID iid, void** object) {
  IUnknown* self = static_cast<IQBAVS1_SurfaceGeometry*>(this);
  return AnswerInterface(iid, object, {{&IID_IUnknown, self}, {&IID_IQBAVS1_SurfaceGeometry, self}});
}

ULONG Qb_Shatter::AddRef() { return CountUp(); }

ULONG Qb_Shatter::Release() { return CountDown(); }

HRESULT Qb_Shatter::Initialize(IQBGraphicDevice* device) {
  if (!device) return E_POINTER;
  // set_ marks an initialized shatter, so a second call changes nothing and the first device
  // stays.
  if (set_) return QBAVS_S_ALREADY_INITIALIZED;
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) < 0 || !set) return E_FAIL;
  set_ = set;
  fxTime_ = 0;
  set_->AssignProp(QBATOM_FLOAT32, 0, AtomFromName("FXTime"), &fxTime_, sizeof(fxTime_));
  set_->AddNotification(this, 0, 0, 0);
  KeepReference(graphicDevice_, device);
  return 0;
}

HRESULT Qb_Shatter::GetPropertySet(IQBPropertySet** set) { return HandOutHeld(set_, set); }

HRESULT Qb_Shatter::GetVertexBuffers(IDirect3DVertexBuffer9** positions, IDirect3DVertexBuffer9** normals,
                                     IDirect3DVertexBuffer9** texCoords) {
  // Each output is optional; those given are nulled so that a caller who releases what it got
  // finds no stale pointer.
  if (positions) *positions = nullptr;
  if (normals) *normals = nullptr;
  if (texCoords) *texCoords = nullptr;
  return 0;
}

HRESULT Qb_Shatter::GetIndexBuffer(IDirect3DIndexBuffer9** indices, uint32_t* vertexCount, uint32_t* triangleCount) {
  if (indices) *indices = nullptr;
  if (vertexCount) *vertexCount = 0;
  if (triangleCount) *triangleCount = 0;
  return 0;
}
