// The .prx reader: the bytes as UTF-16 profile text. A profile that loads
// must save and load again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/media/WMProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const auto manager = WMCreateProfileManager();
  std::shared_ptr<WMProfile> profile;
  if (manager->LoadProfileByData(text.c_str(), &profile) != 0) return 0;
  const std::u16string saved = WMProfileText(*profile);
  std::shared_ptr<WMProfile> again;
  if (manager->LoadProfileByData(saved.c_str(), &again) != 0 || WMProfileText(*again) != saved) std::abort();
  return 0;
}
