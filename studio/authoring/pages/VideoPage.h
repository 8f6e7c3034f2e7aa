// The video action page (kinds 1, 2, 3, 4, 5, 7, 12, 19, 20, 23, 41). Moving
// media show their playing length, volume, mute, fades, a level meter, play
// and stop, the colour-correction editor and a trim mode with the trim page;
// still pictures show rotation, stretch-to-fit, cropping and lock-aspect with
// a crop rectangle editor whose reference size is the picture's own.
//
// Lifecycle: as every action page (TabDlgActions.h). Between SetAction calls
// it holds the action set, its "Effect" set and the content set with its
// listener; the crop editor lives from dialog initialisation to destruction,
// the colour-correction editor from button 12414 until it posts 1025. The
// engine's audio thread calls OnSamples; timer 1 (20 ms) drains the meter on
// the main thread.
#pragma once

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

class CEditorPropColorCorr;
class PropEditBounds;

// Kinds 4, 5, 6, 7, 12, 19, 20 and 41 are still pictures; the others move.
bool IsMovingMediaKind(int32_t kind);
// The crop editor's reference size: the picture's own when above 16 x 12
// (width and height swapped for rotations 1 and 3), else 16 x 12.
void CropReferenceSize(int32_t width, int32_t height, int32_t rotation, float* w, float* h);
// The length line's duration text of times in frames: the length, or the
// trimmed part followed by " (Trimmed)".
std::u16string VideoLengthText(int64_t length, int64_t in, int64_t out, double rate);
// Attaches the crop editor to the content's "Edges" with the reference size
// and "LockAspect" (1 when absent); without a content to nothing.
void BindCropEditor(PropEditBounds& editor, IQBPropertySet* content);

class CTabDlgActionsVid : public CTabDlgActions<12075>,
                          public IQBAVS_AudioNotification,
                          public QBPropertyNotification,
                          public CMessageFilter {
 public:
  CTabDlgActionsVid();
  ~CTabDlgActionsVid() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  void SetAction(IUnknown* action, int32_t kind) override;
  void SetMode(int32_t mode) override;
  int32_t IsModeSet() override { return trimMode_ ? 1 : 0; }
  int32_t HandleReturnKey() override;
  void Refresh() override { RefreshThumbnail(); }
  int32_t StartPreview() override { return SUCCEEDED(StartMonitoring()) ? 0 : 1; }
  int32_t StopPreview() override { return SUCCEEDED(StartMonitoring()) ? 0 : 1; }

  void RefreshControls();
  void RefreshThumbnail();
  void ReadTimes();
  void ShowModeControls();
  void OnVolumeScroll(WORD code);
  HRESULT StartMonitoring();
  void StopMonitoring();

  IQBPropertySet* Content() const { return content_; }
  bool MovingMedia() const { return moving_; }
  int64_t LengthFrames() const { return length_; }
  int64_t InFrames() const { return in_; }
  int64_t OutFrames() const { return out_; }
  double FrameRate() const { return rate_; }
  CTabDlgTrimEdit& TrimPage() { return trim_; }
  PropEditBounds& CropEditor() { return *crop_; }
  CEditorPropColorCorr* ColorEditor() const { return color_.get(); }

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
  void BindCrop();
  void ShowCropControls();
  void ShowVolume();
  void ShowMute();
  void UpdatePlayState();
  void OnPlay();
  void OnStop();
  void OnMute();
  void OnColorCorrection();
  int32_t ReadLong(const char* name, int32_t fallback) const;
  void WriteLong(const char* name, int32_t value);

  IQBPropertySet* action_ = nullptr;
  IQBPropertySet* effect_ = nullptr;
  IQBPropertySet* content_ = nullptr;
  int32_t kind_ = 0;
  bool moving_ = true;
  bool trimMode_ = false;
  int64_t length_ = 0, in_ = 0, out_ = 0;  // frames after reading
  double rate_ = 60;
  VolumeSliderUndo volumeUndo_;
  bool paused_ = true;
  bool filterAdded_ = false;
  HBITMAP thumbnail_ = nullptr;
  CTabDlgTrimEdit trim_;
  AudioFadeUI fades_;
  AudioLevelMeter meter_;
  AudioLevelBar bar_;
  AudioClipLights lights_;
  IQBAVS1_AudioSource* source_ = nullptr;
  std::unique_ptr<PropEditBounds> crop_;
  std::unique_ptr<CEditorPropColorCorr> color_;
};

}  // namespace authoring
