// The sources an effect lends a content's video object (wipe, environment,
// surface geometry, mesh) and the object settings the effect changes.
#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/SurfaceGeometry.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/engine/WipePalette.h"
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/ObjectRecords.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

namespace {


// Narrow text of at most `bytes` bytes (UTF-8, cut at a character boundary).
std::string Narrow(const std::u16string& text, size_t bytes) {
  std::string out = Utf16ToUtf8(text);
  if (out.size() <= bytes) return out;
  // Steps back over UTF-8 continuation bytes. With a limit of 4, "abc" plus a three-byte character
  // has a continuation byte at index 4, so the cut moves to 3 and leaves "abc".
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

template <typename T>
void Hold(T** slot, T* object) {
  // Adding the new reference before dropping the old one keeps the object alive when both are the
  // same.
  if (object) object->AddRef();
  if (*slot) (*slot)->Release();
  *slot = object;
}

}  // namespace

void CQBContent::SetWipeSourceObject(IQBAVS1_VideoSource* source) { Hold(&wipeSource_, source); }

// Hands the wipe source and its settings to the video object. Does nothing, with result 0, until
// both exist, so it can be called whichever of them arrives first.
HRESULT CQBContent::ApplyWipeSource() {
  if (!wipeSource_ || !videoObject_) return 0;
  HRESULT hr = videoObject_->AssignWipeSource(wipeSource_);
  IQBPropertySet* set = nullptr;
  if (videoObject_->GetPropertySet(&set) == 0 && set) {
    QBAVS1_WipeConfig record;
    // The record is read before it is changed so that fields not set here keep the object's
    // values; if it can't be read, nothing is written.
    if (showrecords::Read(set, "wipeConfig", &record)) {
      record.value = wipe_.value;
      record.color = wipe_.color;
      record.softness = wipe_.softness;
      record.reverse = wipe_.reverse;
      record.mirror = static_cast<uint32_t>(wipe_.mirror);
      std::memcpy(record.transform, wipe_.transform, sizeof(record.transform));
      record.count = wipe_.count;
      showrecords::Write(set, "wipeConfig", record);
    }
    set->Release();
  }
  // The object takes narrow text, limited here to 512 bytes of UTF-8.
  if (!wipeParticlePath_.empty()) videoObject_->SetWipeParticleImage(Narrow(wipeParticlePath_, 512).c_str());
  return hr;
}

void CQBContent::SetWipeParticlePath(const std::u16string* path) {
  if (!path || path->empty()) {
    wipeParticlePath_.clear();
    return;
  }
  wipeParticlePath_ = ResolveStoredPath(host_, *path);
}

// An empty path means no image was set through this content, so the object isn't touched.
void CQBContent::ClearWipeParticlePath() {
  if (wipeParticlePath_.empty()) return;
  wipeParticlePath_.clear();
  if (videoObject_) videoObject_->SetWipeParticleImage(nullptr);
}

// The particle path is cleared even when no source is held. With one, the object is unlinked and
// its shape returned to 0 before the reference is dropped.
void CQBContent::ReleaseWipeSource() {
  ClearWipeParticlePath();
  if (!wipeSource_) return;
  if (videoObject_) {
    videoObject_->AssignWipeSource(nullptr);
    videoObject_->SetShape(0);
  }
  wipeSource_->Release();
  wipeSource_ = nullptr;
}

void CQBContent::SetAuxSource(IQBAVS1_VideoSource* source) { Hold(&auxSource_, source); }

void CQBContent::ApplyAuxSource() {
  if (auxSource_ && videoObject_) videoObject_->SetEnvironmentSource(auxSource_);
}

void CQBContent::ReleaseAuxSource() {
  if (videoObject_) videoObject_->SetEnvironmentSource(nullptr);
  if (auxSource_) auxSource_->Release();
  auxSource_ = nullptr;
}

// Holds references to both the geometry and its property set; the object sees them only when
// ApplySurfaceGeometry runs.
void CQBContent::SetSurfaceGeometry(IQBAVS1_SurfaceGeometry* geometry, IQBPropertySet* geometrySet) {
  if (geometry == geometry_) return;
  Hold(&geometry_, geometry);
  Hold(&geometrySet_, geometrySet);
}

void CQBContent::ApplySurfaceGeometry() {
  if (!videoObject_) return;
  videoObject_->SetSurfaceGeometry(geometry_);
  IQBPropertySet* set = nullptr;
  if (videoObject_->GetPropertySet(&set) == 0 && set) {
    // SetProp takes the address of the value, here a pointer, hence the local variable. A null
    // geometrySet_ is written too, which is how a former surface gets replaced.
    IQBPropertySet* surface = geometrySet_;
    set->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Surface"), &surface, sizeof(surface));
    set->Release();
  }
}

void CQBContent::ReleaseEngineSources() {
  if (!videoObject_) return;
  if (geometry_) geometry_->Release();
  if (geometrySet_) geometrySet_->Release();
  geometry_ = nullptr;
  geometrySet_ = nullptr;
  // Both members are null by now, so this call clears the geometry and the "Surface" property on
  // the object.
  ApplySurfaceGeometry();
}

void CQBContent::SetMeshPath(const std::u16string* path) {
  if (!path) {
    meshPath_.clear();
    return;
  }
  // Keeps at most 259 characters, leaving room for a terminator in a 260-character path.
  meshPath_ = path->substr(0, 259);
}

void CQBContent::ApplyMeshPath() {
  if (!meshPath_.empty() && videoObject_) videoObject_->LoadMesh(Narrow(meshPath_, 260).c_str());
}

// Unloads the mesh only if a path was set, but writes "Shape" 0 whenever there is a video object,
// since a shape can be set without a mesh.
void CQBContent::ClearShape() {
  if (!meshPath_.empty()) {
    if (videoObject_) videoObject_->LoadMesh(nullptr);
    meshPath_.clear();
  }
  if (!videoObject_) return;
  IQBPropertySet* set = nullptr;
  if (videoObject_->GetPropertySet(&set) == 0 && set) {
    const int32_t shape = 0;
    set->SetProp(QBATOM_INT32, 0, AtomFromName("Shape"), &shape, sizeof(shape));
    set->Release();
  }
}

// Resets scale to 1 and translation to 0 on each axis; other transform properties of the object
// aren't touched.
void CQBContent::ResetObjectTransform() {
  IQBPropertySet* set = nullptr;
  if (!videoObject_ || videoObject_->GetPropertySet(&set) != 0 || !set) return;
  const float scale[3] = {1, 1, 1}, translation[3] = {0, 0, 0};
  set->SetProp(QBATOM_VECTOR3, 0, AtomFromName("scale"), scale, sizeof(scale));
  set->SetProp(QBATOM_VECTOR3, 0, AtomFromName("translation"), translation, sizeof(translation));
  set->Release();
}

// Changes only the mute field of the stored preference, so the record must first be read at its
// exact size. Without an audio source there is nothing to mute and the result is 0.
HRESULT CQBContent::ApplyMuteToAudioSource(bool mute) {
  if (!audioSourceSet_) return 0;
  QBAudioPreference preference{};
  int32_t type = 0;
  uint32_t length = sizeof(preference);
  const QBAtom atom = AtomFromName("audioPreference");
  HRESULT hr = audioSourceSet_->GetProp(&type, 0, atom, &preference, &length);
  if (hr != 0 || length != sizeof(preference)) return hr != 0 ? hr : E_FAIL;
  preference.mute = mute ? 1 : 0;
  return audioSourceSet_->SetProp(QBATOM_DATA, 0, atom, &preference, sizeof(preference));
}

// Unlike the mute above, a missing video object is reported as E_FAIL, so the caller learns that
// the value wasn't applied.
HRESULT CQBContent::SetObjectResolution(float resolution) {
  IQBPropertySet* set = nullptr;
  if (!videoObject_ || videoObject_->GetPropertySet(&set) != 0 || !set) return E_FAIL;
  HRESULT hr = set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Resolution"), &resolution, sizeof(resolution));
  set->Release();
  return hr;
}
