/*
 * Confirms the video-hosting account, opens its web page and shows the link codes on request from
 * the main view. RegisterVlogCallback puts CallbackFor into the shell's table, and that hook makes
 * a callback object the first time a window asks for one. Requests reach the settings through
 * AccountSets, which holds its references until the request returns. OpenAccountPage goes through
 * EnsureAccount first, so it reads the login only after the stored account was accepted or the
 * dialog ended with OK.
 */
#include "studio/publishing/VlogCallback.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/ShellApi.h"
#include "platform/ui/User.h"
#include "studio/app/AppProps.h"
#include "studio/control/Controller.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/ShortLink.h"
#include "studio/publishing/VlogAccount.h"
#include "studio/publishing/VlogLinks.h"
#include "studio/publishing/VlogSettings.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/SettingsAccess.h"

namespace {

// The settings' root and its "Vlogger" group (new references; null when absent).
struct AccountSets {
  AccountSets() {
    root = shell::GetSettingsRoot();
    if (root && FAILED(pgetf(root, "Vlogger%p", &account))) account = nullptr;
  }
  ~AccountSets() {
    if (account) account->Release();
    if (root) root->Release();
  }
  // A copy would release the same two references a second time.
  AccountSets(const AccountSets&) = delete;
  AccountSets& operator=(const AccountSets&) = delete;
  IQBPropertySet* root = nullptr;
  IQBPropertySet* account = nullptr;
};

// The map owns the objects through unique_ptr, so a returned pointer stays valid while later
// windows add entries. The lock covers both lookup and creation, so two threads asking for the
// same window get one object.
shell::IQBPubVlogCallback* CallbackFor(HWND view) {
  static std::mutex lock;
  static std::map<HWND, std::unique_ptr<CQBPubVlogCallback>> made;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<CQBPubVlogCallback>& slot = made[view];
  if (!slot) slot = std::make_unique<CQBPubVlogCallback>(view);
  return slot.get();
}

}  // namespace

std::u16string CQBPubVlogCallback::AccountPageAddress(const std::u16string& domain, const std::u16string& login) {
  return u"https://" + domain + u"/myaccount/login.aspx?qsUserID=" + PercentEncode(login);
}

HRESULT CQBPubVlogCallback::EnsureAccount(IQBPropertySet* target, HWND, int32_t force) {
  AccountSets sets;
  if (!sets.account) return E_FAIL;
  CVlogAccInfoDlg dialog;
  dialog.Bind(sets.account, target, ReadVlogEndpoints(target, sets.root),
              VlogOnlineCheckUrl(target, sets.root, sets.account));
  dialog.SetPages(VlogSetting(target, sets.root, "VlogPasswordHelpURL%S"), {});
  // A nonzero force skips NeedsInput and goes straight to the dialog. Any ending other than IDOK
  // fails the call before the target is given the account group.
  if ((force || dialog.NeedsInput()) && dialog.DoModal(GetActiveWindow()) != IDOK) return E_FAIL;
  if (target && FAILED(psetf(target, "Vlogger%p", sets.account))) return E_FAIL;
  return 0;
}

HRESULT CQBPubVlogCallback::OpenAccountPage() {
  AccountSets sets;
  const HRESULT hr = EnsureAccount(sets.root, view_, 0);
  if (FAILED(hr)) return hr;
  // The group is read from the root again because EnsureAccount worked on its own references and
  // may have stored a new login.
  IQBPropertySet* account = nullptr;
  if (!sets.root || FAILED(pgetf(sets.root, "Vlogger%p", &account)) || !account) return E_FAIL;
  std::u16string login;
  pgetf(account, "Login%S", &login);
  account->Release();
  const std::u16string domain = VlogSetting(sets.root, sets.root, "VlogDomain%S");
  if (domain.empty()) return E_FAIL;
  // The browser gets the address as one argument; the user signs in there.
  ShellExecuteW(GetDesktopWindow(), u"open", u"explorer.exe", AccountPageAddress(domain, login).c_str(), nullptr,
                SW_SHOWNORMAL);
  return 0;
}

HRESULT CQBPubVlogCallback::RunLinkDialog() {
  AccountSets sets;
  if (!sets.account) return 0;
  CVlogLinkDlg dialog;
  dialog.LoadAccount(sets.account);
  CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
  IQBPropertySet* show = controller ? controller->GetShowSet() : nullptr;
  IQBPropertySet* publishing = nullptr;
  if (show && FAILED(pgetf(show, "Publisher%p", &publishing))) publishing = nullptr;
  dialog.LoadPublication(publishing);
  IQBPropertySet* endpoints = publishing ? publishing : sets.root;
  dialog.SetEndpoints(ReadVlogEndpoints(endpoints, sets.root), VlogSetting(endpoints, sets.root, "VlogThumbHost%S"),
                      VlogSetting(endpoints, sets.root, "VlogShortLinkBase%S"),
                      VlogSetting(endpoints, sets.root, "VlogPlayerPage%S"));
  dialog.SetOnlineCheck(VlogOnlineCheckUrl(endpoints, sets.root, sets.account));
  // The dialog's owner is the desktop, so Windows does not disable the main view for it; this is
  // done by hand and undone after DoModal.
  if (view_) EnableWindow(view_, FALSE);
  lastLinks_ = dialog.DoModal(GetDesktopWindow());
  if (view_) EnableWindow(view_, TRUE);
  if (publishing) publishing->Release();
  if (show) show->Release();
  return 0;
}

void RegisterVlogCallback() {
  // The whole table is read, changed in one entry and written back, which keeps the hooks
  // registered earlier.
  shell::SettingsDialogs dialogs = shell::GetSettingsDialogs();
  dialogs.vlogCallback = &CallbackFor;
  shell::SetSettingsDialogs(dialogs);
}
