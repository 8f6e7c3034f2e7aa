// The title action page (kinds 6 and 38): the title page's thumbnail and
// file as the path link, preview, the title page editor, and the companion
// title designer started on the page's project when it is installed.
//
// Lifecycle: as every action page (TabDlgActions.h); it holds the action
// set, its "Effect" set and the title content between SetAction calls.
#pragma once

#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/prompter/ZebEditDlg.h"

namespace authoring {

class CTabDlgActionsZeb : public CTabDlgActions<12077> {
 public:
  CTabDlgActionsZeb();
  ~CTabDlgActionsZeb() override;
  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void SetAction(IUnknown* action, int32_t kind) override;
  void RefreshControls();
  void OnEditTitle();
  void OnPreview();
  // False when the designer is not installed (nothing is started).
  bool OnLaunchTitleProgram();
  const std::u16string& TitlePath() const { return titlePath_; }

 private:
  void Release();

  IQBPropertySet* action_ = nullptr;
  IQBPropertySet* effect_ = nullptr;
  IQBPropertySet* content_ = nullptr;
  std::u16string titlePath_;
  HBITMAP thumbnail_ = nullptr;
};

}  // namespace authoring
