// The controller's operations that the teleprompter window calls: the
// script's start offset, moving and deleting actions, the selection the
// tiles make, brackets of batched edits (the edits of the list itself
// are ControllerEdits.cpp's and ControllerDrops.cpp's). The previews and the
// content tabs these select are the view's and the director's, which
// answer through the view; here the controller keeps what was chosen.
#include "studio/control/Controller.h"
#include "studio/show/Actions.h"
#include "studio/show/Show.h"

HRESULT CQBTavCtrl::GetCurrentAction(CQBAction** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!show_) return E_FAIL;
  CQBActions& list = show_->Actions();
  *out = list.GetAction(selectedIndex_ >= 0 ? selectedIndex_ : list.CurrentIndex());
  return *out ? 0 : E_FAIL;
}

CQBAction* CQBTavCtrl::SelectedAction() const { return show_ ? show_->Actions().GetAction(selectedIndex_) : nullptr; }

HRESULT CQBTavCtrl::SetStartOffset(float position) {
  startOffset_ = position > 0 ? position : 0;  // NaN and negatives start at the top
  return 0;
}

void CQBTavCtrl::SetTeleprompterText(const std::u16string& text, int32_t fontHeight, const std::u16string& fontName,
                                     int32_t fontFlags) {
  if (!ui_) return;
  // A show made without a controller stores no font: the controller's own is used.
  const int32_t height = fontHeight > 0 ? fontHeight : fontHeight_.Value();
  const std::u16string face = fontName.empty() ? fontName_.Value() : fontName;
  ui_->SetTeleprompterText(text.empty() ? nullptr : text.c_str(), height, face.empty() ? nullptr : face.c_str(),
                           fontFlags);
}

std::u16string CQBTavCtrl::GetTeleprompterText() {
  const WCHAR* text = nullptr;
  int32_t length = 0;
  if (!ui_ || FAILED(ui_->GetTeleprompterText(&text, &length)) || !text || length <= 0) return {};
  return std::u16string(text, static_cast<size_t>(length));
}

void CQBTavCtrl::OnScriptEdited(std::u16string_view text) {
  if (!show_) return;
  show_->TakeScript(std::u16string(text));
  MarkShowModified();
}

HRESULT CQBTavCtrl::SetStartMark(CQBAction* action, int32_t) {
  startMark_ = action;
  return 0;
}

HRESULT CQBTavCtrl::SetEndMark(CQBAction* action, int32_t) {
  endMark_ = action;
  return 0;
}

HRESULT CQBTavCtrl::BeginBatch() {
  ++batchDepth_;
  return 0;
}

HRESULT CQBTavCtrl::EndBatch() {
  if (!stillPreview_ && director_) director_->ResetSeekMarks();
  int32_t depth = batchDepth_;
  while (depth > 0 && !batchDepth_.compare_exchange_weak(depth, depth - 1)) {
  }
  return 0;
}
