// CClipAttributesDlg: the clip attributes that the encoders write into the
// published file (title, author, copyright, description), edited in the
// live publishing settings ("Title%S" else "ShowName%S", "Author%S",
// "Copyright%S", "ClipDescription%S"). Absent keys show their defaults
// (the author "Made with <product>" of string 14210, the copyright of
// string 14211); OK writes all four, even empty; Cancel writes nothing.
//
// Lifecycle: construct -> SetSettings (a reference is held) -> DoModal.
#pragma once

#include <string>

#include "studio/publishing/PubModalDlg.h"

struct IQBPropertySet;

class CClipAttributesDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 14006;
  CClipAttributesDlg() : CPubModalDlg(kTemplate) {}
  ~CClipAttributesDlg() override;
  void SetSettings(IQBPropertySet* settings);

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void SaveClipAttributes();
  IQBPropertySet* settings_ = nullptr;
  std::u16string title_, author_, copyright_, description_;
};
