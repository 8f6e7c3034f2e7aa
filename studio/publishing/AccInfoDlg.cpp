/*
 * Copies four account texts from the settings into edit fields and, on OK, back again. OnInit
 * reads each value, cuts it to the field limit and fills the controls; SaveAccount collects the
 * controls' texts and writes them one by one, closing the dialog only after the last write.
 * SetSettings has to come before OnInit, or the fields start empty.
 */
#include "studio/publishing/AccInfoDlg.h"

#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"

namespace {

constexpr int kHost = 14033, kLogin = 14031, kPassword = 14032, kRemote = 14036;

std::u16string Read(IQBPropertySet* set, const char* key) {
  std::u16string value;
  // A failed read counts as an empty text, so the dialog still opens.
  if (set && FAILED(pgetf(set, key, &value))) value.clear();
  if (value.size() > static_cast<size_t>(CAccInfoDlg::kChars)) value.resize(CAccInfoDlg::kChars);
  return value;
}

}  // namespace

CAccInfoDlg::~CAccInfoDlg() {
  if (settings_) settings_->Release();
}

void CAccInfoDlg::SetSettings(IQBPropertySet* settings) {
  // Taking the new reference before dropping the old one keeps the object alive when the same
  // settings are passed again.
  if (settings) settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
}

INT_PTR CAccInfoDlg::OnInit() {
  Center();
  host_ = Read(settings_, "Host%S");
  login_ = Read(settings_, "Login%S");
  password_.clear();
  // The protected form first; a plain text of an older settings file else.
  if (!settings_ || !ProtectedStringProperty(settings_, "Password").Get(password_)) password_ = Read(settings_, "Password%S");
  if (password_.size() > static_cast<size_t>(kChars)) password_.resize(kChars);
  remotePath_ = Read(settings_, "RemotePath%S");
  MakeTooltips({kHost, kLogin, kPassword, kRemote});
  // EM_LIMITTEXT restricts what the user types, not text set by the program, so the values had to
  // be cut beforehand.
  for (int id : {kHost, kLogin, kPassword, kRemote}) SendDlgItemMessageW(hwnd_, id, EM_LIMITTEXT, kChars, 0);
  SetItemText(kHost, host_);
  SetItemText(kLogin, login_);
  SetItemText(kPassword, password_);
  SetItemText(kRemote, remotePath_);
  return TRUE;
}

void CAccInfoDlg::SaveAccount() {
  host_ = ItemText(kHost, kChars);
  login_ = ItemText(kLogin, kChars);
  password_ = ItemText(kPassword, kChars);
  remotePath_ = ItemText(kRemote, kChars);
  // Without settings nothing is saved and the dialog stays open.
  if (!settings_) return;
  // The first write that fails keeps the dialog open.
  if (FAILED(psetf(settings_, "Host%S", host_.c_str()))) return;
  if (FAILED(psetf(settings_, "Login%S", login_.c_str()))) return;
  if (!ProtectedStringProperty(settings_, "Password").Set(password_)) return;
  if (FAILED(psetf(settings_, "RemotePath%S", remotePath_.c_str()))) return;
  End(IDOK);
}

bool CAccInfoDlg::OnCommand(int id, int code) {
  if (id == IDOK && code == BN_CLICKED) {
    SaveAccount();
    return true;
  }
  return false;
}

bool CAccInfoDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 14143);
  return *result != 0;
}
