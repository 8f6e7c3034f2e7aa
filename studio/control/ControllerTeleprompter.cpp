// The controller's operations that the teleprompter window calls: the
// script's start offset, moving and deleting actions, the selection the
// tiles make, brackets of batched and bulk edits. The previews and the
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

HRESULT CQBTavCtrl::AddFileAtPosition(const char16_t* path, CQBAction** inOut, float, float, int32_t, int32_t) {
  if (!path || !*path) return E_INVALIDARG;
  if (inOut) *inOut = nullptr;
  // Adding a file builds its content through the show editor.
  return E_NOTIMPL;
}

HRESULT CQBTavCtrl::AddActionFromFile(const char16_t*, CQBAction** inOut, IUnknown*, int32_t, float, float) {
  if (inOut) *inOut = nullptr;
  return E_NOTIMPL;
}

HRESULT CQBTavCtrl::DeleteAction(CQBAction* action) {
  if (!show_ || !action) return E_INVALIDARG;
  CQBActions& list = show_->Actions();
  const int32_t index = list.IndexOf(action);
  if (index < 0) return E_INVALIDARG;
  if (selectedIndex_ == index) selectedIndex_ = -1;
  else if (selectedIndex_ > index) --selectedIndex_;
  if (startMark_ == action) startMark_ = nullptr;
  if (endMark_ == action) endMark_ = nullptr;
  list.RemoveAt(index);
  MarkShowModified();
  return 0;
}


HRESULT CQBTavCtrl::MoveAction(CQBAction* action, float position, bool) {
  if (!show_ || !action || !(position == position)) return E_INVALIDARG;
  CQBActions& list = show_->Actions();
  const int32_t index = list.IndexOf(action);
  if (index < 0) return E_INVALIDARG;
  // Re-inserted so that the list stays sorted by anchor.
  std::unique_ptr<CQBAction> moved = list.RemoveAt(index);
  moved->SetActOffset(position);
  list.Add(std::move(moved));
  MarkShowModified();
  return 0;
}

HRESULT CQBTavCtrl::SetStartMark(CQBAction* action, int32_t) {
  startMark_ = action;
  return 0;
}

HRESULT CQBTavCtrl::SetEndMark(CQBAction* action, int32_t) {
  endMark_ = action;
  return 0;
}

HRESULT CQBTavCtrl::RebuildTimelineToEnd() { return show_ ? 0 : E_FAIL; }

HRESULT CQBTavCtrl::BeginBatch() {
  ++batchDepth_;
  return 0;
}

HRESULT CQBTavCtrl::EndBatch() {
  if (batchDepth_ > 0) --batchDepth_;
  return 0;
}

HRESULT CQBTavCtrl::BeginBulkEdit() {
  ++bulkDepth_;
  return 0;
}

HRESULT CQBTavCtrl::EndBulkEdit() {
  if (bulkDepth_ > 0) --bulkDepth_;
  return 0;
}
