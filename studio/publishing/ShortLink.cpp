/*
 * Builds the web address of an uploaded file from the upload account and the publishing settings.
 * BuildShortLink reads the domain and the link base, asks HostInDomain whether the account's host
 * belongs to that domain, and then joins the base with the login, folder and file name run through
 * PercentEncode. For any other host it returns a notice text, so callers cannot take the result
 * for an address in every case.
 */
#include "studio/publishing/ShortLink.h"

#include "studio/publishing/VlogSettings.h"
#include "studio/shell/SettingsAccess.h"

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/FtpUpload.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

constexpr UINT kMsgNoShortLink = 14170, kMsgLinkedExt = 14206, kMsgLinkedSuffix = 14207;

// Changes ASCII letters only, which makes the result independent of the system's locale.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

}  // namespace

bool HostInDomain(const std::u16string& host, const std::u16string& domain) {
  // An unset domain matches no host, so BuildShortLink answers with the notice.
  if (domain.empty()) return false;
  std::u16string name = host;
  const size_t colon = name.find(u':');
  if (colon != std::u16string::npos) name.resize(colon);
  name = Lower(name);
  const std::u16string d = Lower(domain);
  if (name == d) return true;
  // The character before the matching end must be a dot: for domain "b.c" the host "a.b.c:21"
  // passes once its port is cut, while "xab.c" does not.
  return name.size() > d.size() + 1 && name.compare(name.size() - d.size(), d.size(), d) == 0 &&
         name[name.size() - d.size() - 1] == u'.';
}

std::u16string PercentEncode(const std::u16string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::u16string out;
  // Read as unsigned so that bytes from 0x80 up give table indexes 0 to 15: "é" is C3 A9 in UTF-8
  // and becomes "%C3%A9".
  for (unsigned char c : Utf16ToUtf8(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char16_t>(c);
    } else {
      out += u'%';
      out += static_cast<char16_t>(hex[c >> 4]);
      out += static_cast<char16_t>(hex[c & 15]);
    }
  }
  return out;
}

std::u16string BuildShortLink(IQBPropertySet* settings, const UploadAccount& account, const std::u16string& target) {
  // The publishing settings, then the application settings' "Publishing" group.
  IQBPropertySet* application = shell::GetSettingsRoot();
  const std::u16string domain = VlogSetting(settings, application, "VlogDomain%S");
  const std::u16string base = VlogSetting(settings, application, "VlogShortLinkBase%S");
  if (application) application->Release();
  if (!HostInDomain(account.host, domain)) return PubFormat(kMsgNoShortLink, PubString(kMsgProduct));
  const size_t slash = target.find_last_of(u'/');
  std::u16string name = slash == std::u16string::npos ? target : target.substr(slash + 1);
  const std::u16string ext = PubString(kMsgLinkedExt);
  // The linked page replaces the file itself: a matching ending, compared with case, is swapped
  // for the suffix string before encoding.
  if (!ext.empty() && name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name = name.substr(0, name.size() - ext.size()) + PubString(kMsgLinkedSuffix);
  // Blanks become "%20" with every other byte outside the address's set.
  return base + u"/" + PercentEncode(account.login) + PercentEncode(account.remotePath) + PercentEncode(name);
}
