// An effect entry's engine parts: the spline over its "SplinePath" points
// and the surface geometry its "Geometry" names.
#include "studio/core/ClassRegistry.h"
#include "studio/engine/SurfaceGeometry.h"
#include "studio/properties/Atom.h"
#include "studio/properties/IQBSpline.h"
#include "studio/show/EffectSet.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

// A spline is made once. When the class cannot be created or refuses the points, spline_ stays
// null and the points remain plain stored data; LoadContents goes on without an error.
void QBEffectSet::CreateSpline() {
  IQBPropertySet* points = splinePath_.Value();
  if (!points || spline_) return;
  IQBSpline* spline = nullptr;
  if (QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline)) != 0 || !spline) return;
  if (spline->SetPropertySet(points) != 0) {
    spline->Release();
    return;
  }
  spline_ = spline;
}

// Old parts are released first, so this can run again on an entry that already has them. Without a
// graphic device the geometry is kept but not initialized. The reference from GetPropertySet is
// held until ReleaseEngineParts or the next run.
void QBEffectSet::CreateSurfaceGeometry() {
  if (geometry_) geometry_->Release();
  if (geometrySet_) geometrySet_->Release();
  geometry_ = nullptr;
  geometrySet_ = nullptr;
  IQBAVS1_SurfaceGeometry* geometry = CreateGeometryFromProperty(entrySet_.Value());
  if (!geometry) return;
  IQBShowEngine* engine = host_ ? host_->Engine() : nullptr;
  if (engine && engine->GraphicDevice()) geometry->Initialize(engine->GraphicDevice());
  geometry_ = geometry;
  geometry_->GetPropertySet(&geometrySet_);
}

void QBEffectSet::ReleaseEngineParts() {
  if (spline_) spline_->Release();
  if (geometry_) geometry_->Release();
  if (geometrySet_) geometrySet_->Release();
  spline_ = nullptr;
  geometry_ = nullptr;
  geometrySet_ = nullptr;
}

namespace {

// size counts the bytes of value that are stored: 12 for the three floats of a vector, 16 for a
// quaternion's four, so a vector's fourth float is not written.
struct TransformKey {
  const char* name;
  int32_t type;
  float value[4];
  uint32_t size;
};
constexpr TransformKey kTransformKeys[] = {
    {"position", QBATOM_VECTOR3, {0, 0, 0, 0}, 12},
    {"scale", QBATOM_VECTOR3, {1, 1, 1, 0}, 12},
    {"translation", QBATOM_VECTOR3, {0, 0, 0, 0}, 12},
    {"orientation", QBATOM_QUATERNION, {0, 0, 0, 1}, 16},
};

}  // namespace

HRESULT QBEffectSet::EnsureSplineTransformDefaults(double position) {
  IQBPropertySet* point = nullptr;
  if (!spline_ || spline_->GetPoint(position, &point) != 0 || !point) return E_FAIL;
  for (const TransformKey& key : kTransformKeys) {
    const QBAtom atom = AtomFromName(key.name);
    uint32_t length = 0;
    if (point->GetProp(nullptr, 0, atom, nullptr, &length) == 0) continue;
    point->SetProp(key.type, 0, atom, key.value, key.size);
  }
  point->Release();
  return 0;
}

HRESULT QBEffectSet::ClearSplineTransform(double position) {
  IQBPropertySet* point = nullptr;
  if (!spline_ || spline_->GetPoint(position, &point) != 0 || !point) return E_FAIL;
  // Removal results are ignored: a point that lacks some of the keys still gives 0.
  for (const TransformKey& key : kTransformKeys) point->RemoveProp(AtomFromName(key.name), 0, QBPS_DEFAULT_INDEX, true);
  point->Release();
  // The values were removed through the point's own set, so the spline is told separately that it
  // changed.
  spline_->SetDirty();
  return 0;
}
