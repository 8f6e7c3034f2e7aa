// What the live inputs (cameras and microphones) and their take players
// share: a capture device named by "Path" that binds only within the
// current device enumeration, the input number "ID", and the take recorder
// of the media server with its take set "<media folder><base><ID>" in the
// show's media folder.
//
// Lifecycle: the recorder is obtained in Prepare, set up by CreateRecorder
// (once per take set), a take started and ended per performance, closed by
// CleanRecorder; Unload releases it.
#pragma once

#include <string>

#include "studio/show/Content.h"

struct IQBAVS1_StreamRecorder2;

class CQBLiveInputContent : public CQBContent {
 public:
  CQBLiveInputContent(IQBShowHost* host, IQBPropertySet* stored, const char16_t* takeBase);
  ~CQBLiveInputContent() override;

  int32_t GetInputIndex() override { return id_.Value(); }
  void SetInputIndex(int32_t input) override {
    id_ = input;
    UpdateThumbnail();
  }
  bool FileExists() override { return true; }
  // The device id itself ("Path").
  std::u16string GetFileName() override { return path_.Value(); }
  std::u16string GetFullPath() override { return path_.Value(); }
  HRESULT SetPath(const std::u16string* path, bool updateThumbnail) override;
  double GetLengthSeconds(bool) override { return -1.0; }
  HRESULT BindProperties() override;

  // Recording; CreateRecorder starts a take at `startTime` (engine time).
  virtual HRESULT CreateRecorder(int64_t startTime) = 0;
  virtual HRESULT StartRecording() = 0;
  virtual HRESULT StopRecording() = 0;
  virtual HRESULT CleanRecorder() = 0;
  // The take descriptor: the live one while a take set is set up, else the
  // one stored in the media folder (one reference).
  HRESULT GetTakeDescriptor(IQBPropertySet** out);
  // "<media folder><base>" followed by the input number when it is above 0.
  std::u16string TakeBasePath() const;
  // "<media folder><name>" + the input number when it is 1 or more + `extension`.
  std::u16string MediaFile(const char16_t* name, const char16_t* extension) const;
  bool RecorderCreated() const { return recorderCreated_; }
  int32_t TakeCounter() const { return takeCounter_; }
  int32_t UsingCameraAudio() const { return usingCameraAudio_.Value(); }

 protected:
  bool RecordMode();
  // The display name of the device of the current enumeration of `category`
  // whose device path or display name is `id`; empty when there is none.
  static std::u16string CurrentDevice(const std::u16string& id, bool video);
  // Asks the media server for its take recorder; false without one.
  bool ObtainRecorder();
  void ReleaseRecorder();
  // Setup when no take is set up yet, then StartTake; an error ends the take again.
  HRESULT BeginTake(int64_t startTime);

  IQBAVS1_StreamRecorder2* recorder_ = nullptr;
  bool recorderCreated_ = false;
  bool recordingOpen_ = false;
  int32_t takeCounter_ = 0;
  const char16_t* takeBase_;
  Property<int32_t> id_;
  Property<int32_t> usingCameraAudio_;
};
