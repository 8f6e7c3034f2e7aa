// The online check of the system's internet library: whether an address
// (http, https or ftp) accepts a connection within 15 s.
#pragma once

#include <cstdint>
#include <string>

// 0, or the internet error code; `systemText` gets its text.
uint32_t CheckInternetConnection(const std::string& url, std::string* systemText);
