// Which source of an effect cannot play, for the message that tells the user.
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"

bool CQBEffect::FindMissingSource(int32_t* slot, int32_t* soundSlot, std::u16string* text, int32_t kind) {
  constexpr size_t kMaxPath = 260;
  bool stopped = false;
  for (const auto& e : entries_) {
    if (e->Layer() != incoming_) continue;
    if (IsCameraEffect()) ResolveCameraSources(e.get(), true, &stopped);
    CQBContent* content = e->GetContent(false);
    if (content && content->IsCameraInput()) {
      (void)kind;  // kind 4 asks the input control for a device; there is none here
      continue;
    }
    if (content) {
      if (!content->FileExists()) {
        if (slot) *slot = e->Slot();
        const std::u16string path = content->GetFullPath();
        if (text && path.size() < kMaxPath) *text = path;
        return true;
      }
    } else if (!IsControlEffect() && (!IsKeyed() || e->Slot() == 2)) {
      if (slot) *slot = IsKeyed() ? 2 : e->Slot();
      return true;
    }
    CQBContent* sound = e->SoundEffect();
    if (sound && !sound->FileExists()) {
      if (soundSlot) *soundSlot = e->Slot();
      if (text) *text = sound->GetFullPath();
    }
  }
  return false;
}
