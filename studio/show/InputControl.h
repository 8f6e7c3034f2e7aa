// The input control: the single owner of the three inputs' live cameras and
// microphones. It builds them from the "Devices" settings set at start-up,
// swaps and moves them when the user picks another capture device for an
// input, lends them to the show's effects, drives their recorders while a
// show is recorded, builds the take players for review, and keeps the
// merged takes list as the "Devices" set's "Take" entries.
//
// Lifecycle: constructed empty; Initialize binds to the controller's
// "Devices" set and builds the contents; they live until DeleteInputContents
// or destruction. Take players belong to the show: the control keeps plain
// pointers, dropped by ForgetPlayers before the show deletes them. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "studio/properties/Property.h"

class CQBContent;
class CQBContentCam;
class CQBContentMic;
class CQBContentCamPlayer;
class CQBContentMicPlayer;
class CQBShow;
class QBEffectSet;
class IQBShowHost;

// What the input control needs of the controller and the show.
class IQBInputSite {
 public:
  virtual ~IQBInputSite() = default;
  // Modifier keys held when the program started: no cameras / no microphones.
  virtual bool CtrlDownAtStart() { return false; }
  virtual bool ShiftDownAtStart() { return false; }
  virtual bool EnableSwitcher() { return false; }
  // The open show, or null.
  virtual CQBShow* Show() { return nullptr; }
  virtual bool ShowUsesInput(int32_t) { return false; }
  virtual bool ShowHasRecording() { return false; }
  virtual int64_t ShowTotalLength() { return 0; }
  // Stores a take player's set as the show's input `input` (the show deletes its previous one).
  virtual void SetInputPlayer(bool /*camera*/, int32_t /*input*/, CQBContent* /*player*/) {}
  // The show's take player of an input, or null; whether it holds a sound recording of it.
  virtual CQBContent* InputPlayer(bool /*camera*/, int32_t /*input*/) { return nullptr; }
  virtual bool ShowHasAudioRecording(int32_t) { return false; }
  virtual int64_t ShowStartTime() { return 0; }
  // The controller's "Framerate" setting.
  virtual int32_t FrameRate() { return 30; }
  virtual bool Publishing() { return false; }
  // Before and after a device change: the engine stops drawing, black is shown.
  virtual void BeginDeviceChange() {}
  virtual void EndDeviceChange() {}
  virtual bool InputPreviewRunning() { return false; }
  virtual void RestartInputPreview(int32_t) {}
};

class CQBInputCtrl : public QBPropertyNotification {
 public:
  static constexpr int32_t kInputs = 3;

  CQBInputCtrl();
  ~CQBInputCtrl() override;
  CQBInputCtrl(const CQBInputCtrl&) = delete;
  CQBInputCtrl& operator=(const CQBInputCtrl&) = delete;

  HRESULT Initialize(IQBShowHost* host, IQBInputSite* site, IQBPropertySet* devices);
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  HRESULT CreateInputContents();
  HRESULT ApplyCameraDevice();
  HRESULT ApplyAudioDevice();
  HRESULT AssignMicrophone(const std::u16string* deviceId, const std::u16string* friendlyName, int32_t input);
  HRESULT SelectVideoInput();
  void UpdateDeviceNames(bool video, int32_t input);
  // First input whose camera (microphone) has exactly this device id; -1 for an empty id or none.
  int32_t FindCameraByDevice(const std::u16string& deviceId) const;
  int32_t FindMicrophoneByDevice(const std::u16string& deviceId) const;
  CQBContentCam* GetCameraForMic(int32_t input);

  void ComputeUsedInputs();
  HRESULT CreateRecorders(int64_t startTime);
  HRESULT StartRecorders();
  HRESULT StopRecorders();
  HRESULT CleanRecorders();
  // New take players over copies of the live inputs' sets (ContentType 14,
  // 15), handed to the show through the site; null when there is no input.
  CQBContentCamPlayer* CreateCameraPlayer(int32_t input);
  CQBContentMicPlayer* CreateMicPlayer(int32_t input);
  HRESULT CreateTakePlayers();
  HRESULT ForgetPlayers();
  // The show's players (made when it has none) for review: prepared unless publishing.
  HRESULT AssignShowInputs();
  // Mode 1 prepares every player; otherwise each server is stopped and sought to 0.
  HRESULT PreparePlayers(int32_t mode);
  HRESULT StartPlayers(int64_t time);
  HRESULT SeekPlayers(int64_t time);
  HRESULT StopPlayers();
  HRESULT UnloadPlayers();
  // The takes list rebuilt into the "Devices" set; "RefreshTakes" := 1.
  HRESULT RefreshTakes();
  int64_t GetLastTakeEnd();
  int32_t RecordingHasGaps() const { return recordingHasGaps_; }
  // Every effect entry of `input`'s camera keeps a placeholder; Reassign lends the cameras again.
  void ClearInputSources(int32_t input);
  void ReassignInputSources();
  HRESULT DropUnassignedInputs();
  HRESULT DeleteInputContents();

  // Inputs as the controller drives them (InputControlOps.cpp).
  // Pause on every camera that does not carry its input's sound.
  HRESULT PauseCameras();
  // Unload of every camera and microphone; the cameras' keyers go too with `dropKeyers`.
  HRESULT UnloadInputs(bool dropKeyers);
  // "muteOutput" := mute (0 or 1) in every microphone's, then camera's set.
  HRESULT SetMuteOutput(int32_t mute);
  // Bit i set for every input whose camera device is present.
  HRESULT GetConnectedInputs(int32_t* mask);
  int32_t CurrentVideoInput() const { return currentVideoInput_.Value(); }
  int32_t CurrentAudioInput() const { return currentAudioInput_.Value(); }
  void SetCurrentVideoInput(int32_t input) { currentVideoInput_ = input; }

  CQBContentCam* Camera(int32_t input) const { return Valid(input) ? cameras_[input] : nullptr; }
  CQBContentMic* Microphone(int32_t input) const { return Valid(input) ? microphones_[input] : nullptr; }
  CQBContentCamPlayer* CameraPlayer(int32_t input) const { return Valid(input) ? cameraPlayers_[input] : nullptr; }
  CQBContentMicPlayer* MicPlayer(int32_t input) const { return Valid(input) ? micPlayers_[input] : nullptr; }
  bool Used(int32_t input) const { return Valid(input) && used_[input]; }

 private:
  static bool Valid(int32_t input) { return input >= 0 && input < kInputs; }
  CQBContentCam* NewCamera(int32_t input, IQBPropertySet* stored);
  CQBContentMic* NewMicrophone(int32_t input, IQBPropertySet* stored);
  // "CQBContentCam"[i] / "CQBContentMic"[i] of the "Devices" set := the content's set (null: emptied).
  void StoreInputSet(bool camera, int32_t input, CQBContent* content);
  IQBPropertySet* StoredInputSet(bool camera, int32_t input);
  void DeleteCamera(int32_t input);
  // Every effect entry of the show that holds a camera input or no content.
  void ForEachInputEntry(const std::function<void(QBEffectSet*)>& visit);

  IQBShowHost* host_ = nullptr;
  IQBInputSite* site_ = nullptr;
  IQBPropertySet* devices_ = nullptr;
  bool busy_ = false;
  int32_t recordingHasGaps_ = 1;
  int32_t lastVideoInput_ = -1;
  CQBContentCam* cameras_[kInputs] = {};
  CQBContentMic* microphones_[kInputs] = {};
  CQBContentCamPlayer* cameraPlayers_[kInputs] = {};
  CQBContentMicPlayer* micPlayers_[kInputs] = {};
  bool used_[kInputs] = {};
  Property<std::u16string> camera_;
  Property<std::u16string> cameraName_;
  Property<std::u16string> audio_;
  Property<std::u16string> audioName_;
  Property<int32_t> currentVideoInput_;
  Property<int32_t> currentAudioInput_;
  Property<int32_t> audioOutput_;
};
