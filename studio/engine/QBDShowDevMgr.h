// The capture device manager: the camera and microphone lists the user
// picks from (entry 0 is "none"), the choice kept in the device settings
// ("Camera", "CameraName", "Audio", "AudioName"), the DeviceList.xml
// exclusions and pause rules. Made by the main view at start-up, then
// Initialize; used on the main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/capture/CaptureDevices.h"

struct IQBPropertySet;

struct QBDeviceEntry {
  bool hasClassId = false;
  GUID classId{};
  std::u16string name;
  std::u16string path;
};

class QBDShowDevMgr {
 public:
  // The seams the manager is given by its owner.
  struct Environment {
    // The devices of a category (default: the capture stand-in).
    std::function<std::vector<capture::CaptureDeviceInfo>(REFGUID category)> devices;
    // The current input's camera content; null until the controller has one.
    std::function<IQBPropertySet*()> currentCameraContent;
    // The operating-system code of the system facts.
    int osCode = 8;
    // Keys held when the program started.
    bool ctrlAtStart = false;
    bool shiftAtStart = false;
    // DeviceList.xml; empty: none.
    std::u16string deviceListPath;
    // Status log lines.
    std::function<void(const std::u16string& line)> log;
  };

  QBDShowDevMgr(IQBPropertySet* settings, Environment environment);
  ~QBDShowDevMgr();
  QBDShowDevMgr(const QBDShowDevMgr&) = delete;
  QBDShowDevMgr& operator=(const QBDShowDevMgr&) = delete;

  HRESULT Initialize();
  void EnumVideoDevices();
  void EnumAudioDevices();
  int GetCurrentVideoIndex();
  int GetCurrentAudioIndex();
  void SetCurrentVideoIndex(int index);
  void SetCurrentAudioIndex(int index);
  bool IsCurrentCameraDV();
  bool CanPauseCurrentCamera();
  // The current camera's driver property pages, owned by the window; 0 (nothing
  // shown when the device has none).
  HRESULT ShowVideoPropertyPages(HWND owner);

  const std::vector<QBDeviceEntry>& VideoDevices() const { return video_; }
  const std::vector<QBDeviceEntry>& AudioDevices() const { return audio_; }

  // " (N-Vendor Camcorder)" or " (N)" for the N-th camcorder of a category.
  static std::u16string CamcorderSuffix(int counter, const capture::CaptureDeviceInfo& device);

 private:
  void EnumCategory(REFGUID category, bool audioRules, bool notRecommended, const std::u16string& suffix,
                    std::vector<QBDeviceEntry>* list);
  QBDeviceEntry NoneEntry() const;
  std::u16string Setting(const char* key) const;
  bool HasSetting(const char* key) const;
  void WriteSetting(const char* key, const std::u16string& value);
  void ApplyDvPauseRule();
  int FindIndex(const std::vector<QBDeviceEntry>& list, const char* key) const;
  void Log(const std::u16string& line) const;

  IQBPropertySet* settings_;
  Environment env_;
  IQBPropertySet* deviceList_ = nullptr;
  std::vector<std::u16string> noPauseCameras_;
  std::vector<std::u16string> noRecommendAudio_;
  std::vector<QBDeviceEntry> video_;
  std::vector<QBDeviceEntry> audio_;
  int currentVideo_ = -1;
  int currentAudio_ = -1;
  int camcorders_ = 0;
  std::u16string noneText_, waveInSuffix_, ksSuffix_;
};
