/*
 * Checks the account of a video-hosting service and asks for login and password when they are
 * missing or refused. NeedsInput tests the stored values first and then goes online, telling the
 * caller whether the dialog has to be shown; OnOk repeats the online checks with the typed values
 * and stores them only when they pass. Both share CheckConnection and CheckAccount, which leave
 * the string number of the latest problem in errorText_. Bind supplies the property sets and
 * addresses and has to come before either of them.
 */
#include "studio/publishing/VlogAccount.h"

#include "platform/net/Online.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/NoPlayerDlg.h"
#include "studio/shell/controls/DialogFonts.h"

namespace {

constexpr UINT kMsgNoConnection = 13894, kMsgConnectionHint = 13897,
               kMsgConnectionCaption = 13898;

std::u16string Text(IQBPropertySet* set, const char* format) {
  std::u16string value;
  if (set) pgetf(set, format, &value);
  return value;
}

}  // namespace

CVlogAccInfoDlg::~CVlogAccInfoDlg() {
  if (account_) account_->Release();
  if (target_) target_->Release();
}

void CVlogAccInfoDlg::Bind(IQBPropertySet* account, IQBPropertySet* target, VlogEndpoints endpoints,
                           std::string onlineCheckUrl) {
  // The new set is referenced before the old one is released, so binding the same set again cannot
  // destroy it in between.
  if (account) account->AddRef();
  if (account_) account_->Release();
  account_ = account;
  if (target) target->AddRef();
  if (target_) target_->Release();
  target_ = target;
  endpoints_ = std::move(endpoints);
  onlineCheckUrl_ = std::move(onlineCheckUrl);
  enableVdf_ = ReadPubFlag(target_, "EnableVDF", false);
}

// The local tests come before the network ones, so an incomplete account is reported without going
// online. With enableVdf_ set, the e-mail address and the second password are required too. A
// missing connection also counts as needing input, after its message box has been shown.
bool CVlogAccInfoDlg::NeedsInput() {
  if (enableVdf_ && (Text(account_, "Email%S").empty() || Text(account_, "VlogPassword%S").empty())) return true;
  std::u16string password;
  if (Text(account_, "Login%S").empty() || !account_ || !ProtectedStringProperty(account_, "Password").Get(password))
    return true;
  if (FAILED(CheckConnection())) return true;
  return FAILED(CheckAccount(Text(account_, "Login%S"), password));
}

HRESULT CVlogAccInfoDlg::CheckConnection() {
  std::string system;
  if (CheckInternetConnection(onlineCheckUrl_, &system) == 0) return 0;
  const std::u16string text = PubString(kMsgNoConnection) + u"\n   " + Utf8ToUtf16(system) + u"\n   " +
                              PubString(kMsgConnectionHint);
  // The desktop window owns the box, so this works without a window of the dialog, as when
  // NeedsInput calls it.
  GetPublishHost().MessageBox(GetDesktopWindow(), kMsgNoConnection, text, kMsgConnectionCaption, kBoxOk);
  errorText_ = kMsgConnectionCaption;
  return E_FAIL;
}

HRESULT CVlogAccInfoDlg::CheckAccount(const std::u16string& login, const std::u16string& password) {
  // Starts from the current value, so errorText_ keeps its old string number if the check does not
  // set one.
  UINT error = errorText_;
  const HRESULT hr = CheckVlogAccount(endpoints_, account_, login, password, &error);
  errorText_ = error;
  return hr;
}

namespace {

constexpr int kHeading = 13858, kLogin = 13868, kPassword = 13870, kError = 13871, kPasswordHelp = 13793,
              kAccountHelp = 13794, kLinkText = 13795, kLoginPlace = 13861;
constexpr int kEditChars = 260;
constexpr UINT kMsgAccountPage = 18714;

// Gives the rectangle in the dialog's client coordinates, which SetWindowPos expects for a child
// window. A control that does not exist gives an all-zero rectangle.
RECT ItemRect(HWND dialog, int id) {
  RECT r{};
  if (HWND c = GetDlgItem(dialog, id)) {
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  }
  return r;
}

void MoveUp(HWND dialog, int id, int by) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return;
  const RECT r = ItemRect(dialog, id);
  SetWindowPos(c, nullptr, r.left, r.top - by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

}  // namespace

INT_PTR CVlogAccInfoDlg::OnInit() {
  Center();
  for (int id = 13859; id <= 13866; ++id) Show(id, false);
  // The login takes the place of 13861; what lies below moves up by the distance.
  const RECT loginBox = ItemRect(hwnd_, kLogin), place = ItemRect(hwnd_, kLoginPlace);
  // Both rectangles are read before anything moves. With the login's bottom edge at 120 and that
  // of the place at 80, by is 40: the controls below move up by 40 and the dialog becomes 40
  // shorter, which keeps their spacing.
  const int by = loginBox.bottom - place.bottom;
  if (HWND c = Item(kLogin)) SetWindowPos(c, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  for (int id : {13867, 13869, kPassword, kError, kPasswordHelp, kAccountHelp, IDOK, IDCANCEL}) MoveUp(hwnd_, id, by);
  RECT box{};
  GetWindowRect(hwnd_, &box);
  SetWindowPos(hwnd_, nullptr, 0, 0, box.right - box.left, box.bottom - box.top - by, SWP_NOMOVE | SWP_NOZORDER);
  Show(kError, false);
  std::u16string login, password;
  if (account_) {
    pgetf(account_, "Login%S", &login);
    ProtectedStringProperty(account_, "Password").Get(password);
  }
  // Cut to the same 260 characters that OnOk reads back.
  SetItemText(kLogin, login.substr(0, kEditChars));
  SetItemText(kPassword, password.substr(0, kEditChars));
  MakeTooltips({kLogin, kPassword});
  AttachHyperlink(hwnd_, kLinkText, &links_[0], false);
  AttachHyperlink(hwnd_, kPasswordHelp, &links_[1], false);
  AttachHyperlink(hwnd_, kAccountHelp, &links_[2], false);
  return TRUE;
}

// The typed values are tested before they are stored, so a refused login leaves the account as it
// was. The dialog stays open after a failure: a refused account shows its text in the error line,
// while a missing connection has already been reported by CheckConnection.
void CVlogAccInfoDlg::OnOk() {
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  if (SUCCEEDED(CheckConnection())) {
    const std::u16string login = ItemText(kLogin, kEditChars), password = ItemText(kPassword, kEditChars);
    if (FAILED(CheckAccount(login, password))) {
      SetItemText(kError, PubString(errorText_));
      Show(kError, true);
    } else {
      Show(kError, false);
      if (account_) {
        psetf(account_, "Login%S", login.c_str());
        ProtectedStringProperty(account_, "Password").Set(password);
      }
      // The arrow is restored on this path too, because the return skips the line at the end.
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      End(IDOK);
      return;
    }
  }
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool CVlogAccInfoDlg::OnCommand(int id, int code) {
  if (id == IDOK && code == BN_CLICKED) {
    OnOk();
    return true;
  }
  if (id == kPasswordHelp && (code == BN_CLICKED || code == 0)) {
    // Without a help address the click is still taken as handled and simply opens nothing. The
    // account help below falls back to an address from the language library instead.
    if (!passwordHelp_.empty()) PubOpenAddress(passwordHelp_);
    return true;
  }
  if (id == kAccountHelp && (code == BN_CLICKED || code == 0)) {
    if (!accountHelp_.empty()) PubOpenAddress(accountHelp_);
    else PubOpenAddress(PubString(kMsgAccountPage));
    return true;
  }
  return false;
}

bool CVlogAccInfoDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLORDLG) return false;
  HDC dc = reinterpret_cast<HDC>(wParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  // Only the message for static controls has a control to identify; the dialog's own background
  // uses 0, which matches neither number below.
  const int id = msg == WM_CTLCOLORSTATIC ? GetDlgCtrlID(control) : 0;
  if (id == kError || id == 13864) {
    SetTextColor(dc, RGB(180, 0, 0));
    SetBkMode(dc, TRANSPARENT);
  }
  *result = CtlColor(dc, control, kHeading);
  // A result of 0 means no brush was supplied, so the message is left to the default handling.
  return *result != 0;
}
