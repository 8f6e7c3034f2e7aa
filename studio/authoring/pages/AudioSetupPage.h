// The audio setup page (page 9, under tab 4 beside the video setup page):
// the current audio input and its capture device, the input's software
// gain, the mixer controls that matter for recording (the default playback
// device's master volume and mute, the capture device's recording line and
// its volume), the audio output, and two level meters while the page is
// visible. Mixer changes from anywhere come back as MM_MIXM_CONTROL_CHANGE.
//
// Lifecycle: made by the page factory, created with its frame; monitoring
// follows WM_SHOWWINDOW and the frame's preview calls; both mixers close with
// the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/Mixer.h"
#include "studio/engine/AudioDevice.h"
#include "studio/engine/AudioSource.h"
#include "studio/properties/Notification.h"
#include "studio/shell/PageFactory.h"
#include "studio/shell/controls/AudioLevelMeter.h"

namespace authoring {

class CTabDlgSetupAud : public shell::AudioSetupPageBase,
                        public IQBAVS_AudioNotification,
                        public QBPropertyNotification {
 public:
  enum { kSourceOutput = 0, kSourceInput = 1 };
  // The input content changed (posted by its listener, which may run on any thread).
  static constexpr UINT kMsgInputChanged = WM_USER + 105;
  CTabDlgSetupAud();
  ~CTabDlgSetupAud() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void StartMonitoring() override;
  void StopMonitoring() override;
  void EnableControls(int32_t on) override;
  void UpdateInputSelection() override;
  void UpdateMuteCheck() override;

  HRESULT OnFormat(uint32_t cookie, const WAVEFORMATEX* format) override;
  HRESULT OnStart(uint32_t) override { return S_OK; }
  HRESULT OnSamples(uint32_t cookie, const void* data, uint32_t bytes, const QBAudioTime* start, const QBAudioTime* end,
                    BOOL discontinuity) override;
  HRESULT OnStop(uint32_t) override { return S_OK; }

  // The input content's listener: records what changed and posts kMsgInputChanged.
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }

  // The input content the page uses instead of the controller's (null: the
  // controller's); borrowed, for the fuzz target.
  void SetInputForTesting(IQBPropertySet* input) { inputForTesting_ = input; }

  // Gain to the software-gain trackbar's position and back (1.0 at 320).
  static int32_t GainToPosition(float gain);
  static float PositionToGain(int32_t position);
  // A mixer trackbar position to the mixer's value and back.
  static DWORD PositionToMixer(int32_t position);
  static int32_t MixerToPosition(DWORD value);

 private:
  struct MixerControls {
    HMIXER mixer = nullptr;
    int64_t volume = -1;    // control ids, -1 when absent
    int64_t mute = -1;
    int64_t selector = -1;
    DWORD items = 0;        // the selector's item count
    DWORD destination = 0;  // the recording destination's index
  };

  void OpenPlaybackMixer();
  void ChooseRecordingMixer();
  void CloseMixer(MixerControls& m);
  void RefreshInput();
  // Holds and listens to the input content (null: none).
  void AttachInput(IQBPropertySet* content);
  void ShowGain();
  void ShowRecordBox();
  void TakeInputChanges();
  void CheckCoincidence();
  void ShowMasterVolume();
  void ShowLineVolume();
  void RefreshSelector();
  // The selected selector item (-1 without one) and the source line's volume.
  int32_t ReadSelection();
  bool ReadValue(HMIXER mixer, int64_t control, DWORD* value);
  void WriteValue(HMIXER mixer, int64_t control, DWORD value);
  void OnTrackbar(HWND bar, int code);
  void OnCommand(int id, int notification);
  void SetTestMode(int32_t mode);
  void OpenRecordingVolumeProgram();
  // The input's 112-byte "mediaServerSetting"; false when absent or of another length.
  bool ReadServerSetting(std::vector<uint8_t>* setting) const;
  bool LiveStreamerOwnsDevice() const;

  int32_t inputId_ = 0;
  IQBPropertySet* inputForTesting_ = nullptr;
  IQBPropertySet* input_ = nullptr;  // counted, listened to
  static constexpr uint32_t kChangedMute = 1, kChangedGain = 2, kChangedServer = 4;
  std::atomic<uint32_t> inputChanges_{0};
  MixerControls playback_, recording_;
  int64_t lineVolume_ = -1;  // the recording line's volume control
  bool linesAvailable_ = true;
  float masterFactor_ = 1.0f;
  int32_t testMode_ = 0;
  IQBAVS1_AudioSource* mic_ = nullptr;
  IQBAudioDevice* device_ = nullptr;
  AudioLevelMeter outputMeter_, inputMeter_;
  AudioLevelBar outputBar_, inputBar_;
  AudioClipLights outputLights_, inputLights_;
  std::u16string sameDevice_, testStart_, testStop_, noLine_;
};

}  // namespace authoring
