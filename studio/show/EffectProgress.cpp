// An effect's progress applied to the engine: each entry's spline evaluated
// into the objects that show its source, the keyed effects' transform copy,
// and the reactions of the driven object to the values the spline writes.
#include <cstdio>
#include <cstring>

#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/engine/WipePalette.h"
#include "studio/properties/Atom.h"
#include "studio/properties/IQBSpline.h"
#include "studio/show/BindChecks.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/ObjectRecords.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

namespace {

// Returns the object's set with a reference the caller must release, or null when there is no
// object or the call fails.
IQBPropertySet* ObjectSet(IQBAVS1_VideoObject* object) {
  IQBPropertySet* set = nullptr;
  if (!object || object->GetPropertySet(&set) != 0) return nullptr;
  return set;
}

}  // namespace

// An existing engine decides alone: if its grid is null, the host's grid is not tried.
QBLayerGrid* CQBEffect::EngineGrid() const {
  if (!host_) return nullptr;
  if (IQBShowEngine* engine = host_->Engine()) return engine->Grid();
  return host_->LayerGrid();
}

CQBContent* CQBEffect::ShownContent(int32_t layer, int32_t slot) const {
  QBLayerGrid* grid = EngineGrid();
  return grid ? grid->GetObject(layer, slot) : nullptr;
}

bool CQBEffect::IsShownSourceKeyed(int32_t layer, int32_t slot) const {
  CQBContent* content = ShownContent(layer, slot);
  return content && content->IsKeyingEnabled();
}

// `live` looks at what the grid shows in the entry's place, otherwise at the entry's own content.
// The first match in entry order wins, and `layer` is written only when one is found.
bool CQBEffect::HasKeyingSource(int32_t* layer, bool live) const {
  for (const auto& e : entries_) {
    CQBContent* content = live ? ShownContent(e->Layer(), e->Slot()) : e->MainContent();
    if (!content || !content->IsKeyingEnabled()) continue;
    if (layer) *layer = e->Layer();
    return true;
  }
  return false;
}

// Keeps the raw value in progress_ and the reversed, eased one in eased_; the splines get the
// eased one. When reversing, 0.25 becomes 0.75 before Ease.
void CQBEffect::SetProgress(float progress, bool force) {
  // The lock must be recursive, since ApplyProgressToObject takes it again on the same thread.
  std::lock_guard<std::recursive_mutex> hold(playbackLock_);
  float p = reversing_ ? 1.0f - progress : progress;
  // The raw value is compared, so repeating it does nothing unless `force` asks for the objects to
  // be written again.
  if (progress == progress_ && !force) return;
  p = Ease(p);
  eased_ = p;
  progress_ = progress;
  bool anySpline = false;
  for (const auto& e : entries_) anySpline = anySpline || e->Spline();
  if (!anySpline || !host_) return;
  IQBShowEngine* engine = host_->Engine();
  const uint32_t mask = engine ? engine->KeptSlotMask(outgoing_) : 0;
  const bool keyedLive = HasKeyingSource(nullptr, true);
  // The transforms are copied before the splines run, so spline values written to the same objects
  // afterwards win. Slot 0 of the incoming layer gets a copy as well when the source in slot 2 is
  // keying.
  if (IsKeyed()) {
    CQBContent* keyedIn = ShownContent(incoming_, 2);
    if (keyedIn && keyedIn->IsKeyingEnabled()) ForcePosition(outgoing_, 1, incoming_, 0);
    ForcePosition(outgoing_, 1, incoming_, 2);
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    QBEffectSet* e = entries_[i].get();
    if ((flags_ & kEffectOverlay) && e->Layer() != incoming_) continue;
    IQBSpline* spline = e->Spline();
    if (!spline) continue;
    // Bit n of the mask stands for slot n of the outgoing layer: a mask of 5 drives slots 0 and 2.
    // The entry's own slot is not used in this case.
    if (mask != 0 && e->Layer() == outgoing_) {
      for (int32_t n = 0; n < 8; ++n)
        if (mask & (1u << n)) ApplyProgressToObject(spline, p, e->Layer(), n, force);
      // The kept objects have had the layer's motion: the entries after it on that layer add none.
      while (i + 1 < entries_.size() && entries_[i + 1]->Layer() == e->Layer()) ++i;
      continue;
    }
    // While some shown source is keying, a camera input's spline also moves slot 0 of its layer,
    // where SeekSources places the background behind a keyed camera. The entry's own slot follows
    // below.
    if (keyedLive && !IsCameraEffect()) {
      CQBContent* shown = ShownContent(e->Layer(), e->Slot());
      if (shown && shown->IsCameraInput()) ApplyProgressToObject(spline, p, e->Layer(), 0, force);
    }
    // An incoming entry tied to a keyed slot is left alone while the source shown in that slot is
    // not keying.
    if (e->KeyedNdx() != 0 && e->Layer() == incoming_ && !IsShownSourceKeyed(e->Layer(), e->KeyedNdx())) continue;
    ApplyProgressToObject(spline, p, e->Layer(), e->Slot(), force);
  }
}

// Sets the driven content, object and set for the duration of the evaluation, so that
// OnPlaybackPropertyChanged knows which object a change belongs to, and clears them afterwards. An
// empty grid place is ignored.
void CQBEffect::ApplyProgressToObject(IQBSpline* spline, float p, int32_t layer, int32_t slot, bool force) {
  std::lock_guard<std::recursive_mutex> hold(playbackLock_);
  CQBContent* content = ShownContent(layer, slot);
  if (!content) return;
  drivenContent_ = content;
  if (IQBAVS1_VideoObject* object = content->GetVideoObject()) {
    drivenObject_ = object;
    drivenSet_ = ObjectSet(object);
    bool listening = false;
    showbind::ListenToSet(drivenSet_, this, true, &listening);
    // A forced pass rewrites the wipe settings from the effect's properties, as no change notice
    // may have carried them to this object. The record's `value` is left out; ApplyWipeValue sets
    // it when WipePercent changes.
    if (force && drivenSet_) {
      QBAVS1_WipeConfig wipe;
      if (showrecords::Read(drivenSet_, "wipeConfig", &wipe)) {
        wipe.color = wipeColor_.Value();
        wipe.softness = wipeSoftness_.Value();
        wipe.reverse = invertWipe_.Value() != 0 ? 1 : 0;
        wipe.mirror = static_cast<uint32_t>(wipeMirror_.Value());
        std::memcpy(wipe.transform, wipeTransform_.Value().m, sizeof(wipe.transform));
        wipe.count = count_.Value();
        showrecords::Write(drivenSet_, "wipeConfig", wipe);
      }
    }
    if (drivenSet_) spline->EvaluateIntoExisting(p, drivenSet_);
    // Evaluating into the effect's own set comes second, with the driven set still held: changes
    // reported for the own set are then carried over to the object by OnPlaybackPropertyChanged.
    if (IQBPropertySet* own = effectSet_.Value()) spline->EvaluateIntoExisting(p, own);
    // Listening ends before the reference is released and the pointer cleared.
    showbind::ListenToSet(drivenSet_, this, false, &listening);
    if (drivenSet_) drivenSet_->Release();
    drivenSet_ = nullptr;
  }
  drivenObject_ = nullptr;
  // The video source's set gets the same spline values, even when the content has no video object.
  if (IQBAVS1_VideoSource* source = content->GetVideoSource()) {
    IQBPropertySet* set = nullptr;
    if (source->GetPropertySet(&set) == 0 && set) {
      spline->EvaluateIntoExisting(p, set);
      set->Release();
    }
  }
  drivenContent_ = nullptr;
}

// Copies position, scale, translation and orientation from one shown object to another. Nothing
// happens unless both places show a content with a video object.
void CQBEffect::ForcePosition(int32_t srcLayer, int32_t srcSlot, int32_t dstLayer, int32_t dstSlot) {
  CQBContent* source = ShownContent(srcLayer, srcSlot);
  // A keying source is replaced by slot 0 of its layer, so the transform comes from the content
  // there.
  if (source && source->IsKeyingEnabled()) source = ShownContent(srcLayer, 0);
  CQBContent* destination = ShownContent(dstLayer, dstSlot);
  if (!source || !destination || !source->GetVideoObject() || !destination->GetVideoObject()) return;
  IQBPropertySet* from = ObjectSet(source->GetVideoObject());
  IQBPropertySet* to = ObjectSet(destination->GetVideoObject());
  if (from && to) {
    static const struct {
      const char* name;
      const char* trace;
    } kVectors[] = {{"position", "POSITION"}, {"scale", "SCALE"}, {"translation", "TRANSLATION"}};
    for (const auto& v : kVectors) {
      float xyz[3];
      if (!showrecords::Read(from, v.name, &xyz)) continue;
      to->SetProp(QBATOM_VECTOR3, 0, AtomFromName(v.name), xyz, sizeof(xyz));
      // The trace prints hundredths as whole numbers: 0.5 appears as 50.
      std::printf("\t>> ForcePosition %s to %d, %d, %d.\n", v.trace, static_cast<int>(xyz[0] * 100),
                  static_cast<int>(xyz[1] * 100), static_cast<int>(xyz[2] * 100));
    }
    float orientation[4];
    if (showrecords::Read(from, "orientation", &orientation))
      to->SetProp(QBATOM_QUATERNION, 0, AtomFromName("orientation"), orientation, sizeof(orientation));
    QBAVS1_RenderState state;
    // progress_ is the raw value, which SetProgress stores before calling here. At exactly 1 the
    // destination takes over the render state, and only then does the source lose its shadow;
    // clearing it first would hand on a state without one.
    if (progress_ == 1.0f && IsKeyed() && showrecords::Read(from, "renderState", &state)) {
      showrecords::Write(to, "renderState", state);
      state.shadow = 0;
      showrecords::Write(from, "renderState", state);
    }
  }
  if (from) from->Release();
  if (to) to->Release();
}

// Handles two origins: a change in the driven object's set can only reset the grid, while a change
// in the effect's own set is copied into the driven object's records.
void CQBEffect::OnPlaybackPropertyChanged(IQBPropertySet* set, QBAtom atom) {
  if (!set) return;
  std::lock_guard<std::recursive_mutex> hold(playbackLock_);
  if (set == drivenSet_ && drivenSet_) {
    if (atom == AtomFromName("Shape") && progress_ == 0.0f && drivenObject_) drivenObject_->SetGridSize(32, 32);
    return;
  }
  // Outside ApplyProgressToObject the driven pointers are null, so changes to the effect's set
  // have no effect on an object here.
  if (set != effectSet_.Value() || !drivenObject_ || !drivenSet_) return;
  ApplyWipeValue(atom);
  ApplyRenderStateValue(atom);
}

// Reads the object's wipe record, replaces the one field that matches the atom and writes it back,
// so the other fields keep their values. An object without a readable record is left unchanged.
void CQBEffect::ApplyWipeValue(QBAtom atom) {
  const bool wipe = atom == ShowAtom<"WipePercent">() || atom == ShowAtom<"WipeColor">() ||
                    atom == ShowAtom<"WipeSoftness">() || atom == ShowAtom<"InvertWipe">() ||
                    atom == ShowAtom<"WipeMirror">() || atom == ShowAtom<"WipeTransform">();
  QBAVS1_WipeConfig config;
  if (!wipe || !showrecords::Read(drivenSet_, "wipeConfig", &config)) return;
  if (atom == ShowAtom<"WipePercent">()) config.value = wipePercent_.Value();
  if (atom == ShowAtom<"WipeColor">()) config.color = wipeColor_.Value();
  if (atom == ShowAtom<"WipeSoftness">()) config.softness = wipeSoftness_.Value();
  if (atom == ShowAtom<"InvertWipe">()) config.reverse = invertWipe_.Value() != 0 ? 1 : 0;
  if (atom == ShowAtom<"WipeMirror">()) config.mirror = static_cast<uint32_t>(wipeMirror_.Value());
  if (atom == ShowAtom<"WipeTransform">())
    std::memcpy(config.transform, wipeTransform_.Value().m, sizeof(config.transform));
  showrecords::Write(drivenSet_, "wipeConfig", config);
}

void CQBEffect::ApplyRenderStateValue(QBAtom atom) {
  // The change itself triggers this: the shadow gets fixed values and the property's own value is
  // not read.
  if (atom == ShowAtom<"LightenShadows">()) {
    QBAVS1_Shadow shadow;
    if (!showrecords::Read(drivenSet_, "shadow", &shadow)) return;
    shadow.opacity = 0.2f;
    shadow.depth = 5.0f;
    shadow.light[0] = -0.1f;
    shadow.light[1] = 0.3f;
    shadow.light[2] = -2.5f;
    showrecords::Write(drivenSet_, "shadow", shadow);
    return;
  }
  // The branches only choose the byte and its new value; the read, change and write below are
  // shared.
  uint8_t QBAVS1_RenderState::*byte = nullptr;
  int32_t value = 0;
  if (atom == ShowAtom<"RenderState_reflection">()) {
    byte = &QBAVS1_RenderState::reflection;
    value = renderReflection_.Value();
  } else if (atom == ShowAtom<"RenderState_light">()) {
    byte = &QBAVS1_RenderState::light;
    value = renderLight_.Value();
  } else if (atom == ShowAtom<"RenderState_opaque">()) {
    byte = &QBAVS1_RenderState::opaque;
    value = renderOpaque_.Value();
  } else if (atom == ShowAtom<"RenderState_shadow">()) {
    // The shadow flag is not passed on for a keyed camera input or in an overlay effect.
    if (!drivenContent_ || (drivenContent_->IsCameraInput() && drivenContent_->IsKeyingEnabled()) ||
        (flags_ & kEffectOverlay))
      return;
    byte = &QBAVS1_RenderState::shadow;
    value = renderShadow_.Value();
  } else {
    return;
  }
  QBAVS1_RenderState state;
  if (!showrecords::Read(drivenSet_, "renderState", &state)) return;
  // Any nonzero property value is stored as 1.
  state.*byte = value != 0 ? 1 : 0;
  showrecords::Write(drivenSet_, "renderState", state);
}
