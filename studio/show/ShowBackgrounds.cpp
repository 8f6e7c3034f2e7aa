// The show's input backgrounds: the content behind each input's keyed
// camera, read from "ShowBkgd"[i] of an opened show or made from the host's
// default input picture, and which content each input shows.
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"

namespace {

constexpr int32_t kInputs = 3;

// The child "ShowBkgd"[input] (not referenced), or null.
IQBPropertySet* StoredBackground(IQBPropertySet* show, int32_t input) {
  if (!show) return nullptr;
  IQBPropertySet* set = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(set);
  if (show->GetProp(&type, static_cast<uint32_t>(input), ShowAtom<"ShowBkgd">(), &set, &length) != 0 ||
      type != QBATOM_PROPERTYSET || length != sizeof(set))
    return nullptr;
  return set;
}

}  // namespace

bool CQBShow::IsBackgroundType(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 23:
    case 4: case 5: case 6: case 7: case 12: case 19: case 20: case 41:
      return true;
    default:
      return false;
  }
}

int32_t CQBShow::InputOrCurrent(int32_t input) const {
  if (input >= 0 && input < kInputs) return input;
  const int32_t current = host_ ? host_->GetCurrentInput() : 0;
  return current >= 0 && current < kInputs ? current : 0;
}

CQBContent* CQBShow::BackgroundContent(int32_t input) const { return backgrounds_[InputOrCurrent(input)]; }

void CQBShow::SetBackgroundContent(CQBContent* content, int32_t input) {
  input = InputOrCurrent(input);
  CQBContent* old = backgrounds_[input];
  if (content == old) return;
  int64_t freeze = -1;
  if (old) {
    freeze = old->FreezeTime();
    if (activeInputs_[input] == old) activeInputs_[input] = nullptr;
    backgrounds_[input] = nullptr;
    // A background shown from a working copy gives it up.
    if (old->UsesResourceCopy()) old->DeleteGeneratedFiles();
    delete old;
  } else if (host_ && host_->FreezeVScreen()) {
    freeze = 0;
  }
  backgrounds_[input] = content;
  if (!content) return;
  // The new background keeps the old one's freeze time when it takes its
  // place; behind a content an action placed it takes that one's.
  if (!activeInputs_[input]) {
    MarkInputContent(content, freeze);
    activeInputs_[input] = content;
  } else {
    SetActiveInputContent(content, input);
  }
}

CQBContent* CQBShow::GetActiveInputContent(int32_t input) {
  input = InputOrCurrent(input);
  if (!activeInputs_[input]) SetActiveInputContent(DefaultInputContent(input), input);
  return activeInputs_[input];
}

void CQBShow::LoadBackgrounds() {
  DeleteBackgrounds();
  IQBPropertySet* show = showSet_.Value();
  for (int32_t i = 0; i < kInputs; ++i) {
    IQBPropertySet* stored = StoredBackground(show, i);
    if (!stored || !IsBackgroundType(StoredContentType(stored))) continue;
    CQBContent* content = nullptr;
    if (ContentFactory::CreateContent(host_, stored, StoredContentType(stored), &content) < 0 || !content) continue;
    SetBackgroundContent(content, i);
  }
}

void CQBShow::DeleteBackgrounds() {
  for (int32_t i = 0; i < kInputs; ++i) {
    CQBContent* old = backgrounds_[i];
    if (!old) continue;
    if (activeInputs_[i] == old) activeInputs_[i] = nullptr;
    backgrounds_[i] = nullptr;
    delete old;
  }
}
