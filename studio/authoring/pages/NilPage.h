// The empty page: what the action tab shows without an action (or for a
// kind without a page of its own). Only the empty thumbnail frame, 71 x 55.
//
// Lifecycle: as every action page (TabDlgActions.h).
#pragma once

#include "studio/authoring/pages/TabDlgActions.h"

namespace authoring {

class CTabDlgActionsNil : public CTabDlgActions<12079> {
 public:
  CTabDlgActionsNil();
  ~CTabDlgActionsNil() override;
  // The page's own initialisation: the base's header is not set up.
  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // Takes over the reference (there is nothing to show of it).
  void SetAction(IUnknown* action, int32_t kind) override;

 private:
  HBITMAP bitmap_ = nullptr;
  IUnknown* action_ = nullptr;
};

}  // namespace authoring
