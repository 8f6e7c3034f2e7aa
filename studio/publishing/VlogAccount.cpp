#include "studio/publishing/VlogAccount.h"

#include "platform/net/Online.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/DeliveryBoxes.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"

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
  AskOnUiThread(kMsgNoConnection, text, kMsgConnectionCaption, kBoxOk);
  errorText_ = kMsgConnectionCaption;
  return E_FAIL;
}

HRESULT CVlogAccInfoDlg::CheckAccount(const std::u16string& login, const std::u16string& password) {
  UINT error = errorText_;
  const HRESULT hr = CheckVlogAccount(endpoints_, account_, login, password, &error);
  errorText_ = error;
  return hr;
}
