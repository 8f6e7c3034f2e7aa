// A WAV file image as a virtual microphone's source, then a few buffers
// captured from it at another rate and channel count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/VirtualMicrophone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  audio::VirtualMicrophone mic;
  std::string reason;
  capture::VirtualDevice device;
  device.kind = "mic";
  device.name = "Fuzz";
  device.keys["tone"] = "1000";
  audio::CaptureFormat format;
  format.rate = 22050;
  format.channels = 3;
  if (!mic.Open(device, format, &reason) || !mic.ReadWav(data, size, &reason)) return 0;
  std::vector<uint8_t> buffer(4410);
  for (int i = 0; i < 3; ++i) mic.Capture(buffer.data(), static_cast<uint32_t>(buffer.size()));
  return 0;
}
