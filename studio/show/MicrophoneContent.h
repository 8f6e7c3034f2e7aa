// The live microphone of an input (ContentType 13): a sound capture device
// played into the engine's mix and recorded as the take set "RawAudio"
// (+ input number). With "UsingCameraAudio" 1 the camera carries the sound
// and the microphone is only the record of that choice. The microphone take
// player derives from it.
//
// Lifecycle: Prepare opens media server, video source, audio source and the
// take recorder; a failure leaves nothing open. Unload releases all.
#pragma once

#include "studio/show/LiveInputContent.h"

extern const GUID kMicrophoneContentFileType;

class CQBContentMic : public CQBLiveInputContent {
 public:
  CQBContentMic(IQBShowHost* host, int32_t type);
  CQBContentMic(IQBShowHost* host, IQBPropertySet* set);
  ~CQBContentMic() override;

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override;
  HRESULT Pause() override;
  HRESULT Reset() override;
  HRESULT Unload() override;
  HRESULT BindProperties() override;
  HRESULT ApplyServerSettings(IQBAVS1_MediaServer* server) override;
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  HRESULT CreateRecorder(int64_t startTime) override;
  HRESULT StartRecording() override;
  HRESULT StopRecording() override;
  HRESULT CleanRecorder() override;
  // The input's live sound: its volume or mute handed to the take player that plays it.
  void PropagateVolume(float volume) override;
  void PropagateMute(int32_t value) override;

 protected:
  // Media server, video source and audio source; the device or take at
  // `path` assigned with the engine clock. Releases what it opened on failure.
  HRESULT OpenChain(const std::u16string& path, bool device);

  Property<int32_t> audioInputPin_;
  Property<int32_t> syncOffset_;
};
