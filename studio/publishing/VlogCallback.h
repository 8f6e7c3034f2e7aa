// CQBPubVlogCallback: the main view's video-hosting callbacks (edit the
// account, open the account's page, show the links) over the application
// settings' "Vlogger" group and the controller's show settings. The account
// and link dialogs' windows are not here: where the account dialog would
// ask, the account counts as not confirmed; the link dialog's start (the
// file check and the codes) runs without its window.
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

  // The account page's address: "https://<domain>/myaccount/login.aspx"
  // with the login percent-encoded as qsUserID (never the password).
  static std::u16string AccountPageAddress(const std::u16string& domain, const std::u16string& login);

 private:
  HWND view_;
};

// Puts the callbacks into the shell's dialog table (after the authoring
// layer's registrations).
void RegisterVlogCallback();
