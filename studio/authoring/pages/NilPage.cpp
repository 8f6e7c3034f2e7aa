/*
 * Holds one reference to the action it was given and shows nothing of it: a new action replaces
 * the old one, and the destructor drops the last. The destroy and show messages stop here, short
 * of the base page.
 */
#include "studio/authoring/pages/NilPage.h"

#include "platform/gdi/Gdi.h"

namespace authoring {

CTabDlgActionsNil::CTabDlgActionsNil() : CTabDlgActions<12079>(HeaderIds{12428, 12996}) {}

CTabDlgActionsNil::~CTabDlgActionsNil() {
  if (action_) action_->Release();
  if (bitmap_) DeleteObject(bitmap_);
}

void CTabDlgActionsNil::OnInit() { SizeFrame(71, 55); }

bool CTabDlgActionsNil::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (msg == WM_DESTROY || msg == WM_SHOWWINDOW) return false;  // consumed without effect: the defaults run
  return CTabDlgActions<12079>::OnMessage(msg, wParam, lParam, result);
}

void CTabDlgActionsNil::SetAction(IUnknown* action, int32_t) {
  IUnknown* old = action_;
  action_ = action;
  if (old) old->Release();
}

}  // namespace authoring
