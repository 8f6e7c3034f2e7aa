// The video-hosting account's checks behind the account dialog: whether the
// dialog must be shown (NeedsInput), the online check (CheckConnection) and
// the service's account check (CheckAccount), on the account group
// "Vlogger" and the caller's target set. The dialog's window is not here.
//
// Lifecycle: Bind (account group, target set, endpoints) -> checks ->
// destroyed (releases both sets).
#pragma once

#include <string>

#include "platform/win32/Types.h"
#include "studio/publishing/VlogService.h"

struct IQBPropertySet;

class CVlogAccInfoDlg {
 public:
  CVlogAccInfoDlg() = default;
  ~CVlogAccInfoDlg();
  CVlogAccInfoDlg(const CVlogAccInfoDlg&) = delete;
  CVlogAccInfoDlg& operator=(const CVlogAccInfoDlg&) = delete;

  // `onlineCheckUrl`: the address whose reachability proves the machine online.
  void Bind(IQBPropertySet* account, IQBPropertySet* target, VlogEndpoints endpoints, std::string onlineCheckUrl);
  bool NeedsInput();
  // 0, or E_FAIL after the box (13894, the system text, 13897; caption 13898).
  HRESULT CheckConnection();
  HRESULT CheckAccount(const std::u16string& login, const std::u16string& password);
  UINT ErrorText() const { return errorText_; }

 private:
  IQBPropertySet* account_ = nullptr;
  IQBPropertySet* target_ = nullptr;
  VlogEndpoints endpoints_;
  std::string onlineCheckUrl_;
  bool enableVdf_ = false;
  UINT errorText_ = 0;
};
