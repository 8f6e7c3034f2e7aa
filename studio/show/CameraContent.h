// The live camera of an input (ContentType 10): a capture device shown on a
// layer, keyed by its keyer when keying is on, and recorded into the show's
// media folder as the take set "RawCamera" (+ input number) with its keying
// ("CamProps") and calibration ("CamCalib") beside it. The camera take
// player derives from it.
//
// Lifecycle: Prepare builds media server, audio source, video source with
// keyer, video object and take recorder; Reset undoes one Prepare; Unload
// releases everything but the keyer of a live camera (kept calibrated).
#pragma once

#include "studio/engine/GraphicDeviceRecords.h"
#include "studio/show/LiveInputContent.h"
#include "studio/show/ShowAtom.h"

struct IUnknown;

extern const GUID kCameraContentFileType;

class CQBContentCam : public CQBLiveInputContent {
 public:
  CQBContentCam(IQBShowHost* host, int32_t type);
  CQBContentCam(IQBShowHost* host, IQBPropertySet* set);
  ~CQBContentCam() override;

  HRESULT Start(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override;
  HRESULT Pause() override;
  HRESULT Reset() override;
  HRESULT Unload() override;
  HRESULT BindProperties() override;
  HRESULT ApplyServerSettings(IQBAVS1_MediaServer* server) override;
  HRESULT ApplyTexturePreference(IQBAVS1_VideoSource* source) override;

  HRESULT CreateRecorder(int64_t startTime) override;
  HRESULT StartRecording() override;
  HRESULT ResumeRecording();
  HRESULT StopRecording() override;
  HRESULT CleanRecorder() override;
  // The keying in force ("CamProps", binary form) and the keyer's calibration ("CamCalib").
  HRESULT SaveCalibration();
  // "CKS", "CKS2" and "BCCS" of `set`, each at its exact length, into the blocks.
  void LoadKeySettings(IQBPropertySet* set);
  HRESULT ReleaseKeyer();
  void SetUsingCameraAudio(int32_t flag);
  bool IsDVCamera();
  // The delivered size and rate from the server's "mediaInfo" into the set.
  void ReadBackFormat();
  // A calibration picture for the keyer: the video source captures the key
  // map from the next frames; "CalibratedFlag" := 1.
  HRESULT Calibrate();
  // The device of "Path" is in the current enumeration.
  bool DevicePresent();
  HRESULT PrepareResult() const { return prepareResult_; }
  // The input's live sound: its volume or mute handed to the take player
  // that plays it; the display text of a camera and its stock thumbnail.
  void PropagateVolume(float volume) override;
  void PropagateMute(int32_t value) override;
  std::u16string GetFullPath() override;
  HRESULT UpdateThumbnail() override;
  IUnknown* Keyer() const { return keyer_; }

 protected:
  // Media server, audio source (muted or not), video source with the keyer;
  // nothing stays open on failure.
  HRESULT OpenSources(bool mute);
  // The keyer of the engine's keyer version, made once.
  HRESULT MakeKeyer();
  // The colour, chroma-key and second-keyer blocks into the video source's set.
  void WriteKeyBlocksToSource();
  void KeyBlocksChanged() override { WriteKeyBlocksToSource(); }
  void ReadCameraAudioAvailable();

  HRESULT prepareResult_ = E_FAIL;
  bool resumed_ = false;
  IUnknown* keyer_ = nullptr;
  Property<int32_t> preferredFramerate_{ShowAtom<"PreferredCameraFramerate">()};
  Property<int32_t> actualFramerate_{ShowAtom<"ActualCameraFramerate">()};
  Property<QBAVS1_RenderSurface, QBAtom, QBATOM_DATA> preferredSurface_{ShowAtom<"PreferredCamRenderSurface">()};
  Property<QBAVS1_RenderSurface, QBAtom, QBATOM_DATA> actualSurface_{ShowAtom<"ActualCamRenderSurface">()};
  Property<int32_t> cameraAudioAvailable_{ShowAtom<"CameraAudioAvailable">()};
  Property<int32_t> videoInputPin_{ShowAtom<"VideoInputPin">()};
  Property<int32_t> pauseVideoInput_{ShowAtom<"PauseVideoInput">()};
  Property<int32_t> pauseVideoOverride_{ShowAtom<"PauseVideoOverride">()};
  Property<int32_t> calibratedFlag_{ShowAtom<"CalibratedFlag">()};

};
