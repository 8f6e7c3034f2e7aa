// Whether a show can be performed: the sources every action needs, and the
// inputs' recorded takes in the media folder.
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

bool CQBShow::CheckMissingMedia(int32_t flags) {
  int32_t broken = -1;
  std::u16string name;
  for (int32_t i = 0; i < actions_.Count() && broken < 0; ++i) {
    CQBEffect* effect = actions_.GetAction(i)->Effect();
    int32_t slot = -1, soundSlot = -1;
    if (!effect || effect->FindMissingSource(&slot, &soundSlot, &name, flags)) broken = i;
  }
  if (broken < 0) return true;
  if (host_) host_->SelectBrokenAction(actions_.GetAction(broken));
  std::u16string text;
  if (name.empty()) {
    text = ShowPackText(kTextMissingSource);
  } else {
    const std::u16string camera = ShowPackText(kCameraDisplayText);
    const bool isCamera = !camera.empty() && name.compare(0, camera.size(), camera) == 0;
    WCHAR line[1024] = {};
    FormatW(line, 1024, ShowPackText(isCamera ? kTextMissingCamera : kTextMissingFile).c_str(), name.c_str());
    text = line;
  }
  MessageBoxW(nullptr, text.c_str(), ShowPackText(kCaptionShow).c_str(), kStopTopmost);
  return false;
}

bool CQBShow::HasRecording() const {
  if (mediaFolder_.empty()) return false;
  for (int32_t input = 0; input < 3; ++input)
    for (const char16_t* kind : {u"RawCamera", u"RawAudio"})
      if (showpaths::FileExists(mediaFolder_ + kind + InputSuffix(input) + u".source")) return true;
  return false;
}
