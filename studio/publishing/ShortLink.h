// The address of an uploaded publication that the link mail carries: the
// video-hosting service's short link when the FTP host is that service's
// (the host equals its domain or ends in "." + domain), else the plain
// notice text. Login, folder and name are percent-encoded.
#pragma once

#include <string>

struct IQBPropertySet;
struct UploadAccount;

// `settings`: "VlogDomain%S" and "VlogShortLinkBase%S", else the application
// settings' "Publishing" group.
std::u16string BuildShortLink(IQBPropertySet* settings, const UploadAccount& account, const std::u16string& target);
// Whether `host` (optionally ":port") is `domain` or below it.
bool HostInDomain(const std::u16string& host, const std::u16string& domain);
// Every byte of the UTF-8 text except unreserved ones and "/" as %XX.
std::u16string PercentEncode(const std::u16string& text);
