// CQBTipOfTheDay (dialog 12102): one tip at a time from TipsOfTheDay.xml in
// the program's Bin folder (a property set whose TIPOFTHEDAY entries are the
// tips), with previous and next, and the show-at-start-up check box. The
// index of the last tip shown (CURRENTTIPNDX) and ShowTipOfTheDay live in
// the controller's application set; OK and Cancel both write them.
//
// Lifecycle: construct with the application set (a reference is held), run
// DoModal, destroy.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace Gdiplus {
class Bitmap;
}

namespace shell {

constexpr int kTipDialogId = 12102;
constexpr size_t kTipTextMax = 519;

class CQBTipOfTheDay {
 public:
  explicit CQBTipOfTheDay(IQBPropertySet* settings);
  ~CQBTipOfTheDay();
  CQBTipOfTheDay(const CQBTipOfTheDay&) = delete;
  CQBTipOfTheDay& operator=(const CQBTipOfTheDay&) = delete;

  bool ShowAtStartUp() const { return showAtStart_; }
  // Another tips file than the Bin folder's (tools).
  void SetTipsFile(const std::string& path) { tipsFile_ = path; }
  INT_PTR DoModal(HWND parent);

  // State, for probes: the index shown (-1 none), the tip count and the text.
  int32_t Index() const { return index_; }
  int32_t Count() const { return count_; }
  std::u16string Text() const;

  // The index after a step of -1 or +1 among count tips (count 0: stays).
  static int32_t Step(int32_t index, int32_t count, int32_t by);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void ShowTip();
  void Finish(int id);
  bool Erase(HDC dc);

  IQBPropertySet* settings_;
  IQBPropertySet* tips_ = nullptr;
  std::string tipsFile_;
  int32_t count_ = 0;
  int32_t index_ = -1;
  bool showAtStart_ = true;
  Gdiplus::Bitmap* picture_ = nullptr;
  HWND dialog_ = nullptr;
};

}  // namespace shell
