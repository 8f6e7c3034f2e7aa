// CQBPubVlogCallback: the main view's video-hosting callbacks (edit the
// account, open the account's page, show the links) over the application
// settings' "Vlogger" group and the controller's show settings: the account
// dialog asks when the stored account cannot be confirmed.
//
// Lifecycle: one per main view window, made by the hook that
// RegisterVlogCallback puts into the shell's dialog table, kept for the
// process.
#pragma once

#include "platform/win32/Window.h"
#include "studio/shell/SettingsDialogs.h"

class CQBPubVlogCallback final : public shell::IQBPubVlogCallback {
 public:
  explicit CQBPubVlogCallback(HWND view) : view_(view) {}
  HRESULT EnsureAccount(IQBPropertySet* target, HWND window, int32_t force) override;
  HRESULT OpenAccountPage() override;
  HRESULT RunLinkDialog() override;
  // How the last link dialog ended (0 when it closed at its start; -1 when none ran).
  INT_PTR LastLinkDialogResult() const { return lastLinks_; }

  // The account page's address: "https://<domain>/myaccount/login.aspx"
  // with the login percent-encoded as qsUserID (never the password).
  static std::u16string AccountPageAddress(const std::u16string& domain, const std::u16string& login);

 private:
  HWND view_;
  INT_PTR lastLinks_ = -1;
};

// Puts the callbacks into the shell's dialog table (after the authoring
// layer's registrations).
void RegisterVlogCallback();
