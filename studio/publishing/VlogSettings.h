// Where the video-hosting service's addresses come from: the publishing
// settings first, then the application settings' group "Publishing"
// ("OnlineCheckURL%S", "VlogDomain%S", "VlogShortLinkBase%S",
// "VlogApiURL%S", "VlogNamespace%S", the sealed "VlogPartnerKey",
// "VlogThumbHost%S", "VlogPlayerPage%S").
#pragma once

#include <string>

struct IQBPropertySet;
struct VlogEndpoints;

// The text of `format` ("Key%S") in `settings`, else in the "Publishing"
// group of `application` (the application settings' root); empty when
// neither holds it. Either set may be null.
std::u16string VlogSetting(IQBPropertySet* settings, IQBPropertySet* application, const char* format);
// The sealed partner key, looked up the same way; false when neither holds one.
bool VlogPartnerKey(IQBPropertySet* settings, IQBPropertySet* application, std::u16string* key);
// The address whose reachability proves the machine online: the setting,
// else the FTP host itself ("ftp://" + the account's "Host").
std::string VlogOnlineCheckUrl(IQBPropertySet* settings, IQBPropertySet* application, IQBPropertySet* account);
// The API's endpoints with the fallback above.
VlogEndpoints ReadVlogEndpoints(IQBPropertySet* settings, IQBPropertySet* application);
