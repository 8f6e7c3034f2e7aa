// CProjTypeDlg (dialog 12116): which kind of project the user makes (12574
// television, ContentType 1; 12575 web, ContentType 0), shown with two
// sample pictures, and whether to ask again (ShowProjectType). OK and
// Cancel both write the choice shown.
//
// Lifecycle: construct with the controller's application set (a reference
// is held until the dialog ends), DoModal once, destroy.
#pragma once

#include <cstdint>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace Gdiplus {
class Bitmap;
}

namespace authoring {

constexpr int kProjectTypeDialogId = 12116;

class CProjTypeDlg {
 public:
  explicit CProjTypeDlg(IQBPropertySet* application);
  ~CProjTypeDlg();
  CProjTypeDlg(const CProjTypeDlg&) = delete;
  CProjTypeDlg& operator=(const CProjTypeDlg&) = delete;

  INT_PTR DoModal(HWND parent);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void Finish(int id);
  bool Erase(HDC dc);
  void FreeImages();

  IQBPropertySet* set_;
  int32_t contentType_ = 1;
  Gdiplus::Bitmap* tv_ = nullptr;
  Gdiplus::Bitmap* web_ = nullptr;
  HWND dialog_ = nullptr;
};

}  // namespace authoring
