// CAccInfoDlg: the FTP account of a publication to an FTP server, edited in
// the live publishing settings: "Host", "Login" and "RemotePath" as wide
// strings, the password only in the protected form "Password" (a plain one
// left by an older settings file is shown until OK replaces it). OK writes
// in that order and stays open at the first write that fails; Cancel writes
// nothing.
//
// Lifecycle: construct -> SetSettings (a reference is held) -> DoModal.
#pragma once

#include <string>

#include "studio/publishing/PubModalDlg.h"

struct IQBPropertySet;

class CAccInfoDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 14005;
  static constexpr int kChars = 255;
  CAccInfoDlg() : CPubModalDlg(kTemplate) {}
  ~CAccInfoDlg() override;
  void SetSettings(IQBPropertySet* settings);

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void SaveAccount();
  IQBPropertySet* settings_ = nullptr;
  std::u16string host_, login_, password_, remotePath_;
};
