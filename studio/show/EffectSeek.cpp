// Seeking an effect's sources to a show time and resuming them when the
// performance starts.
#include <cmath>

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/CameraContent.h"
#include "studio/show/Content.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"

namespace {

// Brings a content to a paused state ready to be placed at a time.
void PrepareForSeek(CQBContent* content, int32_t layer, int32_t slot) {
  // A prepared content must be executed before it can be paused, a running one only needs the
  // pause, and any other state goes through all three steps.
  switch (content->RunState()) {
    case kContentPrepared:
      content->Execute(layer, slot, 0);
      content->Pause();
      break;
    case kContentExecuting:
    case kContentExecutedAt: content->Pause(); break;
    default:
      content->Prepare(layer, slot);
      content->Execute(layer, slot, 0);
      content->Pause();
      break;
  }
}

}  // namespace

// Turns a time since the start into an offset from the in point; callers add InPoint() themselves.
// With length 100, in point 20 and out point 70 the span is 50. When the media settings flag is
// set, 125 wraps to 2.5 turns and gives 25; without the flag or a freeze time, 80 is cut to 50.
int64_t CQBContent::ClampContentTime(int64_t t) const {
  const int64_t length = length_.Value();
  const int64_t span = outPoint_.Value() != -1 ? outPoint_.Value() - inPoint_.Value() : length;
  if (GetMediaSettingsFlag() && span != 0) {
    if (t > length) {
      const double turns = static_cast<double>(t) / static_cast<double>(span);
      t = static_cast<int64_t>(static_cast<double>(span) * (turns - std::floor(turns)));
    }
  } else if (freezeTime_.Value() != -1) {
    // A freeze time other than -1 replaces the requested time, so every seek lands on the same
    // picture.
    t = freezeTime_.Value();
  }
  return std::min(t, span);
}

bool CQBEffect::IsSourceKeyed(int32_t layer, int32_t slot) const {
  CQBContent* content = FindContent(layer, slot);
  return content && content->IsKeyingEnabled();
}

// Decides whether an entry takes part and where its content goes. A layer or slot of -1 leaves the
// choice to the caller, and an entry that takes no part gives a source without content.
CQBEffect::EntrySource CQBEffect::SelectEntrySource(QBEffectSet* entry, bool mode) const {
  EntrySource source;
  const int32_t layer = entry->Layer();
  const int32_t slot = entry->Slot();
  bool slotOnly = false;
  // With `mode` set, a keyed effect offers only the incoming entry at GetSourceVidIndex().
  if (mode && IsKeyed()) {
    if (layer != incoming_ || slot != GetSourceVidIndex()) return source;
    source = {entry->GetContent(false), layer, slot};
  } else if (mode) {
    if (layer == incoming_) {
      source = {entry->GetContent(false), -1, slot};
      slotOnly = true;
    } else if (layer == 0) {
      source = {entry->GetContent(false), 0, slot};
    } else {
      return source;
    }
  } else {
    // Without `mode`, only the incoming entries of a hold effect count: the main source and those
    // whose slot bit is set in lockedSources_.
    if (!IsHoldEffect() || layer != incoming_) return source;
    if (slot == GetSourceVidIndex()) {
      source = {entry->GetContent(false), -1, IsKeyed() ? 1 : slot};
    } else if (slot >= 0 && slot < 32 && (static_cast<uint32_t>(lockedSources_.Value()) >> slot) & 1u) {
      // A lockedSources_ value of 5 admits slots 0 and 2; the range test before it keeps the shift
      // within 32 bits.
      source = {entry->GetContent(false), -1, slot};
      slotOnly = true;
    } else {
      return source;
    }
  }
  // In a camera effect, an entry tied to a keyed slot drops out when the content of that slot is
  // not keying.
  if (slotOnly && IsCameraEffect() && entry->KeyedNdx() != 0 && !IsSourceKeyed(layer, entry->KeyedNdx())) {
    return EntrySource{};
  }
  return source;
}

// Camera inputs are placed at the show time itself, other contents at their in point plus the time
// since the action began. With time 5000, start 2000 and in point 100, a long enough file goes to
// 3100.
HRESULT CQBEffect::SeekSources(int64_t time, int64_t actionStart, int32_t layer, int32_t slot, bool mode) {
  const int64_t diff = time - actionStart;
  for (const auto& e : entries_) {
    EntrySource source = SelectEntrySource(e.get(), mode);
    const int32_t l = source.layer >= 0 ? source.layer : layer;
    const int32_t s = source.slot >= 0 ? source.slot : slot;
    if (CQBContent* c = source.content) {
      PrepareForSeek(c, l, s);
      if (c->IsCameraInput()) {
        CQBContent* behind = IsCameraEffect() ? nullptr : KeyBackground(c);
        // The background goes to slot 0 of the same layer and is placed before the camera in front
        // of it.
        if (behind) {
          PrepareForSeek(behind, l, 0);
          behind->ExecuteAt(behind->InPoint() + behind->ClampContentTime(diff), l, 0);
        }
        c->ExecuteAt(time, l, s);
      } else {
        c->ExecuteAt(c->InPoint() + c->ClampContentTime(diff), l, s);
        // The content stays paused at its place until ResumeSources starts it.
        c->Pause();
      }
    }
    CQBContent* sound = e->SoundEffect();
    // A sound whose out point has been reached is not started again; -1 means it has no out point.
    if (sound && (sound->OutPoint() == -1 || sound->InPoint() + diff < sound->OutPoint())) {
      PrepareForSeek(sound, l, s);
      sound->ExecuteAt(sound->InPoint() + sound->ClampContentTime(diff), l, 1);
    }
  }
  return 0;
}

// Selects entries as SeekSources does, so `mode` must be the same in both calls to reach the same
// sources. Cameras are executed again, while other contents only have their media server run.
HRESULT CQBEffect::ResumeSources(bool mode) {
  for (const auto& e : entries_) {
    EntrySource source = SelectEntrySource(e.get(), mode);
    if (CQBContent* c = source.content; c && c->IsCameraInput()) {
      int32_t layer = source.layer;
      int32_t slot = source.slot;
      const int32_t input = c->GetInputIndex();
      // A take player without a camera take shows on its live camera's layer.
      CQBShow* show = host_ ? host_->CurrentShow() : nullptr;
      CQBInputCtrl* inputs = host_ ? host_->InputControl() : nullptr;
      if (c->ContentType() == contenttype::kCameraTake && !(show && show->HasCameraRecording(input)) && inputs) {
        if (CQBContent* live = inputs->Camera(input)) layer = live->GetLayer();
      }
      if (CQBContent* behind = IsCameraEffect() ? nullptr : KeyBackground(c)) RunUnlessPreloaded(behind);
      // A layer still open is taken from where the content already is, and from the entry only if
      // it is nowhere; the slot follows the same order.
      if (layer == -1) layer = c->GetLayer() != -1 ? c->GetLayer() : e->Layer();
      if (slot == -1) slot = c->GetSlot() != -1 ? c->GetSlot() : e->Slot();
      c->Execute(layer, slot, 1);
    } else if (c) {
      RunUnlessPreloaded(c);
    }
    CQBContent* sound = e->SoundEffect();
    // Only a sound in the kContentExecutedAt state is started; in any other state it is left as it
    // is.
    if (sound && sound->RunState() == kContentExecutedAt && sound->GetMediaServer()) sound->GetMediaServer()->Run();
  }
  return 0;
}

// Leaves a content alone when it can preload at its current layer and slot, or has no media
// server.
void CQBEffect::RunUnlessPreloaded(CQBContent* content) {
  IQBAVS1_MediaServer* server = content->GetMediaServer();
  if (server && !content->CanPreload(content->GetLayer(), content->GetSlot())) server->Run();
}
