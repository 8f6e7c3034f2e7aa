// The video-hosting service's two SOAP services: the content service (the
// account's FTP host and storage quota) and the account service (whether an
// uploaded file exists, its direct link and its player tag). Every call
// sends the partner key as AccessGuid and answers 0 or a negative code.
//
// Lifecycle: made for a series of calls, one thread at a time; one
// connection per call. Endpoint: the API's base address (https, or http to
// loopback), to which the service's path is appended.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Types.h"

struct IQBPropertySet;

struct QuotaInformation {
  int64_t QuotaMax = 0;
  int64_t QuotaCurrent = 0;
};

class CStreamContentServiceT {
 public:
  CStreamContentServiceT(std::string apiBase, std::string ns) : base_(std::move(apiBase)), ns_(std::move(ns)) {}
  HRESULT GetFTPServer(const std::u16string& key, const std::u16string& user, const std::u16string& password,
                       std::u16string* host);
  HRESULT GetUserQuota(const std::u16string& key, const std::u16string& user, const std::u16string& password,
                       QuotaInformation* quota);

 private:
  std::string base_, ns_;
};

class CStreamAccountServiceT {
 public:
  CStreamAccountServiceT(std::string apiBase, std::string ns) : base_(std::move(apiBase)), ns_(std::move(ns)) {}
  HRESULT getGlintraDirectLink(const std::u16string& key, const std::u16string& user, const std::u16string& password,
                               const std::u16string& file, int32_t templateId, const std::u16string& params,
                               std::u16string* text);
  HRESULT FileExists(const std::u16string& key, const std::u16string& user, const std::u16string& password,
                     const std::u16string& file, bool* exists);
  HRESULT getGlintraTemplateTag(const std::u16string& key, const std::u16string& user,
                                const std::u16string& password, const std::u16string& file, int32_t templateId,
                                const std::u16string& params, std::u16string* text);

 private:
  HRESULT Text(const char* op, const std::u16string& key, const std::u16string& user, const std::u16string& password,
               const std::u16string& file, int32_t templateId, const std::u16string& params, std::u16string* text);
  std::string base_, ns_;
};

inline constexpr const char* kContentServicePath = "/3.0/StreamContentService.asmx";
inline constexpr const char* kAccountServicePath = "/3.0/StreamAccountService.asmx";

// The service's endpoints: "VlogApiURL%S", "VlogNamespace%S" and the sealed
// "VlogPartnerKey" (read by ReadVlogEndpoints, VlogSettings.h).
struct VlogEndpoints {
  std::string apiBase, ns;
  std::u16string key;
};

// Checks an account: GetFTPServer stores "Host" in `account` (on failure
// *errorText becomes message 13896 and its result is returned), then
// GetUserQuota stores "Quota_Max%L"/"Quota_Current%L" on success. The
// result is the last call's.
HRESULT CheckVlogAccount(const VlogEndpoints& endpoints, IQBPropertySet* account, const std::u16string& login,
                         const std::u16string& password, UINT* errorText);
