// What an effect's entries lend the contents they show: the wipe picture
// with its configuration, the environment picture, the mesh and the
// surface geometry.
#include <cstring>

#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

// Can run again on the same content: a picture or mesh already in place is kept, and a picture
// whose video source is not there yet is picked up by a later call.
void CQBEffect::ApplyEntrySources(CQBContent* content, QBEffectSet* entry) {
  if (!content || !entry) return;
  // The wipe picture, once per content.
  CQBContent* wipe = entry->WipeSource();
  if (wipe && wipe->GetVideoSource() && !content->HasWipeSource()) {
    content->SetWipeSourceObject(wipe->GetVideoSource());
    wipePercent_ = 1.0f;
    QBContentWipe& config = content->WipeConfig();
    config.value = wipePercent_.Value();
    config.color = wipeColor_.Value();
    config.softness = wipeSoftness_.Value();
    // The flag is turned round: invertWipe_ 0 gives reverse 1, any other value gives 0.
    config.reverse = invertWipe_.Value() == 0 ? 1 : 0;
    config.mirror = wipeMirror_.Value();
    config.count = count_.Value();
    std::memcpy(config.transform, wipeTransform_.Value().m, sizeof(config.transform));
    content->SetWipeParticlePath(&entry->GetWipeParticleSource());
    content->ApplyWipeSource();
    // A total of 2.5 seconds passes 150 here.
    content->SetObjectResolution(static_cast<float>(GetTotalSeconds() * 60.0));
  }
  // The environment picture.
  CQBContent* environment = entry->Environment();
  if (environment && environment->GetVideoSource()) {
    if (!content->HasAuxSource()) {
      content->SetAuxSource(environment->GetVideoSource());
      content->ApplyAuxSource();
    }
  } else if (!environment) {
    // Only an entry without an environment picture clears the link; one whose picture has no video
    // source yet leaves the content as it is.
    content->SetAuxSource(nullptr);
  }
  // The mesh.
  if (entry->Has3DObjectSource()) {
    if (!content->HasMeshPath()) {
      const std::u16string path = entry->Get3DObjectFullPath();
      content->SetMeshPath(&path);
      content->ApplyMeshPath();
    }
  } else if (content->HasMeshPath()) {
    content->SetMeshPath(nullptr);
    content->ApplyMeshPath();
  }
  // The surface geometry, passed on to the input behind a keyed content.
  if ((entry->Geometry() && !content->SurfaceGeometry()) || (!entry->Geometry() && content->SurfaceGeometry())) {
    // Reached only when exactly one side has a geometry, so null pointers from the entry take the
    // content's geometry away. A content behind that has keying enabled itself is left alone.
    content->SetSurfaceGeometry(entry->Geometry(), entry->GeometrySet());
    content->ApplySurfaceGeometry();
    CQBContent* behind = KeyBackground(content);
    if (behind && !behind->IsKeyingEnabled()) {
      behind->SetSurfaceGeometry(entry->Geometry(), entry->GeometrySet());
      behind->ApplySurfaceGeometry();
    }
  }
}

void CQBEffect::RefreshSourceLinks() {
  if (fxId_ == 1005) return;
  for (const auto& e : entries_) {
    CQBContent* shown = ShownContent(e->Layer(), e->Slot());
    // With takes allowed this may be the input's take player instead of the live camera, so the
    // sources land on the object that is shown.
    if (shown && shown->IsCameraInput()) shown = e->CameraShowing(shown->GetInputIndex(), true);
    if (!shown) continue;
    ApplyEntrySources(shown, e.get());
    // The content behind a keyed one gets the sources only from a played entry, and not in a
    // camera effect.
    if (IsCameraEffect() || !IsPlayedEntry(e.get())) continue;
    if (CQBContent* behind = KeyBackground(shown)) ApplyEntrySources(behind, e.get());
  }
}
