// The audio action page (kinds 8, 36, 37, and 1004 for an action's sound
// effect): the file as a path link, its playing length, volume with its
// percentage, mute, fades, a level meter while the page is visible, play and
// stop, and a trim mode in which the trim page replaces the volume and fade
// controls.
//
// Lifecycle: as every action page (TabDlgActions.h). Between SetAction calls
// it holds the action set, its "Effect" set and the content set with two
// listeners on it (its own and the fade editor's). The engine's audio thread
// calls OnSamples; the meter's lock guards its queue and timer 1 (20 ms)
// drains it on the main thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/ui/MessageLoop.h"
#include "studio/authoring/pages/AudioFadeUI.h"
#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/authoring/pages/TrimEdit.h"
#include "studio/authoring/pages/VolumeSliderUndo.h"
#include "studio/engine/AudioBuffer.h"
#include "studio/shell/controls/AudioLevelMeter.h"

struct IQBAVS1_AudioSource;

namespace authoring {

// The 112-byte media-server block: byte 2 is the sound-on flag.
constexpr uint32_t kMediaServerSettingSize = 112;

class CTabDlgActionsAud : public CTabDlgActions<12080>,
                          public IQBAVS_AudioNotification,
                          public QBPropertyNotification,
                          public CMessageFilter {
 public:
  CTabDlgActionsAud();
  ~CTabDlgActionsAud() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  void SetAction(IUnknown* action, int32_t kind) override;
  void SetMode(int32_t mode) override;
  int32_t IsModeSet() override { return trimMode_ ? 1 : 0; }
  int32_t HandleReturnKey() override;
  int32_t StartPreview() override { return SUCCEEDED(StartMonitoring()) ? 0 : 1; }
  int32_t StopPreview() override {
    StopMonitoring();
    return 0;
  }

  void RefreshControls();
  void ReadTimes();
  // Slider events as the trackbar sends them.
  void OnVolumeScroll(WORD code);
  void OnMute();
  HRESULT StartMonitoring();
  void StopMonitoring();

  IQBPropertySet* Content() const { return content_; }
  int64_t LengthHundredths() const { return length_; }
  int64_t InHundredths() const { return in_; }
  int64_t OutHundredths() const { return out_; }
  bool Monitoring() const { return source_ != nullptr; }
  CTabDlgTrimEdit& TrimPage() { return trim_; }
  AudioFadeUI& Fades() { return fades_; }

  HRESULT OnFormat(uint32_t cookie, const WAVEFORMATEX* format) override;
  HRESULT OnStart(uint32_t) override { return S_OK; }
  HRESULT OnSamples(uint32_t cookie, const void* data, uint32_t bytes, const QBAudioTime* start,
                    const QBAudioTime* end, BOOL discontinuity) override;
  HRESULT OnStop(uint32_t) override { return S_OK; }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

 private:
  void ReleaseAction();
  void ShowVolume();
  void ShowMute();
  void UpdateModeControls();
  void UpdatePlayState();
  void OnPlay();
  void OnStop();

  IQBPropertySet* action_ = nullptr;
  IQBPropertySet* effect_ = nullptr;
  IQBPropertySet* content_ = nullptr;
  int32_t kind_ = 0;
  bool trimMode_ = false;
  int64_t length_ = 0, in_ = 0, out_ = 0;  // hundredths after reading
  double rate_ = 60;
  VolumeSliderUndo volumeUndo_;
  bool paused_ = true;
  bool filterAdded_ = false;
  CTabDlgTrimEdit trim_;
  AudioFadeUI fades_;
  AudioLevelMeter meter_;
  AudioLevelBar bar_;
  AudioClipLights lights_;
  IQBAVS1_AudioSource* source_ = nullptr;
};

}  // namespace authoring
