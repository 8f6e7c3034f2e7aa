// Virtual device files: every line parsed, each category's records made.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/capture/CaptureDevices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto devices = capture::ParseVirtualDevices(text, [](const std::string&) {});
  for (REFGUID category : {capture::CLSID_VideoInputDeviceCategory, capture::CLSID_AudioInputDeviceCategory,
                           capture::KSCATEGORY_CAPTURE})
    capture::DevicesOfCategory(devices, category, [](const std::string&) {});
  return 0;
}
