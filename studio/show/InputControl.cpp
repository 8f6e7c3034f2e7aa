/*
 * Keeps one camera and one microphone per show input and mirrors the selected ones into the shared
 * device property set. Initialize binds that set and builds the contents from it; from then on a
 * write to the set arrives in OnPropertyChanged, which swaps devices, changes the selected input
 * or moves the sound output. The busy_ flag marks the control's own writes so that they do not
 * come back as user changes. For a recording, recorders are created, started, stopped and cleaned
 * in that order over the inputs marked in used_; take players then play the result back, and
 * RefreshTakes rebuilds the list of takes in the set.
 */
#include "studio/show/InputControl.h"

#include <functional>

#include "platform/win32/Clock.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/Action.h"
#include "studio/show/Actions.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/RecordedInputs.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/TakeList.h"

CQBInputCtrl::CQBInputCtrl()
    : camera_(ShowAtom<"Camera">()),
      cameraName_(ShowAtom<"CameraName">()),
      audio_(ShowAtom<"Audio">()),
      audioName_(ShowAtom<"AudioName">()),
      currentVideoInput_(ShowAtom<"CurrentVideoInputId">()),
      currentAudioInput_(ShowAtom<"CurrentAudioInputId">()),
      audioOutput_(ShowAtom<"AudioOutputId">()) {}

// The contents go first because deleting a camera still reaches the show through site_, so the
// site has to outlive this object. The notification is removed before the values are unbound and
// the reference taken in Initialize is given back last. Without a device set there is nothing
// bound to undo.
CQBInputCtrl::~CQBInputCtrl() {
  DeleteInputContents();
  if (!devices_) return;
  devices_->RemoveNotification(this, 0, 0);
  camera_.Bind(nullptr, false);
  cameraName_.Bind(nullptr, false);
  audio_.Bind(nullptr, false);
  audioName_.Bind(nullptr, false);
  currentVideoInput_.Bind(nullptr, false);
  currentAudioInput_.Bind(nullptr, false);
  audioOutput_.Bind(nullptr, false);
  devices_->Release();
}

// Works once per object: a null set or a second call returns E_FAIL and leaves the state as it
// was. The host and site are kept as plain pointers, while the device set is held by a reference.
// The values must be bound before the contents are created, since that step reads the current
// input numbers.
HRESULT CQBInputCtrl::Initialize(IQBShowHost* host, IQBInputSite* site, IQBPropertySet* devices) {
  if (!devices || devices_) return E_FAIL;
  host_ = host;
  site_ = site;
  devices_ = devices;
  devices_->AddRef();
  camera_.Bind(devices, true);
  cameraName_.Bind(devices, true);
  audio_.Bind(devices, true);
  audioName_.Bind(devices, true);
  currentVideoInput_.Bind(devices, true);
  currentAudioInput_.Bind(devices, true);
  audioOutput_.Bind(devices, true);
  devices_->AddNotification(this, 0, 0, 0);
  return CreateInputContents();
}

int32_t CQBInputCtrl::FindCameraByDevice(const std::u16string& id) const { return FindByDevice(id, cameras_); }
int32_t CQBInputCtrl::FindMicrophoneByDevice(const std::u16string& id) const {
  return FindByDevice(id, microphones_);
}

// The caller owns a reference to the returned set and must release it; null means that nothing is
// stored for the input.
IQBPropertySet* CQBInputCtrl::StoredInputSet(bool camera, int32_t input) {
  return ShowInputSet(devices_, camera, input);
}

// A null content stores a null set for the input, which is how callers record that a slot has
// become empty. GetPropertySet hands out a reference, so it is released after storing.
void CQBInputCtrl::StoreInputSet(bool camera, int32_t input, CQBContent* content) {
  IQBPropertySet* set = content ? content->GetPropertySet() : nullptr;
  StoreShowInput(devices_, camera, input, set);
  if (set) set->Release();
}

// With a stored set the camera continues from those properties; without one it starts as a new
// content of the camera type. The input number is set in both cases because a stored set may be
// reused for whichever slot asks for it.
CQBContentCam* CQBInputCtrl::NewCamera(int32_t input, IQBPropertySet* stored) {
  CQBContentCam* camera = stored ? new CQBContentCam(host_, stored) : new CQBContentCam(host_, contenttype::kCamera);
  camera->SetInputIndex(input);
  return camera;
}

CQBContentMic* CQBInputCtrl::NewMicrophone(int32_t input, IQBPropertySet* stored) {
  CQBContentMic* mic = stored ? new CQBContentMic(host_, stored) : new CQBContentMic(host_, contenttype::kMicrophone);
  mic->SetInputIndex(input);
  return mic;
}

// Ctrl held at start skips all cameras and Shift skips all microphones, leaving those slots and
// their stored sets untouched. Contents restored from a stored set are prepared at once; a new
// content has no device yet, so it is only stored.
HRESULT CQBInputCtrl::CreateInputContents() {
  busy_ = true;
  HRESULT current = 0;
  for (int32_t i = 0; i < kInputs; ++i) {
    if (!(site_ && site_->CtrlDownAtStart())) {
      IQBPropertySet* stored = StoredInputSet(true, i);
      cameras_[i] = NewCamera(i, stored);
      if (stored) {
        const HRESULT hr = cameras_[i]->Prepare(1, 1);
        // Only the selected camera's result counts for the preview below; another camera that
        // fails to prepare does not hold it back. The result stays 0 when the selected slot had
        // nothing stored.
        if (i == currentVideoInput_.Value()) current = hr;
        stored->Release();
      } else {
        StoreInputSet(true, i, cameras_[i]);
      }
    }
    if (!(site_ && site_->ShiftDownAtStart())) {
      IQBPropertySet* stored = StoredInputSet(false, i);
      microphones_[i] = NewMicrophone(i, stored);
      if (stored) {
        // A microphone that is the camera's own sound is left to the camera.
        if (microphones_[i]->UsingCameraAudio() == 0 && microphones_[i]->Prepare(1, 1) >= 0)
          microphones_[i]->Execute(1, 1, 1);
        stored->Release();
      } else {
        StoreInputSet(false, i, microphones_[i]);
      }
    }
  }
  if (current >= 0 && site_ && site_->InputPreviewRunning()) site_->RestartInputPreview(-1);
  // Cleared before the names are updated, because UpdateDeviceNames raises and lowers the same
  // flag itself.
  busy_ = false;
  UpdateDeviceNames(true, currentVideoInput_.Value());
  UpdateDeviceNames(false, currentAudioInput_.Value());
  return 0;
}

// The name values have no branch of their own: the handlers read the name at the moment the device
// id changes, so whoever picks a device must write its name before its id.
HRESULT CQBInputCtrl::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set != devices_ || busy_) return 0;
  if (atom == camera_.GetKey() || atom == audio_.GetKey()) {
    if (site_) site_->BeginDeviceChange();
    // Every slot is cleaned here, whether or not used_ marks it, because the change below may
    // delete or move a content in a slot other than the selected one.
    for (int32_t i = 0; i < kInputs; ++i) {
      if (cameras_[i]) cameras_[i]->CleanRecorder();
      if (microphones_[i]) microphones_[i]->CleanRecorder();
    }
    const HRESULT hr = atom == camera_.GetKey() ? ApplyCameraDevice() : ApplyAudioDevice();
    if (site_) {
      site_->RestartInputPreview(-1);
      site_->EndDeviceChange();
    }
    return hr;
  }
  if (atom == currentVideoInput_.GetKey()) return SelectVideoInput();
  if (atom == currentAudioInput_.GetKey()) return SelectAudioInput();
  if (atom == audioOutput_.GetKey()) {
    if (site_) site_->BeginDeviceChange();
    // Players and recorders let go before the output is switched. CleanRecorders goes by used_ as
    // it was last computed.
    UnloadPlayers();
    CleanRecorders();
    const HRESULT hr = ApplyAudioOutput();
    if (site_) site_->EndDeviceChange();
    return hr;
  }
  return 0;
}

// Copies the id and name of an input's content into the device set, writing only values that
// differ. An empty slot or a number out of range gives empty strings. The flag is not nested: it
// is false on return even if the caller had set it.
void CQBInputCtrl::UpdateDeviceNames(bool video, int32_t input) {
  busy_ = true;
  CQBContent* content = nullptr;
  // The cast gives both branches of the conditional a common type, as the camera and microphone
  // pointers have none of their own.
  if (Valid(input)) content = video ? static_cast<CQBContent*>(cameras_[input]) : microphones_[input];
  const std::u16string id = content ? content->GetFileName() : std::u16string();
  const std::u16string name = content ? content->GetFriendlyName() : std::u16string();
  if (video) {
    if (camera_.Value() != id) camera_ = id;
    if (cameraName_.Value() != name) cameraName_ = name;
  } else {
    if (audio_.Value() != id) audio_ = id;
    if (audioName_.Value() != name) audioName_ = name;
  }
  busy_ = false;
}

// The input number is not checked, so callers must pass a valid one; an empty slot is fine.
void CQBInputCtrl::DeleteCamera(int32_t input) {
  if (!cameras_[input]) return;
  // No effect entry keeps the camera; destroying it clears it from every clone that shows it.
  ClearInputSources(input);
  delete cameras_[input];
  cameras_[input] = nullptr;
}

// Puts the device named in the set into the selected input. A device no input holds gets a new
// camera; one held by another input is swapped in, so that a device never needs two cameras; one
// already in place is kept. The changed slots are stored afterwards.
HRESULT CQBInputCtrl::ApplyCameraDevice() {
  const int32_t cur = currentVideoInput_.Value();
  if (!Valid(cur)) return E_INVALIDARG;
  const std::u16string id = camera_.Value(), name = cameraName_.Value();
  const int32_t k = FindCameraByDevice(id);
  if (k == -1) {
    if (cameras_[cur]) {
      // The camera's sound stops being a microphone's.
      if (cameras_[cur]->UsingCameraAudio()) {
        // This has to run while the old camera is still in its slot: AssignMicrophone looks it up
        // by device to reset its sound flags, and the file name is read from it.
        const int32_t m = FindMicrophoneByDevice(cameras_[cur]->GetFileName());
        if (m != -1) AssignMicrophone(nullptr, nullptr, m);
      }
      DeleteCamera(cur);
    }
    cameras_[cur] = NewCamera(cur, nullptr);
    cameras_[cur]->SetPath(&id, true);
    cameras_[cur]->SetFriendlyName(&name);
  } else if (k != cur) {
    // The two inputs swap cameras.
    CQBContentCam* former = cameras_[cur];
    // With input 0 selected and the device on input 1, camera 1 moves to slot 0 and the former
    // camera 0 to slot 1. If slot 0 was empty, slot 1 gets a new camera instead of staying null.
    // Slot 1 is renumbered here and slot 0 just below.
    cameras_[cur] = cameras_[k];
    cameras_[cur]->SetFriendlyName(&name);
    cameras_[k] = former ? former : NewCamera(k, nullptr);
    cameras_[k]->SetInputIndex(k);
  }
  if (cameras_[cur]) cameras_[cur]->SetInputIndex(cur);
  HRESULT hr = 0;
  // With a show loaded its effect entries are pointed at the new camera and nothing is started
  // here. Otherwise the camera is started only for a running preview, and one that fails is
  // deleted, so that the empty slot is what gets stored.
  if (site_ && site_->Show()) {
    ReassignInputSources();
  } else if (cameras_[cur] && site_ && site_->InputPreviewRunning()) {
    hr = cameras_[cur]->Start(1, 1, 1);
    if (hr < 0) {
      DeleteCamera(cur);
      // The flag keeps these two writes from entering this method again through OnPropertyChanged.
      busy_ = true;
      camera_ = u"";
      cameraName_ = u"";
      busy_ = false;
    }
  }
  StoreInputSet(true, cur, cameras_[cur]);
  UpdateDeviceNames(true, cur);
  // After a swap the other input changed too, so its set is stored as well.
  if (k != -1 && k != cur) StoreInputSet(true, k, cameras_[k]);
  return hr;
}

HRESULT CQBInputCtrl::ApplyAudioDevice() {
  const std::u16string id = audio_.Value(), name = audioName_.Value();
  return AssignMicrophone(&id, &name, currentAudioInput_.Value());
}

// Replaces the microphone of an input; a null or empty id only removes it. The slot is emptied
// before the search for the device, so choosing the same device again builds a new microphone
// instead of finding the one just deleted.
HRESULT CQBInputCtrl::AssignMicrophone(const std::u16string* id, const std::u16string* name, int32_t input) {
  if (!Valid(input)) return E_INVALIDARG;
  if (microphones_[input]) {
    // The camera is found through the microphone's file name, so this comes before the delete. It
    // stops supplying sound and is muted, since no microphone stands for its sound any more.
    const int32_t c = FindCameraByDevice(microphones_[input]->GetFileName());
    if (c != -1) {
      cameras_[c]->SetUsingCameraAudio(0);
      cameras_[c]->SetAudioMuted(true);
    }
    delete microphones_[input];
    microphones_[input] = nullptr;
  }
  HRESULT hr = 0;
  if (id && !id->empty()) {
    const int32_t k = FindMicrophoneByDevice(*id);
    if (k != -1) {
      // The microphone moves to this input.
      microphones_[input] = microphones_[k];
      // The former slot is cleared and stored as empty, so the device is not restored on two
      // inputs at the next start.
      microphones_[k] = nullptr;
      StoreInputSet(false, k, nullptr);
      microphones_[input]->SetInputIndex(input);
    } else {
      microphones_[input] = NewMicrophone(input, nullptr);
      microphones_[input]->SetPath(id, true);
      microphones_[input]->SetFriendlyName(name);
      const int32_t c = FindCameraByDevice(*id);
      // The microphone is neither prepared nor executed in this case, so hr stays 0.
      if (c != -1) {
        // A camera with its own sound: it plays and records it.
        IQBPropertySet* set = microphones_[input]->GetPropertySet();
        const int32_t one = 1;
        set->SetProp(QBATOM_INT32, 0, ShowAtom<"UsingCameraAudio">(), &one, sizeof(one));
        set->Release();
        cameras_[c]->SetUsingCameraAudio(1);
        cameras_[c]->SetAudioMuted(false);
      } else {
        hr = microphones_[input]->Prepare(1, 1);
        if (hr >= 0) hr = microphones_[input]->Execute(1, 1, 1);
        // A microphone that cannot run is removed again; the null slot is then stored below and
        // the error returned.
        if (hr < 0) {
          delete microphones_[input];
          microphones_[input] = nullptr;
          busy_ = true;
          audio_ = u"";
          audioName_ = u"";
          busy_ = false;
        }
      }
    }
  }
  StoreInputSet(false, input, microphones_[input]);
  UpdateDeviceNames(false, input);
  return hr;
}

// The former camera is paused, not deleted, so switching back only has to start it. A failed start
// is not reported: the selection stands and the result is 0.
HRESULT CQBInputCtrl::SelectVideoInput() {
  if (Valid(lastVideoInput_) && cameras_[lastVideoInput_]) cameras_[lastVideoInput_]->Pause();
  lastVideoInput_ = currentVideoInput_.Value();
  UpdateDeviceNames(true, lastVideoInput_);
  // An input without a camera, or one that does not start, shows black.
  CQBContentCam* camera = Camera(lastVideoInput_);
  if (camera) camera->Start(1, 1, 1);
  return 0;
}

// The pair is matched by device and not by slot, so a microphone on input 0 can belong to a camera
// on input 1.
CQBContentCam* CQBInputCtrl::GetCameraForMic(int32_t input) {
  CQBContentMic* mic = Microphone(input);
  if (!mic) return nullptr;
  return Camera(FindCameraByDevice(mic->GetFileName()));
}

// Takes a snapshot that the recorder methods rely on. An input counts when the switcher is
// enabled, when the show uses it, or when its camera supplies the sound of a microphone.
void CQBInputCtrl::ComputeUsedInputs() {
  const bool all = site_ && site_->EnableSwitcher();
  for (int32_t i = 0; i < kInputs; ++i)
    used_[i] = all || (site_ && site_->ShowUsesInput(i)) || (cameras_[i] && cameras_[i]->UsingCameraAudio() != 0);
}

// Must come before the other recorder methods, as it settles used_ for them. Microphones do not
// depend on used_; one whose sound comes from a camera is passed over because the camera records
// it.
HRESULT CQBInputCtrl::CreateRecorders(int64_t startTime) {
  ComputeUsedInputs();
  for (int32_t i = 0; i < kInputs; ++i) {
    if (cameras_[i] && used_[i]) cameras_[i]->CreateRecorder(startTime);
    if (microphones_[i] && microphones_[i]->UsingCameraAudio() == 0) microphones_[i]->CreateRecorder(startTime);
  }
  return 0;
}

// Goes by the snapshot from CreateRecorders without computing it again, so a change in the show's
// use of inputs does not alter which cameras are started.
HRESULT CQBInputCtrl::StartRecorders() {
  for (int32_t i = 0; i < kInputs; ++i) {
    if (cameras_[i] && used_[i]) cameras_[i]->StartRecording();
    if (microphones_[i] && microphones_[i]->UsingCameraAudio() == 0) microphones_[i]->StartRecording();
  }
  return 0;
}

HRESULT CQBInputCtrl::StopRecorders() {
  for (int32_t i = 0; i < kInputs; ++i) {
    if (cameras_[i] && used_[i]) cameras_[i]->StopRecording();
    if (microphones_[i] && microphones_[i]->UsingCameraAudio() == 0) microphones_[i]->StopRecording();
  }
  return 0;
}

HRESULT CQBInputCtrl::CleanRecorders() {
  for (int32_t i = 0; i < kInputs; ++i) {
    if (cameras_[i] && used_[i]) cameras_[i]->CleanRecorder();
    if (microphones_[i] && microphones_[i]->UsingCameraAudio() == 0) microphones_[i]->CleanRecorder();
  }
  return 0;
}

// Gives null when no player set can be made from the camera. The local reference to the set is
// released once the player is built, and the site is told of the new player.
CQBContentCamPlayer* CQBInputCtrl::CreateCameraPlayer(int32_t input) {
  IQBPropertySet* set = nullptr;
  if (MakeTakePlayerSet(Camera(input), contenttype::kCameraTake, &set) < 0) return nullptr;
  auto* player = new CQBContentCamPlayer(host_, set);
  set->Release();
  if (site_) site_->SetInputPlayer(true, input, player);
  return player;
}

CQBContentMicPlayer* CQBInputCtrl::CreateMicPlayer(int32_t input) {
  IQBPropertySet* set = nullptr;
  if (MakeTakePlayerSet(Microphone(input), contenttype::kMicrophoneTake, &set) < 0) return nullptr;
  auto* player = new CQBContentMicPlayer(host_, set);
  set->Release();
  if (site_) site_->SetInputPlayer(false, input, player);
  return player;
}

// Makes new players after a recording. Inputs without one are set to null at the site as well, so
// that a player from an earlier take does not remain there.
HRESULT CQBInputCtrl::CreateTakePlayers() {
  ComputeUsedInputs();
  for (int32_t i = 0; i < kInputs; ++i) {
    cameraPlayers_[i] = used_[i] ? CreateCameraPlayer(i) : nullptr;
    if (!used_[i] && site_) site_->SetInputPlayer(true, i, nullptr);
    const bool sound = microphones_[i] && microphones_[i]->UsingCameraAudio() == 0;
    micPlayers_[i] = sound ? CreateMicPlayer(i) : nullptr;
    if (!sound && site_) site_->SetInputPlayer(false, i, nullptr);
  }
  return RefreshTakes();
}

// Drops the pointers without deleting or unloading the players; UnloadPlayers is the call that
// unloads them.
HRESULT CQBInputCtrl::ForgetPlayers() {
  for (int32_t i = 0; i < kInputs; ++i) {
    cameraPlayers_[i] = nullptr;
    micPlayers_[i] = nullptr;
  }
  return 0;
}

// Unlike CreateTakePlayers, this reuses a player the site already has and makes one only where it
// is missing. Microphone players depend on the show having an audio recording for the input, not
// on a live microphone being present.
HRESULT CQBInputCtrl::AssignShowInputs() {
  ComputeUsedInputs();
  const bool publishing = site_ && site_->Publishing();
  HRESULT hr = 0;
  for (int32_t i = 0; i < kInputs; ++i) {
    cameraPlayers_[i] = nullptr;
    if (used_[i]) {
      // The cast gives null for a missing player and for one of another type, and both lead to a
      // new player.
      auto* stored = dynamic_cast<CQBContentCamPlayer*>(site_ ? site_->InputPlayer(true, i) : nullptr);
      cameraPlayers_[i] = stored ? stored : CreateCameraPlayer(i);
      if (cameraPlayers_[i] && !publishing) hr = cameraPlayers_[i]->Prepare(1, 1);
    }
    micPlayers_[i] = nullptr;
    if (site_ && site_->ShowHasAudioRecording(i)) {
      auto* stored = dynamic_cast<CQBContentMicPlayer*>(site_->InputPlayer(false, i));
      micPlayers_[i] = stored ? stored : CreateMicPlayer(i);
      if (micPlayers_[i] && !publishing) hr = micPlayers_[i]->Prepare(1, 1);
    }
  }
  RefreshTakes();
  return hr;
}

// Mode 1 prepares the players and returns at the first failure, leaving later inputs unprepared; a
// muted microphone is skipped. Other modes stop the loaded media and rewind it to 0.
HRESULT CQBInputCtrl::PreparePlayers(int32_t mode) {
  // "Framerate" <= 0 counts as 30 frames a second.
  const int32_t rate = site_ && site_->FrameRate() > 0 ? site_->FrameRate() : 30;
  for (int32_t i = 0; i < kInputs; ++i) {
    CQBContentCamPlayer* camera = cameraPlayers_[i];
    CQBContentMicPlayer* mic = micPlayers_[i];
    if (mode == 1) {
      HRESULT hr = camera ? camera->Prepare(1, 1) : 0;
      if (hr >= 0 && mic && !mic->IsAudioMuted()) hr = mic->Prepare(1, 1);
      if (hr < 0) return hr;
      continue;
    }
    if (camera && camera->GetMediaServer()) {
      camera->GetMediaServer()->Stop();
      camera->GetMediaServer()->Seek(0);
      // Waits three frames: 100 ms at 30 frames a second, 120 ms at 25. The wait is repeated for
      // each loaded camera, so two cameras at 30 take 200 ms.
      Sleep(static_cast<DWORD>(3000 / rate));
    }
    if (mic && mic->GetMediaServer()) {
      mic->GetMediaServer()->Stop();
      mic->GetMediaServer()->Seek(0);
    }
  }
  return 0;
}

HRESULT CQBInputCtrl::StartPlayers(int64_t time) {
  for (int32_t i = 0; i < kInputs; ++i) {
    if (CQBContentMicPlayer* mic = micPlayers_[i]) {
      const int32_t state = mic->RunState();
      // A player that is not yet running is prepared if needed, executed and paused at once, so
      // that ExecuteAt below finds it already started.
      if (state != kContentExecuting && state != kContentExecutedAt) {
        if (state != kContentPrepared) mic->Prepare(1, 1);
        mic->Execute(1, 1, 1);
        mic->Pause();
      }
      mic->ExecuteAt(time, 1, 1);
    }
    CQBContentCamPlayer* camera = cameraPlayers_[i];
    // Cameras take part here only if they carry sound; they are moved to the time but not
    // executed.
    if (camera && camera->UsingCameraAudio()) {
      const int32_t state = camera->RunState();
      if (state != kContentPrepared && state != kContentExecuting && state != kContentExecutedAt) camera->Prepare(1, 1);
      camera->SeekTo(time);
    }
  }
  return 0;
}

// ExecuteAt gets the position within the show and RunAt the unshifted time. With a show start of
// 1000 and a time of 1500, the players are set to 500 and their media runs at 1500. RunAt comes
// last, after the position and recorded length are settled.
HRESULT CQBInputCtrl::SeekPlayers(int64_t time) {
  const int64_t t = time - (site_ ? site_->ShowStartTime() : 0);
  for (int32_t i = 0; i < kInputs; ++i) {
    CQBContentMicPlayer* mic = micPlayers_[i];
    if (mic && !mic->IsAudioMuted() && mic->GetMediaServer()) {
      mic->ExecuteAt(t, 0, 0);
      mic->SyncRecordedLength();
      mic->GetMediaServer()->RunAt(time);
    }
    CQBContentCamPlayer* camera = cameraPlayers_[i];
    if (camera && camera->GetMediaServer()) {
      camera->ExecuteAt(t, -1, -1);
      camera->SyncRecordedLength();
      camera->GetMediaServer()->RunAt(time);
    }
  }
  return 0;
}

HRESULT CQBInputCtrl::StopPlayers() {
  for (int32_t i = 0; i < kInputs; ++i) {
    CQBContentMicPlayer* mic = micPlayers_[i];
    if (mic && !mic->IsAudioMuted() && mic->GetMediaServer()) mic->GetMediaServer()->Stop();
    CQBContentCamPlayer* camera = cameraPlayers_[i];
    if (camera && camera->GetMediaServer()) camera->GetMediaServer()->Stop();
  }
  return 0;
}

// The pointers stay in place, so the same players can be prepared again.
HRESULT CQBInputCtrl::UnloadPlayers() {
  for (int32_t i = 0; i < kInputs; ++i) {
    if (cameraPlayers_[i]) cameraPlayers_[i]->Unload();
    if (micPlayers_[i]) micPlayers_[i]->Unload();
  }
  return 0;
}

// Rebuilds the take list from nothing: the old entries are removed first, so without a recording
// the list ends up empty and recordingHasGaps_ stays 1.
HRESULT CQBInputCtrl::RefreshTakes() {
  if (!devices_) return E_FAIL;
  devices_->RemoveProp(ShowAtom<"Take">(), 0, QBPS_DEFAULT_INDEX, true);
  recordingHasGaps_ = 1;
  HRESULT hr = 0;
  if (site_ && site_->ShowHasRecording()) {
    CQBLiveInputContent* inputs[2 * kInputs] = {};
    for (int32_t i = 0; i < kInputs; ++i) {
      // Each input has two places, camera first: input 1 fills places 2 and 3. Unused cameras and
      // missing microphones leave null in theirs.
      if (cameras_[i] && used_[i]) inputs[2 * i] = cameras_[i];
      inputs[2 * i + 1] = microphones_[i];
    }
    // The leading colons select the free function; without them the name would mean this method.
    hr = ::RefreshTakes(inputs, 2 * kInputs, devices_, site_->ShowTotalLength(), &recordingHasGaps_);
  }
  const int32_t one = 1;
  // Written after the list is complete, and also when it is empty, so that listeners to the set
  // read the new state. OnPropertyChanged has no branch for it and ignores it.
  devices_->SetProp(QBATOM_INT32, 0, ShowAtom<"RefreshTakes">(), &one, sizeof(one));
  return hr;
}

// Gives the greatest lastStart in the list: entries with 200, 900 and 500 give 900. An empty list
// or a missing device set gives 0.
int64_t CQBInputCtrl::GetLastTakeEnd() {
  int64_t last = 0;
  for (uint32_t i = 0; devices_; ++i) {
    QBTakeListRecord take{};
    int32_t type = 0;
    // Reset on each pass because GetProp overwrites it. An entry of another size is passed over,
    // while a failed read ends the list.
    uint32_t length = sizeof(take);
    if (devices_->GetProp(&type, i, ShowAtom<"Take">(), &take, &length) != 0) break;
    if (length == sizeof(take) && take.lastStart > last) last = take.lastStart;
  }
  return last;
}

// Entries without main content are visited too, since ClearInputSources leaves them that way and
// ReassignInputSources must be able to fill them again.
void CQBInputCtrl::ForEachInputEntry(const std::function<void(QBEffectSet*)>& visit) {
  CQBShow* show = site_ ? site_->Show() : nullptr;
  if (!show) return;
  CQBActions& actions = show->Actions();
  for (int32_t a = 0; a < actions.Count(); ++a) {
    CQBEffect* effect = actions.GetAction(a) ? actions.GetAction(a)->Effect() : nullptr;
    for (size_t e = 0; effect && e < effect->EntryCount(); ++e) {
      QBEffectSet* entry = effect->Entry(e);
      CQBContent* main = entry->MainContent();
      if (!main || main->IsCameraInput()) visit(entry);
    }
  }
}

void CQBInputCtrl::ClearInputSources(int32_t input) {
  ForEachInputEntry([&](QBEffectSet* entry) {
    if (entry->InputId() == input) entry->SetInputContent(nullptr);
  });
}

// An entry follows its input number, not its camera: after a swap it shows whatever camera now
// sits in that slot. Entries whose input has no camera keep what they have.
void CQBInputCtrl::ReassignInputSources() {
  ForEachInputEntry([&](QBEffectSet* entry) {
    CQBContentCam* camera = Camera(entry->InputId());
    if (camera && entry->MainContent() != camera) entry->SetInputContent(camera);
  });
}

// The friendly name alone decides: a content with a name stays and has its output muted, one
// without is removed from the device set and deleted.
HRESULT CQBInputCtrl::DropUnassignedInputs() {
  for (int32_t i = 0; i < kInputs; ++i) {
    for (bool camera : {true, false}) {
      CQBContent* content = camera ? static_cast<CQBContent*>(cameras_[i]) : microphones_[i];
      if (!content) continue;
      if (!content->GetFriendlyName().empty()) {
        IQBPropertySet* set = content->GetPropertySet();
        const int32_t one = 1;
        set->SetProp(QBATOM_INT32, 0, ShowAtom<"MuteOutput">(), &one, sizeof(one));
        set->Release();
        continue;
      }
      StoreInputSet(camera, i, nullptr);
      if (camera) {
        DeleteCamera(i);
      } else {
        delete microphones_[i];
        microphones_[i] = nullptr;
      }
    }
  }
  return 0;
}

// The stored sets are left in the device set, so the next control initialized with it can restore
// the same inputs.
HRESULT CQBInputCtrl::DeleteInputContents() {
  for (int32_t i = 0; i < kInputs; ++i) {
    DeleteCamera(i);
    delete microphones_[i];
    microphones_[i] = nullptr;
  }
  return 0;
}
