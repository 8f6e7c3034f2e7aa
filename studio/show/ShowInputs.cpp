// The show's inputs: which of them hold a recording in the media folder, and
// the content each input currently shows (its key background).
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

namespace {

constexpr int32_t kInputs = 3;

bool ValidInput(int32_t input) { return input >= 0 && input < kInputs; }

// Input 0 has no digit: folder "m/" and kind "RawAudio" give "m/RawAudio.source", while input 2
// gives "m/RawAudio2.source". The folder must end in a separator, as none is added here.
std::u16string TakeDescriptor(const std::u16string& folder, const char16_t* kind, int32_t input) {
  std::u16string name = folder + kind;
  if (input > 0) name += static_cast<char16_t>(u'0' + input);
  return name + u".source";
}

}  // namespace

bool CQBShow::HasCameraRecording(int32_t input) const {
  if (!ValidInput(input) || mediaFolder_.empty()) return false;
  return showpaths::FileExists(TakeDescriptor(mediaFolder_, u"RawCamera", input));
}

bool CQBShow::HasAudioRecording(int32_t input) const {
  if (!ValidInput(input) || mediaFolder_.empty()) return false;
  return showpaths::FileExists(TakeDescriptor(mediaFolder_, u"RawAudio", input));
}

CQBContent* CQBShow::ActiveInputContent(int32_t input) const {
  return ValidInput(input) ? activeInputs_[input] : nullptr;
}

void CQBShow::SetActiveInputContent(CQBContent* content, int32_t input) {
  // Setting the same content again changes nothing, so its properties are not written a second
  // time.
  if (!ValidInput(input) || activeInputs_[input] == content) return;
  CQBContent* previous = activeInputs_[input];
  activeInputs_[input] = content;
  if (!content) return;
  // A successor takes over the freeze time of the content it replaces. With no predecessor it gets
  // 0 if the host answers true to FreezeVScreen, else -1.
  int64_t freeze = previous ? previous->FreezeTime() : -1;
  if (!previous && host_ && host_->FreezeVScreen()) freeze = 0;
  MarkInputContent(content, freeze);
}

// Content without a property set still gets the flag.
void CQBShow::MarkInputContent(CQBContent* content, int64_t freeze) {
  content->SetMediaSettingsFlag(1);
  IQBPropertySet* set = content->GetPropertySet();
  if (!set) return;
  const int32_t keyBackground = 1;
  const float volume = 0.0f;
  set->SetProp(QBATOM_INT32, 0, ShowAtom<"IsKeyBkgd">(), &keyBackground, sizeof(keyBackground));
  set->SetProp(QBATOM_FLOAT32, 0, ShowAtom<"Volume">(), &volume, sizeof(volume));
  set->SetProp(QBATOM_INT64, 0, ShowAtom<"FreezeTime">(), &freeze, sizeof(freeze));
  // GetPropertySet hands over a reference, which ends here.
  set->Release();
}

void CQBShow::ForgetInputContent(const CQBContent* content) {
  // Runs through all inputs, as one content may be active on several; the pointer is dropped
  // without a release.
  for (CQBContent*& active : activeInputs_)
    if (active == content) active = nullptr;
}
