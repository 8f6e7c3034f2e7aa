// Preparing and starting an effect's sources: the input switch, the camera
// sources of camera effects, the key background behind a keyed source, the
// engine's bracket of running effects, and the previews' start without the
// director.
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

bool CQBEffect::IsPlayedEntry(const QBEffectSet* entry) const {
  return entry->Layer() != outgoing_ || fxId_ == 1003 || (IsKeyed() && entry->Slot() == 2);
}

bool CQBEffect::CameraEntryPlays(const QBEffectSet* entry) const {
  return entry->KeyedNdx() == 0 || entry->Layer() != incoming_ || IsSourceKeyed(entry->Layer(), entry->KeyedNdx());
}

CQBContent* CQBEffect::KeyBackground(CQBContent* content) const {
  if (!content || !content->IsKeyingEnabled() || !host_) return nullptr;
  CQBContent* behind = host_->ShowInput(content->GetInputIndex());
  return behind != content ? behind : nullptr;
}

HRESULT CQBEffect::SwitchInput(bool start) {
  QBEffectSet* entry = Entry(0);
  if (!entry || !host_) return 0;
  CQBContent* content = entry->GetContent(false);
  const int32_t input = entry->InputId();
  if (CQBShow* show = host_->CurrentShow()) {
    if (!start || show->ActiveInputContent(input) != content) show->SetActiveInputContent(content, input);
  }
  IQBShowEngine* engine = host_->Engine();
  int32_t layer = -1, slot = -1;
  if (!engine || !engine->FindObjectById(input, &layer, &slot)) return 0;
  // Contents take their place in the grid when executed: the copy of the
  // input's transform is made again once the switched content is placed.
  const HRESULT hr = start ? entry->ExecuteContent(layer, entry->Slot(), false)
                           : entry->PrepareContent(layer, entry->Slot());
  if (content) ForcePosition(layer, slot, layer, 0);
  return hr < 0 ? hr : 0;
}

HRESULT CQBEffect::PrepareSources() {
  HRESULT result = 0;
  if (fxId_ == 1005) {
    result = SwitchInput(false);
    playState_ = 1;
    return result;
  }
  bool stopped = false;
  for (const auto& e : entries_) {
    if (IsCameraEffect()) ResolveCameraSources(e.get(), false, &stopped);
    if (!IsKeyed() && e->Layer() == incoming_) e->EnsureSplineTransformDefaults(0.0);
    if (!IsPlayedEntry(e.get())) continue;
    if (IsCameraEffect()) {
      if (!CameraEntryPlays(e.get())) continue;
    } else if (CQBContent* behind = KeyBackground(e->GetContent())) {
      behind->Prepare(e->Layer(), 0);
    }
    result = e->PrepareContent(-1, -1);
    if (result < 0) break;
  }
  playState_ = 1;
  return result < 0 ? result : 0;
}

HRESULT CQBEffect::StartSources(bool engineBracket, bool allowTakes) {
  HRESULT result = 0;
  IQBShowEngine* engine = host_ ? host_->Engine() : nullptr;
  if (engine) engine->SetKeptSlotMask(incoming_, static_cast<uint32_t>(lockedSources_.Value()));
  if (engineBracket && engine) engine->AddRunningEffect(this);
  if (fxId_ == 1005) {
    result = SwitchInput(true);
  } else {
    for (const auto& e : entries_) {
      // An outgoing entry without a content lends its sources to what the layer shows.
      CQBContent* target = e->GetContent();
      if (!target && e->Layer() == outgoing_) target = ShownContent(e->Layer(), e->Slot());
      if (target && target->IsCameraInput()) target = e->CameraShowing(target->GetInputIndex(), allowTakes);
      ApplyEntrySources(target, e.get());
      if (!IsPlayedEntry(e.get())) continue;
      if (IsCameraEffect()) {
        if (!CameraEntryPlays(e.get())) continue;
      } else if (CQBContent* behind = KeyBackground(e->GetContent())) {
        ApplyEntrySources(behind, e.get());
        behind->Execute(e->Layer(), 0, allowTakes ? 0 : 1);
      }
      result = e->ExecuteContent(-1, -1, allowTakes);
      if (result < 0) break;
    }
  }
  if (engineBracket && engine) engine->RestartEffect(this);
  playState_ = 2;
  return result < 0 ? result : 0;
}

HRESULT CQBEffect::LoadSources() {
  if (fxId_ == 1005) {
    QBEffectSet* entry = Entry(0);
    if (!entry || !host_) return 0;
    if (CQBShow* show = host_->CurrentShow()) show->SetActiveInputContent(entry->GetContent(false), entry->InputId());
    host_->RestartPreviewOf(entry->InputId());
    return 0;
  }
  // The preview shows on layer 1; camera effects start each entry on its own place.
  const int32_t layer = IsCameraEffect() ? -1 : 1;
  const bool outgoingOnly = (flags_ & (kEffectTwoWay | kEffectOverlay)) != 0;
  HRESULT result = 0;
  for (const auto& e : entries_) {
    if (outgoingOnly ? e->Layer() != outgoing_ : !IsPlayedEntry(e.get())) continue;
    result = e->StartContent(layer, -1);
    if (result < 0) break;
  }
  if (IsAudioEffect()) return 0;
  if (IsCameraEffect()) SetProgress(1.0f, false);
  return result < 0 ? result : 0;
}
