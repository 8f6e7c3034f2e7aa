// A damaged custom RealMedia profile or "CodecList.xml" as the custom
// profile dialogs read them: the profile's values or a clear failure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/publishing/CustomCodecsDlg.h"
#include "studio/publishing/CustomRMDlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    RegisterAllStatics();
    char pattern[] = "/tmp/plv_fuzz_dialog_profiles_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  // The first byte picks the reader, the rest is the file.
  if (size < 1) return 0;
  const bool codecList = data[0] & 1;
  const std::string path = folder + (codecList ? "/CodecList.xml" : "/QBRealCustom.rpjf");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  if (codecList) {
    std::vector<std::u16string> video, audio;
    CCustomCodecsDlg::LoadCodecList(Utf8ToUtf16(path), &video, &audio);
    for (const auto& name : video)
      if (name.size() >= CCustomCodecsDlg::kNameChars) __builtin_trap();
  } else {
    RealCustomProfile profile;
    if (SUCCEEDED(ReadRealCustomProfile(Utf8ToUtf16(path), &profile)) &&
        (profile.videoCodec.size() >= 260 || profile.audioCodec.size() >= 260 || profile.width < 16))
      __builtin_trap();
  }
  return 0;
}
