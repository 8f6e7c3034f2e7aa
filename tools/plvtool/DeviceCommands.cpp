// plvtool devices list [--device-list FILE.xml] [--ctrl] [--shift]
//   [--select-video I] [--select-audio I]: the capture device manager over
// the application settings' "Devices" group, started as the main view
// starts it (Ctrl or Shift held); prints both lists, the current indices and
// whether the camera may be paused, and writes the settings back.
#include <cstdio>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/app/UserFolders.h"
#include "studio/engine/QBDShowDevMgr.h"
#include "studio/properties/PropertySet.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }

// std::stoi throws when no number starts the text or when the value overflows, and both cases come
// back as false. Comparing used with the length also rejects trailing text: "3x" stops after one
// of two characters. Negative numbers pass, so "-1" is a valid index here.
bool ParseIndex(const std::string& text, int* out) {
  try {
    size_t used = 0;
    *out = std::stoi(text, &used);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

// Works in three stages: parse the options into the environment, run the manager over the Devices
// group, then save the settings and tear everything down. From the settings check onward a failure
// is kept in result instead of returned, so that the teardown at the end still runs.
int DevicesList(const Args& args) {
  const char* usage =
      "usage: plvtool devices list [--device-list FILE.xml] [--ctrl] [--shift] [--select-video I] [--select-audio I]";
  QBDShowDevMgr::Environment environment;
  // -2 marks an option that was not given. It cannot be -1, because -1 is passed on to the manager
  // as an ordinary index.
  int selectVideo = -2, selectAudio = -2;
  for (size_t i = 0; i < args.size(); ++i) {
    // The reference stays on the option's own word after ++i has stepped onto its value. A bad
    // index therefore matches none of the later tests and ends in the usage message.
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--ctrl") environment.ctrlAtStart = true;
    else if (a == "--shift") environment.shiftAtStart = true;
    else if (a == "--device-list" && hasValue) environment.deviceListPath = Utf8ToUtf16(args[++i]);
    else if (a == "--select-video" && hasValue && ParseIndex(args[++i], &selectVideo)) continue;
    else if (a == "--select-audio" && hasValue && ParseIndex(args[++i], &selectAudio)) continue;
    else return Fail(usage);
  }
  HMODULE language = LoadLibraryW(u"Plovora30en_US.dll");
  if (!language) return Fail("the language module Plovora30en_US.pack cannot be loaded");
  SetResourceModule(language);
  AppEnvironment* env = AppEnvironment::Get();
  env->Init();
  env->LoadAppSettings();
  IQBPropertySet* devices = env->settings ? env->settings->GetDevicesSet() : nullptr;
  int result = 0;
  if (!devices) {
    result = Fail("the application settings have no Devices group");
  } else {
    // Log lines go to stderr, so stdout holds nothing but the listing.
    environment.log = [](const std::u16string& line) { std::fprintf(stderr, "%s\n", U8(line).c_str()); };
    {
      // The inner scope destroys the manager before the property set it was given is released and
      // before the settings are saved.
      QBDShowDevMgr manager(devices, environment);
      manager.Initialize();
      if (selectVideo != -2) {
        // Enumerates only when Initialize left the list empty, so that the index has a list to
        // refer to.
        if (manager.VideoDevices().empty()) manager.EnumVideoDevices();
        manager.SetCurrentVideoIndex(selectVideo);
      }
      if (selectAudio != -2) {
        if (manager.AudioDevices().empty()) manager.EnumAudioDevices();
        manager.SetCurrentAudioIndex(selectAudio);
      }
      // Read after any selection, so these are the indices the manager really holds, which need
      // not equal the ones asked for.
      int currentVideo = manager.GetCurrentVideoIndex();
      int currentAudio = manager.GetCurrentAudioIndex();
      for (size_t i = 0; i < manager.VideoDevices().size(); ++i)
        std::printf("video %zu %s\t%s\n", i, U8(manager.VideoDevices()[i].name).c_str(),
                    U8(manager.VideoDevices()[i].path).c_str());
      for (size_t i = 0; i < manager.AudioDevices().size(); ++i)
        std::printf("audio %zu %s\t%s\n", i, U8(manager.AudioDevices()[i].name).c_str(),
                    U8(manager.AudioDevices()[i].path).c_str());
      std::printf("current video %d\ncurrent audio %d\ncan-pause %d\n", currentVideo, currentAudio,
                  manager.CanPauseCurrentCamera() ? 1 : 0);
    }
    devices->Release();
    HRESULT hr = env->settings->SaveToFile(env->GetAppSettingsPath());
    if (FAILED(hr)) result = Fail("the settings cannot be written: " + Hex(hr));
  }
  // The language module is freed last, after the objects that may still use its resources are
  // destroyed.
  QBPathUpdate::Destroy();
  AppEnvironment::Destroy();
  FreeLibrary(language);
  return result;
}

}  // namespace

PLV_COMMAND("devices list", "[--device-list FILE.xml] [--ctrl] [--shift] [--select-video I] [--select-audio I]",
            DevicesList);

}  // namespace plvtool
