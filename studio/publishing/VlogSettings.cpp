/*
 * Resolves the hosting service's settings by asking one property set and then a second. An empty
 * text counts as missing, so a blank publishing setting does not hide the application's value. The
 * group taken from the application settings is held for a single lookup and released by the
 * function that fetched it.
 */
#include "studio/publishing/VlogSettings.h"

#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/VlogService.h"

namespace {

// The "Publishing" group of the application settings (a new reference), or null.
IQBPropertySet* PublishingGroup(IQBPropertySet* application) {
  IQBPropertySet* group = nullptr;
  if (!application || FAILED(pgetf(application, "Publishing%p", &group))) return nullptr;
  return group;
}

bool ReadText(IQBPropertySet* set, const char* format, std::u16string* out) {
  return set && SUCCEEDED(pgetf(set, format, out)) && !out->empty();
}

}  // namespace

std::u16string VlogSetting(IQBPropertySet* settings, IQBPropertySet* application, const char* format) {
  std::u16string value;
  if (ReadText(settings, format, &value)) return value;
  // Drops whatever the failed first lookup left behind before the second one writes to the same
  // string.
  value.clear();
  if (IQBPropertySet* group = PublishingGroup(application)) {
    if (!ReadText(group, format, &value)) value.clear();
    group->Release();
  }
  return value;
}

// On false the key is empty as well: it is cleared before each attempt and after a failed last
// one.
bool VlogPartnerKey(IQBPropertySet* settings, IQBPropertySet* application, std::u16string* key) {
  key->clear();
  if (settings && ProtectedStringProperty(settings, "VlogPartnerKey").Get(*key) && !key->empty()) return true;
  key->clear();
  bool found = false;
  if (IQBPropertySet* group = PublishingGroup(application)) {
    found = ProtectedStringProperty(group, "VlogPartnerKey").Get(*key) && !key->empty();
    group->Release();
  }
  if (!found) key->clear();
  return found;
}

std::string VlogOnlineCheckUrl(IQBPropertySet* settings, IQBPropertySet* application, IQBPropertySet* account) {
  const std::u16string url = VlogSetting(settings, application, "OnlineCheckURL%S");
  if (!url.empty()) return Utf16ToUtf8(url);
  std::u16string host;
  if (account) pgetf(account, "Host%S", &host);
  return "ftp://" + Utf16ToUtf8(host);
}

VlogEndpoints ReadVlogEndpoints(IQBPropertySet* settings, IQBPropertySet* application) {
  VlogEndpoints endpoints;
  endpoints.apiBase = Utf16ToUtf8(VlogSetting(settings, application, "VlogApiURL%S"));
  endpoints.ns = Utf16ToUtf8(VlogSetting(settings, application, "VlogNamespace%S"));
  // The result is not needed: a key found in neither set leaves endpoints.key empty.
  VlogPartnerKey(settings, application, &endpoints.key);
  return endpoints;
}
