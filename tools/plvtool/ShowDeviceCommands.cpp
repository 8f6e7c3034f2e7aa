// plvtool show devices: the capture devices an input may choose, as
// `video ID NAME` and `audio ID NAME` lines (ID the device path). Without a
// device list of its own (PLV_VIRTUAL_DEVICES), plvtool uses a virtual
// camera and a virtual microphone for its own process.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/capture/CaptureDevices.h"
#include "platform/win32/WideChar.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/VirtualDeviceList.h"

namespace plvtool {
namespace {

int ShowDevices(const Args& args) {
  if (!args.empty()) return Fail("usage: plvtool show devices");
  EnableVirtualDevices();
  auto log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  for (const auto& [kind, category] : {std::pair{"video", capture::CLSID_VideoInputDeviceCategory},
                                       std::pair{"audio", capture::CLSID_AudioInputDeviceCategory}}) {
    for (const capture::CaptureDeviceInfo& d : capture::EnumerateCaptureDevices(category, log))
      std::printf("%s %s %s\n", kind, Utf16ToUtf8(d.devicePath).c_str(), Utf16ToUtf8(d.friendlyName).c_str());
  }
  return 0;
}

}  // namespace

PLV_COMMAND("show devices", "", ShowDevices);

}  // namespace plvtool
