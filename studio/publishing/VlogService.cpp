/*
 * Turns typed calls on the video-hosting service into SOAP requests and reads the replies back
 * into typed results. Each SOAP method joins the base address and its service's path, puts the
 * credentials before the operation's own fields, and hands a failed call's code straight back.
 * Outputs are written once the reply has been accepted, so a failing method leaves the caller's
 * value as it was. CheckVlogAccount runs the two content calls in sequence and copies their
 * answers into a property set.
 */
#include "studio/publishing/VlogService.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/net/SoapClient.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields Account(const std::u16string& key, const std::u16string& user, const std::u16string& password) {
  return {{"AccessGuid", Utf16ToUtf8(key)}, {"UserName", Utf16ToUtf8(user)}, {"Password", Utf16ToUtf8(password)}};
}

// Accepts a text when all of it is one decimal number that fits 64 bits. The limit of 20
// characters is the length of -9223372036854775808, the longest value without padding.
bool ParseLong(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  // strtoll sets errno on overflow but does not clear it, so an older error would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Text after the digits leaves end short of the terminator: "12 MB" stops at the space and is
  // refused.
  if (errno || !end || *end) return false;
  *out = value;
  return true;
}

}  // namespace

HRESULT CStreamContentServiceT::GetFTPServer(const std::u16string& key, const std::u16string& user,
                                             const std::u16string& password, std::u16string* host) {
  if (!host) return E_POINTER;
  SoapResult result;
  const HRESULT hr = SoapCall(base_ + kContentServicePath, ns_, "GetFTPServer", Account(key, user, password), &result);
  if (FAILED(hr)) return hr;
  *host = Utf8ToUtf16(result.text);
  return S_OK;
}

HRESULT CStreamContentServiceT::GetUserQuota(const std::u16string& key, const std::u16string& user,
                                             const std::u16string& password, QuotaInformation* quota) {
  if (!quota) return E_POINTER;
  SoapResult result;
  const HRESULT hr = SoapCall(base_ + kContentServicePath, ns_, "GetUserQuota", Account(key, user, password), &result);
  if (FAILED(hr)) return hr;
  // Parsed into a local first, so that a bad second number does not leave the caller with a new
  // maximum beside an old current value.
  QuotaInformation read;
  // The children are matched by place and by name, so a reply with the two swapped gives E_FAIL.
  // The size test has to stay first, since the others index into the list.
  if (result.children.size() < 2 || result.children[0].first != "QuotaMax" ||
      result.children[1].first != "QuotaCurrent" || !ParseLong(result.children[0].second, &read.QuotaMax) ||
      !ParseLong(result.children[1].second, &read.QuotaCurrent))
    return E_FAIL;
  *quota = read;
  return S_OK;
}

HRESULT CStreamAccountServiceT::Text(const char* op, const std::u16string& key, const std::u16string& user,
                                     const std::u16string& password, const std::u16string& file, int32_t templateId,
                                     const std::u16string& params, std::u16string* text) {
  if (!text) return E_POINTER;
  Fields fields = Account(key, user, password);
  fields.emplace_back("FilePath", Utf16ToUtf8(file));
  fields.emplace_back("TemplateID", std::to_string(templateId));
  fields.emplace_back("ParameterString", Utf16ToUtf8(params));
  SoapResult result;
  const HRESULT hr = SoapCall(base_ + kAccountServicePath, ns_, op, fields, &result);
  if (FAILED(hr)) return hr;
  *text = Utf8ToUtf16(result.text);
  return S_OK;
}

HRESULT CStreamAccountServiceT::getGlintraDirectLink(const std::u16string& key, const std::u16string& user,
                                                     const std::u16string& password, const std::u16string& file,
                                                     int32_t templateId, const std::u16string& params,
                                                     std::u16string* text) {
  return Text("getGlintraDirectLink", key, user, password, file, templateId, params, text);
}

HRESULT CStreamAccountServiceT::getGlintraTemplateTag(const std::u16string& key, const std::u16string& user,
                                                      const std::u16string& password, const std::u16string& file,
                                                      int32_t templateId, const std::u16string& params,
                                                      std::u16string* text) {
  return Text("getGlintraTemplateTag", key, user, password, file, templateId, params, text);
}

HRESULT CStreamAccountServiceT::FileExists(const std::u16string& key, const std::u16string& user,
                                           const std::u16string& password, const std::u16string& file,
                                           bool* exists) {
  if (!exists) return E_POINTER;
  Fields fields = Account(key, user, password);
  // Spelled with a small f here, unlike the "FilePath" that Text sends; XML names are
  // case-sensitive, so the two are not interchangeable.
  fields.emplace_back("filePath", Utf16ToUtf8(file));
  SoapResult result;
  const HRESULT hr = SoapCall(base_ + kAccountServicePath, ns_, "FileExists", fields, &result);
  if (FAILED(hr)) return hr;
  // Both XML Schema spellings of a boolean are taken, in lower case as the schema has them.
  // Another text, an empty one included, is E_FAIL rather than a silent "no".
  if (result.text == "true" || result.text == "1") *exists = true;
  else if (result.text == "false" || result.text == "0") *exists = false;
  else return E_FAIL;
  return S_OK;
}

HRESULT CheckVlogAccount(const VlogEndpoints& endpoints, IQBPropertySet* account, const std::u16string& login,
                         const std::u16string& password, UINT* errorText) {
  CStreamContentServiceT content(endpoints.apiBase, endpoints.ns);
  std::u16string host;
  HRESULT hr = content.GetFTPServer(endpoints.key, login, password, &host);
  if (FAILED(hr)) {
    if (errorText) *errorText = 13896;
    return hr;
  }
  // Stored before the quota is asked for, so the host stays in the set even when GetUserQuota then
  // fails. That second failure leaves errorText untouched.
  if (account) psetf(account, "Host%S", host.c_str());
  QuotaInformation quota;
  hr = content.GetUserQuota(endpoints.key, login, password, &quota);
  if (SUCCEEDED(hr) && account) psetf(account, "Quota_Max%L Quota_Current%L", quota.QuotaMax, quota.QuotaCurrent);
  return hr;
}
