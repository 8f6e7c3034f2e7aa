// A damaged AVI or FLV profile file in the profile folder, selected and
// described by the profile manager: defaults or a clear failure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/publishing/ProfileManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    RegisterAllStatics();
    char pattern[] = "/tmp/plv_fuzz_profile_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  // The first byte picks the format, the rest is the file.
  if (size < 1) return 0;
  const bool flv = data[0] & 1;
  const std::string name = flv ? "/QBFlv1.xml" : "/QBAvi1.xml";
  if (FILE* f = std::fopen((folder + name).c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  IQBPropertySet* settings = nullptr;
  if (CreatePropertySet(&settings) || !settings) return 0;
  psetf(settings, "ProfilePath%S WhatIndex%i AviProfileIndex%i FlvProfileIndex%i", Utf8ToUtf16(folder).c_str(),
        flv ? 3 : 2, 0, 0);
  {
    CProfileManager profiles;
    profiles.Init(settings, nullptr, nullptr);
  }
  settings->Release();
  return 0;
}
