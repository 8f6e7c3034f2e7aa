// The keying wizard's picture on an input: the wizard's background stands in
// for the input's own content while the presenter sets up the key, and the
// kept content comes back when it ends; and the thumbnail of the current
// input's content for the virtual-set page.
#include "studio/control/Controller.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"

HRESULT CQBTavCtrl::ShowKeyerBackground(int32_t index) {
  if (index < 0 || index >= CQBInputCtrl::kInputs) index = GetCurrentInput();
  if (index < 0 || index >= CQBInputCtrl::kInputs) index = 0;
  inputPictureIndex_ = index;
  CQBContent* background = builtIn_[kKeyerBackground];
  if (show_) {
    CQBContent* active = show_->ActiveInputContent(index);
    if (active != background) savedInputPictures_[static_cast<size_t>(index)] = active;
    if (background) show_->SetActiveInputContent(background, index);
  }
  RestartInputPreview(index);
  return 0;
}

HRESULT CQBTavCtrl::RestoreInputContent() {
  const int32_t index = inputPictureIndex_;
  if (show_) show_->SetActiveInputContent(savedInputPictures_[static_cast<size_t>(index)], index);
  RestartInputPreview(index);
  return 0;
}

const ImageBuffer* CQBTavCtrl::GetShowInputThumbnail() {
  CQBContent* content = GetShowInput(-1);
  return content ? content->GetThumbnail() : nullptr;
}
