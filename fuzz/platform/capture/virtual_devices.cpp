// Virtual device files: every line parsed, each category's records made.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/capture/CaptureDevices.h"
#include "platform/capture/ClipFrameSource.h"
#include "platform/capture/CrossbarFilter.h"
#include "platform/capture/DvDeviceFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view borrows the input without copying it, so it is good only for this call.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The callback discards whatever text it is given, here and in DevicesOfCategory.
  auto devices = capture::ParseVirtualDevices(text, [](const std::string&) {});
  for (REFGUID category : {capture::CLSID_VideoInputDeviceCategory, capture::CLSID_AudioInputDeviceCategory,
                           capture::KSCATEGORY_CAPTURE})
    capture::DevicesOfCategory(devices, category, [](const std::string&) {});
  // The values each kind of device reads.
  for (const capture::VirtualDevice& d : devices) {
    std::vector<capture::CameraFormat> formats;
    std::vector<LONG> inputs;
    capture::DvDeviceSettings dv;
    std::string reason;
    // The device's kind is not checked first, so a line of any kind goes through the camera,
    // crossbar and DV parsers alike. The results are fresh for each device, and a parser that
    // refuses its values does not stop the next one.
    capture::ParseCameraFormats(d.Get("formats"), d.Get("rate"), &formats, &reason);
    capture::ParseCrossbarInputs(d.Get("video"), d.Get("audio"), &inputs, &reason);
    capture::DvDeviceSettingsOf(d, &dv, &reason);
  }
  return 0;
}
