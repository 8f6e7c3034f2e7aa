// CAdvancedVideoSetupDlg (dialog 12096): the current video input's
// synchronisation offset (slider 12499, -10..+10, shown in 12501 as "%+d")
// and its pause settings (12503 PauseVideoInput, enabled only while 13073
// PauseVideoOverride is checked). OK writes the three as 32-bit integers;
// Cancel writes nothing.
//
// Lifecycle: construct with the input content's set (a reference is held
// until destruction) and the window to centre on, DoModal, destroy.
#pragma once

#include <memory>

#include "platform/ui/User.h"
#include "studio/shell/controls/Tooltip.h"
#include "studio/properties/PropertySet.h"

namespace authoring {

constexpr int kAdvancedVideoDialogId = 12096;

class CAdvancedVideoSetupDlg {
 public:
  CAdvancedVideoSetupDlg(IQBPropertySet* input, HWND centreOn);
  ~CAdvancedVideoSetupDlg();
  CAdvancedVideoSetupDlg(const CAdvancedVideoSetupDlg&) = delete;
  CAdvancedVideoSetupDlg& operator=(const CAdvancedVideoSetupDlg&) = delete;

  INT_PTR DoModal(HWND parent);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void ShowOffset(const WCHAR* text);
  void OnOk();

  IQBPropertySet* set_;
  HWND centreOn_;
  HWND dialog_ = nullptr;
  std::unique_ptr<CQBTooltip> tooltip_;
};

}  // namespace authoring
