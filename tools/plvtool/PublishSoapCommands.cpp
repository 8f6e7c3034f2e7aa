// plvtool publish soap: one call of the video-hosting service's SOAP client.
//   publish soap OP --endpoint URL --ns NS --key KEY [--user U] [--password P] [--file F] [--template N]
//     [--params S]
// prints result 0x%08X and value V (quota MAX CURRENT, exists 0|1).
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/VlogService.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Turns the command line into a single call on one of two SOAP clients and prints the outcome. The
// first argument picks the operation; the rest are option and value pairs gathered into strings
// before a client is created. The quota and FTP server operations go to the content service, the
// file and link operations to the account service, both built from the same endpoint and
// namespace. Each branch leaves its code in hr and its answer in value, which the common end
// prints.
int PublishSoap(const Args& args) {
  const char* usage =
      "usage: plvtool publish soap GetFTPServer|GetUserQuota|FileExists|getGlintraDirectLink|getGlintraTemplateTag "
      "--endpoint URL --ns NS --key KEY [--user U] [--password P] [--file F] [--template N] [--params S]";
  if (args.empty()) return Fail(usage);
  const std::string op = args[0];
  std::string endpoint, ns;
  std::u16string key, user, password, file, params;
  int32_t templateId = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // All options take a value, so an option in last place is an error.
    if (i + 1 >= args.size()) return Fail(usage);
    const std::string& v = args[++i];
    // --template takes one to nine digits; the largest, 999999999, still fits int32_t, so stoi
    // cannot throw here.
    if (a == "--endpoint") endpoint = v;
    else if (a == "--ns") ns = v;
    else if (a == "--key") key = Utf8ToUtf16(v);
    else if (a == "--user") user = Utf8ToUtf16(v);
    else if (a == "--password") password = Utf8ToUtf16(v);
    else if (a == "--file") file = Utf8ToUtf16(v);
    else if (a == "--params") params = Utf8ToUtf16(v);
    else if (a == "--template" && !v.empty() && v.size() < 10 && v.find_first_not_of("0123456789") == std::string::npos)
      templateId = std::stoi(v);
    else return Fail(usage);
  }
  // Only these two are required. A missing key, user or password is passed on as an empty string.
  if (endpoint.empty() || ns.empty()) return Fail(usage);
  HRESULT hr = E_INVALIDARG;
  std::string value;
  if (op == "GetFTPServer" || op == "GetUserQuota") {
    CStreamContentServiceT content(endpoint, ns);
    if (op == "GetFTPServer") {
      std::u16string host;
      hr = content.GetFTPServer(key, user, password, &host);
      value = Utf16ToUtf8(host);
    } else {
      QuotaInformation quota;
      hr = content.GetUserQuota(key, user, password, &quota);
      value = "quota " + std::to_string(quota.QuotaMax) + " " + std::to_string(quota.QuotaCurrent);
    }
  } else if (op == "FileExists" || op == "getGlintraDirectLink" || op == "getGlintraTemplateTag") {
    CStreamAccountServiceT account(endpoint, ns);
    if (op == "FileExists") {
      bool exists = false;
      hr = account.FileExists(key, user, password, file, &exists);
      // The text is made whether or not the call worked; the check at the end keeps it from being
      // printed after a failure.
      value = exists ? "exists 1" : "exists 0";
    } else {
      std::u16string text;
      hr = op == "getGlintraDirectLink"
               ? account.getGlintraDirectLink(key, user, password, file, templateId, params, &text)
               : account.getGlintraTemplateTag(key, user, password, file, templateId, params, &text);
      value = Utf16ToUtf8(text);
    }
  } else {
    // An unknown operation is noticed only here, after its options have been parsed.
    return Fail(usage);
  }
  std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
  if (SUCCEEDED(hr)) std::printf("value %s\n", value.c_str());
  // The exit code is 0 even when the call failed; scripts must read the result line.
  return 0;
}

}  // namespace

PLV_COMMAND("publish soap",
            "OP --endpoint URL --ns NS --key KEY [--user U] [--password P] [--file F] [--template N] [--params S]",
            PublishSoap);

}  // namespace plvtool
