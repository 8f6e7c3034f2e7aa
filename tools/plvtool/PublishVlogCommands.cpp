// plvtool publish vlog: the video-hosting account's checks and link codes.
//   publish vlog check --settings FILE [--password PW] [--force]
//     prints needs-input 0|1, host H, quota MAX CURRENT, error-text <id>, result 0x%08X
//   publish vlog codes --settings FILE [--password PW] --size 0|1|2 [--kind 0|1|2|3] [--popup]
//     prints code thumbnail|embed|address|link TEXT
// FILE: the "Vlogger" group, the endpoints ("OnlineCheckURL%S", "VlogApiURL%S",
// "VlogNamespace%S", "VlogPartnerKey%S" sealed on reading, "VlogThumbHost%S",
// "VlogShortLinkBase%S", "VlogPlayerPage%S"; at the root, else in its
// "Publishing" group, as the application settings' group) and for codes the publication's
// "TargetFilename%S", "width%i", "height%i", "WhatIndex%i".
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/VlogAccount.h"
#include "studio/publishing/VlogLinks.h"
#include "studio/publishing/VlogSettings.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

class VlogToolHost final : public IPublishHost {
 public:
  int MessageBox(HWND, UINT textId, const std::u16string&, UINT, UINT flags) override {
    const int answer = (flags & 0xF) == kBoxOk ? kAnswerOk : kAnswerCancel;
    std::printf("box %u %d\n", textId, answer);
    return answer;
  }
};

// A code on one line: CR and LF shown as \r and \n.
std::string OneLine(const std::u16string& code) {
  std::string out;
  for (char c : Utf16ToUtf8(code)) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::u16string Text(IQBPropertySet* set, const char* format) {
  std::u16string value;
  pgetf(set, format, &value);
  return value;
}

void SealKey(IQBPropertySet* set) {
  std::u16string plain;
  int32_t type = 0;
  uint32_t length = 0;
  if (set && SUCCEEDED(set->GetProp(&type, 0, AtomFromName("VlogPartnerKey"), nullptr, &length)) &&
      type == QBATOM_WCSTRING && SUCCEEDED(pgetf(set, "VlogPartnerKey%S", &plain)))
    ProtectedStringProperty(set, "VlogPartnerKey").Set(plain);
}

// The plain key of the file (at its root or in its "Publishing" group) is
// sealed at once, as the program keeps it. The file stands for both the
// publishing settings and the application settings.
VlogEndpoints Endpoints(IQBPropertySet* root) {
  SealKey(root);
  IQBPropertySet* group = nullptr;
  if (SUCCEEDED(pgetf(root, "Publishing%p", &group)) && group) {
    SealKey(group);
    group->Release();
  }
  return ReadVlogEndpoints(root, root);
}

int PublishVlog(const Args& args) {
  const char* usage =
      "usage: plvtool publish vlog check --settings FILE [--password PW] [--force] | codes --settings FILE "
      "[--password PW] --size 0|1|2 [--kind 0|1|2|3] [--popup]";
  if (args.empty() || (args[0] != "check" && args[0] != "codes")) return Fail(usage);
  const bool codes = args[0] == "codes";
  std::string file, password;
  bool havePassword = false, force = false, popup = false;
  int32_t size = -1, kind = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--settings" && more) {
      file = args[++i];
    } else if (a == "--password" && more) {
      password = args[++i];
      havePassword = true;
    } else if (a == "--force" && !codes) {
      force = true;
    } else if (a == "--popup" && codes) {
      popup = true;
    } else if ((a == "--size" || a == "--kind") && more && codes && args[i + 1].size() == 1 &&
               args[i + 1][0] >= '0' && args[i + 1][0] <= '3') {
      (a == "--size" ? size : kind) = args[++i][0] - '0';
    } else {
      return Fail(usage);
    }
  }
  if (file.empty() || (codes && (size < 0 || size > 2))) return Fail(usage);
  if (!GetResourcePackModule())
    if (HMODULE language = LoadLibraryW(u"Plovora30en_US.dll")) SetResourceModule(language);
  IQBPropertySet* root = nullptr;
  if (FAILED(CreatePropertySet(&root)) || !root) return Fail("out of memory");
  HRESULT hr = LoadPropertySetFileA(file.c_str(), root, QBPS_LOAD_CHILDREN);
  if (hr) {
    root->Release();
    return Fail("cannot read " + file + ": " + Hex(hr));
  }
  IQBPropertySet* account = nullptr;
  if (FAILED(pgetf(root, "Vlogger%p", &account)) || !account) {
    root->Release();
    return Fail("the settings hold no Vlogger group");
  }
  if (havePassword) ProtectedStringProperty(account, "Password").Set(Utf8ToUtf16(password));
  VlogToolHost host;
  SetPublishHost(&host);
  const VlogEndpoints endpoints = Endpoints(root);
  if (!codes) {
    CVlogAccInfoDlg check;
    check.Bind(account, root, endpoints, VlogOnlineCheckUrl(root, root, account));
    const bool needs = force || check.NeedsInput();
    std::printf("needs-input %d\n", needs ? 1 : 0);
    // The dialog's OK: the connection, then the account with the stored login.
    hr = check.CheckConnection();
    std::u16string stored;
    ProtectedStringProperty(account, "Password").Get(stored);
    if (SUCCEEDED(hr)) hr = check.CheckAccount(Text(account, "Login%S"), stored);
    std::printf("host %s\n", Utf16ToUtf8(Text(account, "Host%S")).c_str());
    int64_t max = 0, current = 0;
    if (SUCCEEDED(pgetf(account, "Quota_Max%L Quota_Current%L", &max, &current)))
      std::printf("quota %" PRId64 " %" PRId64 "\n", max, current);
    std::printf("error-text %u\n", check.ErrorText());
  } else {
    CVlogLinkDlg dialog;
    dialog.SetEndpoints(endpoints, VlogSetting(root, root, "VlogThumbHost%S"),
                        VlogSetting(root, root, "VlogShortLinkBase%S"), VlogSetting(root, root, "VlogPlayerPage%S"));
    dialog.LoadAccount(account);
    dialog.LoadPublication(root);
    dialog.SetSize(size);
    dialog.SetKind(kind);
    dialog.SetPopup(popup);
    hr = dialog.CheckFile();
    if (SUCCEEDED(hr)) hr = dialog.BuildCodes();
    if (SUCCEEDED(hr)) {
      std::printf("code thumbnail %s\n", OneLine(dialog.Thumbnail()).c_str());
      std::printf("code embed %s\n", OneLine(dialog.Embed()).c_str());
      std::printf("code address %s\n", OneLine(dialog.Address()).c_str());
      std::printf("code link %s\n", OneLine(dialog.Link()).c_str());
    }
  }
  SetPublishHost(nullptr);
  account->Release();
  root->Release();
  std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
  return 0;
}

}  // namespace

PLV_COMMAND("publish vlog",
            "check --settings FILE [--password PW] [--force] | codes --settings FILE [--password PW] --size 0|1|2 "
            "[--kind 0|1|2|3] [--popup]",
            PublishVlog);

}  // namespace plvtool
