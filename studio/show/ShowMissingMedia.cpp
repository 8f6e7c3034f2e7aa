// Whether a show can be performed: the sources every action needs, and the
// inputs' recorded takes in the media folder.
#include <algorithm>

#include "platform/ui/User.h"
#include "platform/win32/Printf.h"
#include "studio/show/Effect.h"
#include "studio/show/PackText.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

namespace {
constexpr UINT kCaptionShow = 11042;
constexpr UINT kCameraDisplayText = 11081;
constexpr UINT kTextMissingFile = 11085;
constexpr UINT kTextMissingSource = 11086;
constexpr UINT kTextMissingCamera = 11117;
constexpr UINT kStopTopmost = 0x40010;

std::u16string InputSuffix(int32_t input) {
  return input == 0 ? std::u16string() : std::u16string(1, static_cast<char16_t>(u'0' + input));
}
}  // namespace

// Stops at the first broken action, and one without an effect counts as broken. Keyed effects
// passed before it have already taken over their sources, even when the result is false.
bool CQBShow::CheckMissingMedia(int32_t flags) {
  int32_t broken = -1;
  std::u16string name;
  for (int32_t i = 0; i < actions_.Count() && broken < 0; ++i) {
    CQBEffect* effect = actions_.GetAction(i)->Effect();
    int32_t slot = -1, soundSlot = -1;
    if (!effect || effect->FindMissingSource(&slot, &soundSlot, &name, flags)) {
      broken = i;
    } else if (i > 0 && effect->IsKeyed()) {
      // Index 0 is left out, as it has no earlier action to take from.
      InheritEffectSources(effect, i);
    }
  }
  if (broken < 0) return true;
  if (host_) host_->SelectBrokenAction(actions_.GetAction(broken));
  std::u16string text;
  if (name.empty()) {
    text = ShowPackText(kTextMissingSource);
  } else {
    const std::u16string camera = ShowPackText(kCameraDisplayText);
    // The empty test matters: comparing zero characters would match, and every named file would be
    // reported as a camera.
    const bool isCamera = !camera.empty() && name.compare(0, camera.size(), camera) == 0;
    WCHAR line[1024] = {};
    FormatW(line, 1024, ShowPackText(isCamera ? kTextMissingCamera : kTextMissingFile).c_str(), name.c_str());
    text = line;
  }
  MessageBoxW(nullptr, text.c_str(), ShowPackText(kCaptionShow).c_str(), kStopTopmost);
  return false;
}

// Walks back to the nearest unkeyed effect with the same overlay flag. For index 4, a keyed effect
// at 3 is passed over and a matching one at 2 becomes the source; the walk ends there, so 1 is not
// looked at.
void CQBShow::InheritEffectSources(CQBEffect* effect, int32_t index) {
  if (!effect) return;
  const bool overlay = (effect->Flags() & kEffectOverlay) != 0;
  // The clamp keeps an index past the end within the list: 9 with 4 actions starts at 3.
  for (int32_t i = std::min(index, actions_.Count()) - 1; i >= 0; --i) {
    CQBEffect* earlier = actions_.GetAction(i)->Effect();
    if (!earlier || earlier->IsKeyed() || ((earlier->Flags() & kEffectOverlay) != 0) != overlay) continue;
    int32_t keyedLayer = 0;
    // A failed query counts as layer 0, which selects the earlier effect's incoming layer below.
    if (FAILED(effect->GetKeyedLayer(&keyedLayer))) keyedLayer = 0;
    const int32_t layer = keyedLayer == 1 ? earlier->OutgoingLayer() : earlier->IncomingLayer();
    const QBEffectSet* from = earlier->FindEffectSet(layer, earlier->GetSourceVidIndex());
    QBEffectSet* to = effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex());
    // Only the nearest such action counts, with or without a source there.
    if (!from || !to) return;
    if (from->Stored3DObjectSource().empty()) {
      if (!to->Stored3DObjectSource().empty()) to->Set3DObjectSource(nullptr);
    } else if (from->Stored3DObjectSource() != to->Stored3DObjectSource()) {
      // The stored forms are compared, but the full path is what gets passed on.
      const std::u16string path = from->Get3DObjectFullPath();
      to->Set3DObjectSource(&path);
    }
    if (from->StoredEnvironSource().empty()) {
      if (!to->StoredEnvironSource().empty()) to->SetEnvironSource(nullptr);
    } else if (from->StoredEnvironSource() != to->StoredEnvironSource()) {
      const std::u16string path = from->GetEnvironFullPath();
      to->SetEnvironSource(&path);
    }
    return;
  }
}

bool CQBShow::HasRecording() const {
  if (mediaFolder_.empty()) return false;
  // One file out of six is enough: input 0 is tried as "RawCamera.source" and "RawAudio.source",
  // input 2 as "RawCamera2.source" and "RawAudio2.source".
  for (int32_t input = 0; input < 3; ++input)
    for (const char16_t* kind : {u"RawCamera", u"RawAudio"})
      if (showpaths::FileExists(mediaFolder_ + kind + InputSuffix(input) + u".source")) return true;
  return false;
}
