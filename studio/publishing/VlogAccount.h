// The video-hosting account's checks behind the account dialog: whether the
// dialog must be shown (NeedsInput), the online check (CheckConnection) and
// the service's account check (CheckAccount), on the account group
// "Vlogger" and the caller's target set, and its window (template 18706):
// login and password, checked against the service on OK (the error text in
// red under the fields on failure, the dialog stays); on success "Login"
// and the protected "Password" are stored and the dialog ends with IDOK.
//
// Lifecycle: Bind (account group, target set, endpoints) -> checks ->
// DoModal when input is needed -> destroyed (releases both sets).
#pragma once

#include <string>

#include "platform/ui/HyperLink.h"
#include "platform/win32/Types.h"
#include "studio/publishing/PubModalDlg.h"
#include "studio/publishing/VlogService.h"

struct IQBPropertySet;

class CVlogAccInfoDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 18706;
  CVlogAccInfoDlg() : CPubModalDlg(kTemplate) {}
  ~CVlogAccInfoDlg() override;
  // The pages the links 13793 (password help) and 13794 open.
  void SetPages(std::u16string passwordHelp, std::u16string accountHelp) {
    passwordHelp_ = std::move(passwordHelp);
    accountHelp_ = std::move(accountHelp);
  }

  // `onlineCheckUrl`: the address whose reachability proves the machine online.
  void Bind(IQBPropertySet* account, IQBPropertySet* target, VlogEndpoints endpoints, std::string onlineCheckUrl);
  bool NeedsInput();
  // 0, or E_FAIL after the box (13894, the system text, 13897; caption 13898).
  HRESULT CheckConnection();
  HRESULT CheckAccount(const std::u16string& login, const std::u16string& password);
  UINT ErrorText() const { return errorText_; }

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void OnOk();
  CHyperLink links_[3];
  std::u16string passwordHelp_, accountHelp_;
  IQBPropertySet* account_ = nullptr;
  IQBPropertySet* target_ = nullptr;
  VlogEndpoints endpoints_;
  std::string onlineCheckUrl_;
  bool enableVdf_ = false;
  UINT errorText_ = 0;
};
