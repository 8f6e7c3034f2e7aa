// The editor's effect operations: the default effect of a content type and
// the replacement of an action's effect that carries its sources over.
#include <new>

#include "studio/show/Action.h"
#include "studio/show/Editor.h"
#include "studio/show/EffectSet.h"
#include "studio/show/SyncMedia.h"

namespace {

// Carrying looks at slots 0 to 7 only; it sizes the arrays of Carried and bounds both loops, so
// the three must change together.
constexpr int32_t kSlots = 8;

CQBContent* CopyOf(CQBContent* content) {
  if (!content) return nullptr;
  CQBContent* copy = nullptr;
  if (FAILED(content->Duplicate(&copy))) return nullptr;
  return copy;
}

// Copies an item by deep-copying its property set into a new set and building a second item over
// that. Any failure gives null, which the callers treat as nothing to carry, and the references
// taken here are released whether or not an item was made.
CQBContentSyncMedia* CopyOf(CQBContentSyncMedia* item) {
  if (!item) return nullptr;
  IQBPropertySet* source = item->GetPropertySet();
  IQBPropertySet* copy = nullptr;
  CQBContentSyncMedia* made = nullptr;
  if (source && CreateRegisteredPropertySet(&copy) == 0 && copy &&
      copy->CopyFrom(source, QBPS_COPY_CLEAR | QBPS_COPY_DEEP) == 0) {
    made = new (std::nothrow) CQBContentSyncMedia(copy);
  }
  if (copy) copy->Release();
  if (source) source->Release();
  return made;
}

}  // namespace

// The sources carried from the old effect to the new one, by slot of the new incoming layer.
struct CQBEditor::Carried {
  CQBContent* main[kSlots] = {};
  CQBContent* sound[kSlots] = {};
  CQBContentSyncMedia* sync[kSlots] = {};
};

// The content type decides first, then the one-shot request, then the stored setting. The path
// goes through ChangeEffect, so the returned effect belongs to the action and must not be deleted
// by the caller.
CQBEffect* CQBEditor::CreateDefaultEffect(int32_t contentType, CQBAction* action) {
  // Taken before any test, so the request is used up even when it has no say: with request 2
  // pending, an audio content still gets the background audio effect and the next call finds 0.
  const int32_t request = controller_ ? controller_->TakeDefaultEffectRequest() : 0;
  if (!action) return nullptr;
  std::u16string path;
  if (contenttype::IsAudio(contentType)) {
    path = defaulteffects::kBackgroundAudio;
  } else if (contentType == contenttype::kSyncMedia) {
    path = defaulteffects::kWebLinks;
  } else if (contentType == 40) {
    path = defaulteffects::kVScreenBackground;
  } else if (request == 1) {
    path = defaulteffects::kCut;
  } else if (request == 2) {
    path = defaulteffects::kDissolve;
  } else if (!controller_ || !controller_->DefaultEffectSetting(&path) || path.empty() ||
             path.size() >= kEditPathChars) {
    return nullptr;
  }
  // File type 9 makes ChangeEffect use LoadFromFile, which picks the format by the file name.
  if (FAILED(ChangeEffect(9, ProgramPath(path), action))) return nullptr;
  return action->Effect();
}

// Fills only the carried arrays and leaves both effects as they are. It has to run while the old
// effect is alive; ChangeEffect hands the copies to the new entries after the old effect is gone.
void CQBEditor::CopySources(CQBEffect* oldEffect, CQBEffect* newEffect, Carried* carried) {
  const int32_t oldLayer = oldEffect->IncomingLayer();
  const int32_t newLayer = newEffect->IncomingLayer();
  const bool inputSwitch = newEffect->FXId() == 1005;
  bool soundCarried = false;
  bool syncCarried = false;
  // A keyed effect takes its main source in slot 2, wherever the old effect held it: a picture
  // from source slot 1 is copied to slot 2. The loop below then skips slot 2, since it is already
  // filled.
  if (newEffect->IsKeyed()) {
    if (QBEffectSet* from = oldEffect->FindEffectSet(oldLayer, oldEffect->GetSourceVidIndex())) {
      carried->main[2] = CopyOf(from->MainContent());
      carried->sound[2] = CopyOf(from->SoundEffect());
      soundCarried = carried->sound[2] != nullptr;
    }
  }
  // Effect 1005 has its source in slot 0, so the old main content, and below any sound or sync
  // media, is redirected there.
  if (inputSwitch) {
    if (QBEffectSet* from = oldEffect->FindEffectSet(oldLayer, oldEffect->GetSourceVidIndex())) {
      carried->main[0] = CopyOf(from->MainContent());
    }
  }
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    QBEffectSet* from = oldEffect->FindEffectSet(oldLayer, slot);
    QBEffectSet* to = newEffect->FindEffectSet(newLayer, slot);
    if (!from || !to) continue;
    const int32_t target = inputSwitch ? 0 : slot;
    if (!inputSwitch && !to->MainContent() && !carried->main[slot]) carried->main[slot] = CopyOf(from->MainContent());
    // At most one sound and one sync media are carried, taken from the lowest slot where the old
    // entry has one and the new entry has none.
    if (!soundCarried && from->SoundEffect() && !to->SoundEffect() && !carried->sound[target]) {
      carried->sound[target] = CopyOf(from->SoundEffect());
      soundCarried = true;
    }
    if (!syncCarried && from->SyncMedia() && !to->SyncMedia() && !carried->sync[target]) {
      carried->sync[target] = CopyOf(from->SyncMedia());
      syncCarried = true;
    }
  }
}

// Loads and checks the new effect before touching the action's, so a failed load or a refused
// change returns with the old effect still in place. After that the order is fixed: copy the
// sources, note the old timing, delete the old effect, install the new one, then hand over the
// copies.
HRESULT CQBEditor::ChangeEffect(int32_t fileType, const std::u16string& path, CQBAction* action) {
  if (!action) return E_INVALIDARG;
  if (path.size() >= kEditPathChars) return E_INVALIDARG;
  auto next = std::make_unique<CQBEffect>(ShowHost());
  HRESULT hr = fileType == 9 ? next->LoadFromFile(path) : next->LoadFromXml(path);
  if (FAILED(hr)) return hr;
  CQBEffect* old = action->Effect();
  // Effect 1010 does not replace an existing effect; it adds sync media to the action instead, and
  // an action that already has some is left unchanged. Only an action without an effect takes it
  // as its own.
  if (next->FXId() == 1010) {
    if (action->HasSyncMedia(false)) return 0;
    if (!old) {
      action->SetEffect(std::move(next));
      if (action->Track() == -1) action->SetTrack(action->Effect()->GetTrack());
    }
    return CreateContent(contenttype::kSyncMedia, std::u16string(), action, 0, -1, nullptr, true, 0, nullptr);
  }
  const bool selected = controller_ && controller_->IsSelectedAction(action);
  // These comparisons need the old pointer, which is dead after DeleteEffect, so their answers are
  // kept for the end.
  const bool oldWasCurrent = controller_ && old && old == controller_->CurrentEffect();
  const bool oldWasRunning = controller_ && old && old == controller_->RunningEffect();
  if (old) {
    if (HRESULT refused = CheckEffectChange(next.get(), old); FAILED(refused)) return refused;
    if (selected && oldWasCurrent) controller_->FinishCurrentAction();
  }
  Carried carried;
  // With audio on either side no sources are carried and the overlay state is not restored.
  const bool anyAudio = next->IsAudioEffect() || (old && old->IsAudioEffect());
  if (old && !anyAudio) CopySources(old, next.get(), &carried);

  const bool hadOld = old != nullptr;
  // The old effect's timing is read out here because DeleteEffect destroys it below.
  const int32_t oldLength = old ? old->GetLength() : 0;
  const bool oldOverlay = old && (old->Flags() & kEffectOverlay);
  const float oldPause = old ? old->Pause() : 0.0f;
  const bool oldFitted = old && old->IsFitted();
  const double newFrames = next->GetLengthFrames();
  CQBEffect* effect = next.get();
  action->DeleteEffect();
  action->SetEffect(std::move(next));

  if (hadOld && !anyAudio && oldOverlay && !effect->IsCameraEffect()) {
    bool overlay = false;
    // Cross-over of overlay timing: an old overlay of 30 frames and pause 4 gives a new 30-frame
    // effect pause 4. It is set before SetOverlay, which would otherwise replace a zero pause with
    // the setting. Effect 1000 reports 0 frames and so takes the second branch.
    if (oldLength > 1 && newFrames > 1) {
      effect->SetPause(effect->IsTitleEffect() || effect->IsKeyed() ? 0.0f : oldPause);
      overlay = true;
    } else if (effect->FXId() == 1000 || (effect->Flags() & kEffectStartsShown)) {
      IQBShowHost* host = ShowHost();
      effect->SetPause(oldPause != 0.0f ? oldPause : (host ? host->PauseSetting() : 2.0f));
      overlay = true;
    }
    if (overlay) {
      effect->SetOverlay(true);
      action->SetTrack(2);
    }
  }

  bool fitted = false;
  // Read after SetOverlay, which moves the incoming entries to layer 3. The slots do not change,
  // so the carried arrays still match.
  const int32_t layer = effect->IncomingLayer();
  const int32_t mainSlot = effect->GetSourceVidIndex();
  const bool inputSwitch = effect->FXId() == 1005;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    QBEffectSet* entry = effect->FindEffectSet(layer, slot);
    // From here each copy either goes to an entry or is discarded, so none is left behind when the
    // loop ends.
    if (CQBContent* copy = carried.main[slot]) {
      if (!entry) {
        DiscardContent(copy);
      } else {
        if (copy->IsCameraInput()) {
          entry->SetInputContent(copy);
        } else {
          entry->SetContent(copy);
        }
        // A content that is not a camera clears the entry's input to -1; effect 1005 keeps its
        // input id.
        if (!copy->IsCameraInput() && !inputSwitch) entry->SetInputId(-1);
        if (slot == mainSlot && SUCCEEDED(effect->FitToContent(copy))) fitted = true;
      }
    }
    if (CQBContent* copy = carried.sound[slot]) {
      if (entry) {
        entry->SetSoundEffect(copy);
      } else {
        DiscardContent(copy);
      }
    }
    if (CQBContentSyncMedia* copy = carried.sync[slot]) {
      if (entry) {
        entry->SetSyncMedia(copy);
      } else {
        delete copy;
      }
    }
  }
  // The old length survives only if neither effect was fitted to its content: an old length of 45
  // frames replaces the new effect's own 30.
  if (hadOld && !effect->IsCameraEffect() && !fitted && !oldFitted && oldLength > 1 && newFrames > 1) {
    effect->SetLength(oldLength);
  }
  AddCameraPlaceholder(action, effect);
  // Both flags can be true only with a controller, so no null test is needed here.
  if (selected) controller_->SelectAction(action);
  if (oldWasCurrent && !oldWasRunning) controller_->RefreshSelection();
  return 0;
}
