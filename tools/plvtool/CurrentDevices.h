// plvtool: the capture categories enumerated before a device path is bound,
// since device monikers bind only within the current enumeration.
#pragma once

#include <cstdio>
#include <string>

#include "platform/capture/CaptureDevices.h"

namespace plvtool {

// Enumerates the video, audio and capture categories (their log to stderr)
// when `device` is set or `path` is a moniker display name.
inline void EnumerateForDevicePath(const std::string& path, bool device) {
  if (!device && path.rfind("@device:", 0) != 0) return;
  for (REFGUID category :
       {capture::CLSID_VideoInputDeviceCategory, capture::CLSID_AudioInputDeviceCategory, capture::KSCATEGORY_CAPTURE})
    capture::EnumerateCaptureDevices(category, [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); });
}

}  // namespace plvtool
