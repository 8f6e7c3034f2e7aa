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
struct IUnknown;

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
  // Reloads of the cameras and of the sound output: the engine's render
  // loop, the running action, a loaded clip held on the preview ("ManualStopPreview"
  // on), the engine's sound device and the monitor windows.
  virtual bool EngineRendering() { return false; }
  virtual void StopRendering() {}
  virtual void StartRendering() {}
  virtual void FinishCurrentAction() {}
  virtual bool HoldsLoadedClip() { return false; }
  virtual HRESULT RecreateAudioDevice(int32_t /*output*/) { return 0; }
  virtual bool MonitorsAttached() { return false; }
  virtual void AttachMonitors() {}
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
  // Pause on every camera that does not carry its input's sound; bit i of
  // `paused` set for each camera whose capture ran and took the pause.
  HRESULT PauseCameras(int32_t* paused = nullptr);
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
  // Microphones, players and reloads seen from the controller.
  CQBContentCamPlayer* GetCameraPlayerForMic(int32_t input);
  // The input's microphone, or the camera whose own sound it is; an input
  // outside 0-2 is the current audio input. While `reviewing` the take
  // player that plays that sound instead.
  CQBContent* LiveMic(int32_t input);
  CQBContent* ActiveMic(int32_t input, bool reviewing);
  // Every player's server stopped and put on `clockSource`.
  HRESULT RewindPlayers(IUnknown* clockSource);
  HRESULT AdoptRecordedLength();
  // Byte 1 of each live microphone's "audioPreference" := flag; its clipping count cleared.
  HRESULT SetMicrophoneOption(uint8_t flag);
  // E_FAIL with the name of the first input's take player whose device is now on another input (or none).
  HRESULT CheckDeviceAssignments(std::u16string* cameraName, std::u16string* microphoneName);
  HRESULT UnloadCameras();
  HRESULT SelectAudioInput();
  HRESULT ApplyAudioOutput();

  CQBContentCamPlayer* CameraPlayer(int32_t input) const { return Valid(input) ? cameraPlayers_[input] : nullptr; }
  CQBContentMicPlayer* MicPlayer(int32_t input) const { return Valid(input) ? micPlayers_[input] : nullptr; }
  bool Used(int32_t input) const { return Valid(input) && used_[input]; }

 private:
  static bool Valid(int32_t input) { return input >= 0 && input < kInputs; }
  // The first input whose content has exactly `id` as its device id; -1 for an empty id or none.
  template <typename T>
  static int32_t FindByDevice(const std::u16string& id, T* const (&contents)[kInputs]) {
    if (id.empty()) return -1;
    for (int32_t i = 0; i < kInputs; ++i)
      if (contents[i] && contents[i]->GetFileName() == id) return i;
    return -1;
  }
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
