/*
 * Runs a live camera or a recorded camera take: its media server, audio and video sources, keyer
 * and recorder. Prepare opens them and binds the device, Execute places the picture and runs the
 * server, and Reset pauses but keeps everything open until Unload. A take goes through
 * CreateRecorder, StartRecording and StopRecording, and CleanRecorder closes the recorder. The
 * device's own result is kept in prepareResult_, which later steps check, because a camera that is
 * missing still shows a replacement picture.
 */
#include "studio/show/CameraContent.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "studio/engine/FileStreams.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/StreamRecorder.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/ResourcePicture.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowServerSettings.h"
#include "platform/win32/WideChar.h"

const GUID kCameraContentFileType = {0x541790E2, 0xC1D2, 0x41F1, {0xB4, 0xC2, 0x72, 0xC0, 0x2B, 0x31, 0x93, 0xF1}};

namespace {

// A take set none of whose streams opened counts as opened.
constexpr HRESULT kNoStreamOpened = MakeHResult(0xC6700021);

// Clearing the caller's pointer makes a second call do nothing.
template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Reads a settings block of `set` into `block` only at its exact length.
template <typename Block>
void LoadBlock(IQBPropertySet* set, Block& block) {
  // The value is read into a local record first, so a failed read leaves the block as it was.
  typename std::remove_cvref_t<decltype(block.Get())> record{};
  if (block.Read(set, &record) != 0) return;
  block.Edit() = record;
  block.Save();
}

}  // namespace

CQBContentCam::CQBContentCam(IQBShowHost* host, int32_t type)
    : CQBLiveInputContent(host, nullptr, u"RawCamera") {
  contentType_ = type;
  fileType_ = kCameraContentFileType;
  // These defaults come before BindProperties, which writes them into the set where it has no
  // matching entry.
  preferredFramerate_ = 30;
  actualFramerate_ = 30;
  preferredSurface_ = QBAVS1_RenderSurface{320, 240, 0, 0};
  actualSurface_ = QBAVS1_RenderSurface{320, 240, 0, 0};
  pauseVideoInput_ = 1;
  BindProperties();
  UpdateThumbnail();
}

CQBContentCam::CQBContentCam(IQBShowHost* host, IQBPropertySet* set)
    : CQBLiveInputContent(host, set, u"RawCamera") {
  if (!set) return;
  BindProperties();
  UpdateThumbnail();
  // Cleared after binding, so a calibrated flag stored with the show does not outlast loading.
  calibratedFlag_ = 0;
  if (contentType_.Value() != contenttype::kCameraTake) {
    LoadKeySettings(set);
    // Must follow LoadKeySettings: the bound key switch replaces the Enabled value that the stored
    // block brought in.
    cks2_->Edit().Enabled = mstrKeyEnable_.Value() != 0;
    cks2_->Save();
  } else {
    LoadVolumeSpline(true);
  }
}

// The content's own keyer reference goes last, after the engine objects that used it.
CQBContentCam::~CQBContentCam() {
  ReleaseEngineObjects();
  ReleaseRecorder();
  Release(keyer_);
}

HRESULT CQBContentCam::BindProperties() {
  HRESULT hr = CQBLiveInputContent::BindProperties();
  IQBPropertySet* set = contentSet_.Value();
  if (!set) return hr;
  Listen(false);
  for (Property<int32_t>* m : {&preferredFramerate_, &actualFramerate_, &cameraAudioAvailable_, &videoInputPin_,
                               &pauseVideoInput_, &pauseVideoOverride_, &calibratedFlag_})
    showbind::BindChecked(*m, set, QBATOM_INT32, 4);
  // A stored surface of another type or size is dropped, and the member's current value is written
  // instead.
  showbind::BindChecked(preferredSurface_, set, QBATOM_DATA, sizeof(QBAVS1_RenderSurface));
  showbind::BindChecked(actualSurface_, set, QBATOM_DATA, sizeof(QBAVS1_RenderSurface));
  Listen(true);
  return hr;
}

void CQBContentCam::LoadKeySettings(IQBPropertySet* set) {
  if (!set) return;
  LoadBlock(set, *cks_);
  LoadBlock(set, *cks2_);
  LoadBlock(set, *ccs_);
}

// A case-sensitive search for "DV" followed by a space: "My DV Camera" and "HDV Camera" match,
// "DVCam" does not.
bool CQBContentCam::IsDVCamera() { return friendlyName_.Value().find(u"DV ") != std::u16string::npos; }

HRESULT CQBContentCam::ReleaseKeyer() {
  // The video source lets go of the keyer before the content drops its reference.
  if (videoSource_) videoSource_->SetKeyer(nullptr);
  Release(keyer_);
  return 0;
}

// An open server gets the change at once.
void CQBContentCam::SetUsingCameraAudio(int32_t flag) {
  usingCameraAudio_ = flag;
  if (mediaServer_) ApplyServerSettings(mediaServer_);
}

// Writes the server's settings record and then its input pins. The pins are written even if the
// record could not be read, and the result returned is that of the video pin.
HRESULT CQBContentCam::ApplyServerSettings(IQBAVS1_MediaServer* server) {
  if (!server) return E_POINTER;
  QBMediaServerSetting s{};
  if (showserver::ReadSetting(server, &s) == 0) {
    s.loop = 0;
    if (usingCameraAudio_.Value()) {
      s.keepRunning = mss_->Get().KeepRunning;
    } else {
      s.keepRunning = 0;
      // Without camera audio the input is muted and the server is not kept running between uses.
      SetAudioMuted(true);
    }
    s.frameRate = preferredFramerate_.Value();
    IQBShowEngine* engine = Engine();
    QBAVS1_RenderSurface size = preferredSurface_.Value();
    // Publishing comes first: even a DV camera then takes the render size and keeps the preferred
    // rate. Otherwise a DV camera gets 29 frames at 720x480, or 360x240 for the half-size preview,
    // and other cameras get their preferred surface.
    if (engine && engine->Publishing()) {
      size.width = engine->RenderWidth();
      size.height = engine->RenderHeight();
    } else if (IsDVCamera()) {
      const bool half = host_ && host_->UseHalfResDVPreview();
      s.frameRate = 29;
      size.width = half ? 360 : 720;
      size.height = half ? 240 : 480;
    }
    s.width = static_cast<int32_t>(size.width);
    s.height = static_cast<int32_t>(size.height);
    showserver::WriteSetting(server, s);
  }
  IQBPropertySet* set = nullptr;
  HRESULT hr = server->GetPropertySet(&set);
  if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
  const int32_t pin = videoInputPin_.Value(), audioPin = 2;
  hr = set->SetProp(QBATOM_INT32, 0, AtomFromName("VideoInputPin"), &pin, sizeof(pin));
  set->SetProp(QBATOM_INT32, 0, AtomFromName("audioInputPin"), &audioPin, sizeof(audioPin));
  set->Release();
  return hr;
}

// Changes three bytes of the source's 12-byte preference block and writes the rest back as read. A
// block of another length is refused with E_FAIL and left alone.
HRESULT CQBContentCam::ApplyTexturePreference(IQBAVS1_VideoSource* source) {
  if (!source) return E_FAIL;
  IQBPropertySet* set = nullptr;
  HRESULT hr = source->GetPropertySet(&set);
  if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
  const QBAtom atom = AtomFromName("texturePreference");
  uint8_t pref[12] = {};
  int32_t type = 0;
  uint32_t length = sizeof(pref);
  hr = set->GetProp(&type, 0, atom, pref, &length);
  if (hr == 0 && length == sizeof(pref)) {
    const uint8_t keyed = IsKeyingEnabled() ? 1 : 0;
    pref[8] = keyed;
    pref[9] = keyed;
    IQBShowEngine* engine = Engine();
    // Half-size images are for the preview only; publishing turns them off whatever the host
    // prefers.
    pref[10] = host_ && host_->UseHalfResImages() && !(engine && engine->Publishing()) ? 1 : 0;
    hr = set->SetProp(QBATOM_DATA, 0, atom, pref, sizeof(pref));
  } else if (hr == 0) {
    hr = E_FAIL;
  }
  set->Release();
  return hr;
}

HRESULT CQBContentCam::MakeKeyer() {
  // An existing keyer is kept, which is how a live camera's calibrated keyer serves again after
  // Unload.
  if (keyer_) return 0;
  const int32_t version = host_ ? host_->KeyerVersion() : 0;
  // A host keyer version of 0, or no host, selects the first keyer interface; other values select
  // the second.
  if (version) {
    IQBAVS2_Keyer* keyer = NewKeyer2(PickKeyer2Variant());
    if (!keyer) return E_OUTOFMEMORY;
    keyer->Initialize();
    keyer_ = keyer;
  } else {
    IQBAVS1_Keyer* keyer = NewKeyer1(PickKeyer1Variant());
    if (!keyer) return E_OUTOFMEMORY;
    keyer->Initialize();
    keyer_ = keyer;
  }
  return 0;
}

void CQBContentCam::WriteKeyBlocksToSource() {
  if (!videoSourceSet_) return;
  ccs_->SaveTo(videoSourceSet_);
  cks_->SaveTo(videoSourceSet_);
  cks2_->SaveTo(videoSourceSet_);
}

// Without media information the former value stands.
void CQBContentCam::ReadCameraAudioAvailable() {
  QBMediaInfo info{};
  if (!ReadMediaInfo(&info, sizeof(info))) return;
  Listen(false);
  cameraAudioAvailable_ = info.hasAudio ? 1 : 0;
  Listen(true);
}

void CQBContentCam::ReadBackFormat() {
  QBMediaInfo info{};
  if (!ReadMediaInfo(&info, sizeof(info))) return;
  // The width and height are the first two 32-bit values of the format bytes; memcpy reads them
  // without relying on alignment. If either is 0, neither size nor rate is changed.
  uint32_t width = 0, height = 0;
  std::memcpy(&width, info.videoFormat, 4);
  std::memcpy(&height, info.videoFormat + 4, 4);
  if (!width || !height) return;
  Listen(false);
  QBAVS1_RenderSurface size = preferredSurface_.Value();
  size.width = width;
  size.height = height;
  preferredSurface_ = size;
  actualSurface_ = size;
  // A frame duration of 0 keeps the preferred rate.
  if (info.frameDuration > 0) {
    // Frame durations count 100-nanosecond units, and the division drops the fraction: 333333
    // gives 30, 400000 gives 25 and 333667 gives 29.
    const int32_t rate = 10000000 / info.frameDuration;
    preferredFramerate_ = rate;
    actualFramerate_ = rate;
  }
  Listen(true);
}

// Opens the server, then the audio source, then the video source; a failure releases them all.
HRESULT CQBContentCam::OpenSources(bool mute) {
  HRESULT hr = OpenServer();
  if (hr >= 0) hr = OpenAudioSource();
  if (hr >= 0) {
    ApplyMuteToAudioSource(mute);
    ApplyVolume();
  }
  if (hr >= 0 && !videoSource_) hr = OpenVideoSource();
  if (hr < 0) {
    ReleaseEngineObjects();
    return hr;
  }
  // The keyer is optional here: if none can be made, the camera still opens without keying.
  if (MakeKeyer() >= 0 && keyer_) videoSource_->SetKeyer(keyer_);
  return 0;
}

HRESULT CQBContentCam::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ++prepareCount_;
  layer_ = layer;
  slot_ = slot;
  HRESULT hr = 0;
  if (!mediaServer_) {
    hr = OpenSources(muteOutput_.Value() != 0);
    if (hr < 0) return hr;
    // Only a device of the current enumeration binds.
    const std::u16string device = CurrentDevice(path_.Value(), true);
    // The device's result is kept apart from hr, so a missing or refused camera does not stop the
    // setup. It is returned at the end and checked again by Execute and CreateRecorder.
    prepareResult_ = device.empty() ? E_FAIL : mediaServer_->AssignAVStream(device.c_str(), FALSE);
    if (prepareResult_ == 0) {
      IQBShowEngine* engine = Engine();
      mediaServer_->SetReferenceClock(engine ? engine->ReferenceClock() : nullptr);
      ReadBackFormat();
    } else {
      // A camera that did not open shows this picture instead; only when that fails too does
      // Prepare give up here.
      IStream* picture = OpenResourcePicture(u"Images/NoCamera");
      hr = picture ? videoSource_->AssignImage(picture, 0x10) : E_FAIL;
      if (picture) picture->Release();
      if (hr < 0) return hr;
    }
    // A recorder is required only when the device was bound.
    if (prepareResult_ >= 0 && !ObtainRecorder()) {
      ReleaseRecorder();
      return E_FAIL;
    }
    hr = MakeVideoObject();
    if (hr >= 0) hr = videoObject_->SetVideoSource(videoSource_);
    if (hr < 0) return hr;
  }
  // From here on the steps run on each Prepare, so a repeated call on an open camera also brings
  // the audio flag and the key blocks up to date.
  ResetObject(nullptr, false);
  ReadCameraAudioAvailable();
  WriteKeyBlocksToSource();
  // The input waits paused until Execute, except when recording, when the override is set or when
  // the device did not open fully.
  if (!RecordMode() && pauseVideoOverride_.Value() == 0 && prepareResult_ == 0) mediaServer_->Pause();
  runState_ = kContentPrepared;
  return prepareResult_ == kNoStreamOpened ? 0 : prepareResult_;
}

HRESULT CQBContentCam::Start(int32_t layer, int32_t slot, int32_t mode) {
  HRESULT hr = Prepare(layer, slot);
  if (hr < 0) return hr;
  // The camera is prepared before its background starts, so a camera that fails leaves the
  // background alone.
  ResetObject(nullptr, true);
  // A keyed camera runs over its input's background.
  if (IsKeyingEnabled() && host_) {
    CQBContent* background = host_->ShowInput(GetInputIndex());
    // The comparison with this content prevents endless recursion when the input's content is this
    // camera. A background that fails to start does not stop the camera.
    if (background && background != this && background->Start(layer, 0, 1) >= 0)
      background->ResetObject(nullptr, true);
  }
  // Taken only now, so this content's placing lock is not held by Start while the background
  // starts.
  PlacingLock guard(this);
  hr = Execute(layer, slot, mode);
  MarkFrameSource(layer, slot);
  return hr;
}

HRESULT CQBContentCam::Execute(int32_t layer, int32_t slot, int32_t mode) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  if (videoSource_ && mediaServer_) {
    // The texture preference and wipe source are set before the picture goes onto the grid, so it
    // is placed with the current keying.
    ApplyTexturePreference(videoSource_);
    ApplyWipeSource();
    AssignToGrid(layer, slot);
  }
  // The server runs only if a device stream really opened; the replacement picture has nothing to
  // run.
  if (mediaServer_ && prepareResult_ >= 0 && prepareResult_ != kNoStreamOpened && mode) {
    if (RecordMode()) {
      // The resumed_ flag keeps a repeated Execute from resuming the video streams twice.
      if (recorder_ && !resumed_) {
        recorder_->ResumeStreams(kRecorderVideoStreams);
        resumed_ = true;
      }
      // With KeepRunning, StartRecording has the task of running the server, so it is not run
      // here.
      if (!mss_->Get().KeepRunning) mediaServer_->Run();
    } else {
      mediaServer_->Run();
    }
  }
  if (videoSource_ && videoObject_) runState_ = kContentExecuting;
  layer_ = layer;
  slot_ = slot;
  return 0;
}

// The time is ignored: a live input has no position to seek to, so the server just runs.
HRESULT CQBContentCam::ExecuteAt(int64_t, int32_t layer, int32_t slot) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  if (mediaServer_) {
    AssignToGrid(layer, slot);
    mediaServer_->Run();
  }
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecutedAt;
  return 0;
}

HRESULT CQBContentCam::Pause() {
  if (pauseVideoOverride_.Value() || !mediaServer_) return E_FAIL;
  // A non-zero pauseVideoInput_ freezes the server, and 0 stops it. With the override set, Pause
  // does nothing and reports E_FAIL.
  return pauseVideoInput_.Value() ? mediaServer_->Freeze() : mediaServer_->Stop();
}

// Lowers the count but releases no engine objects, even at 0, so the camera can start again
// without opening the device. Unload releases them.
HRESULT CQBContentCam::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (prepareCount_ <= 0) return 0;
  --prepareCount_;
  if (mediaServer_) {
    if (RecordMode() && recorder_) {
      // The recorder's video streams pause before the server does, and clearing resumed_ lets the
      // next Execute resume them.
      recorder_->PauseStreams(kRecorderVideoStreams);
      resumed_ = false;
    }
    if (!mss_->Get().KeepRunning) Pause();
  }
  runState_ = kContentReset;
  ResetObject(nullptr, false);
  ReleaseLentSources();
  // Marks the camera as having no layer; the slot keeps its last value.
  layer_ = -1;
  return 0;
}

// The order matters: the recorder is closed before it is released, and the keyer is detached while
// the video source still exists. Reset lowers the count by one only, but the engine objects go
// whatever is left of it.
HRESULT CQBContentCam::Unload() {
  Reset();
  CleanRecorder();
  ReleaseRecorder();
  if (videoObject_) videoObject_->SetVideoSource(nullptr);
  const int32_t type = contentType_.Value();
  // A live camera keeps its calibrated keyer across unloads.
  if (type != contenttype::kCamera && type != contenttype::kInputClone) ReleaseKeyer();
  ReleaseEngineObjects();
  runState_ = kContentUnloaded;
  return 0;
}

// Begins a take with its streams paused. Without a bound device, record mode or a recorder it
// returns 0 and does nothing, so success does not prove that a take was opened.
HRESULT CQBContentCam::CreateRecorder(int64_t startTime) {
  if (!mediaServer_ || prepareResult_ < 0) return 0;
  if (!RecordMode() || !recorder_) return 0;
  // A server that was kept running is stopped before the take begins; StartRecording runs it
  // again.
  if (mss_->Get().KeepRunning) mediaServer_->Stop();
  HRESULT hr = BeginTake(startTime);
  if (hr < 0) return hr;
  // Video is resumed later by Execute or ResumeRecording. StartRecording resumes the audio when
  // the server is kept running.
  recorder_->PauseStreams(kRecorderVideoStreams);
  recorder_->PauseStreams(kRecorderAudioStreams);
  resumed_ = false;
  return 0;
}

HRESULT CQBContentCam::StartRecording() {
  if (!recorder_) return 0;
  if (RecordMode()) ApplyMuteToAudioSource(muteOutput_.Value() != 0);
  // With KeepRunning, sound and server start now while video waits for its own resume. Otherwise
  // the server is left to Execute or ResumeRecording.
  if (mss_->Get().KeepRunning) {
    recorder_->ResumeStreams(kRecorderAudioStreams);
    if (mediaServer_) mediaServer_->Run();
  }
  runState_ = kContentExecuting;
  return 0;
}

HRESULT CQBContentCam::ResumeRecording() {
  // Needs an open take and does nothing if the video streams are already resumed, for instance by
  // Execute.
  if (!recorder_ || !recordingOpen_ || resumed_) return 0;
  recorder_->ResumeStreams(kRecorderVideoStreams);
  resumed_ = true;
  return !mss_->Get().KeepRunning && mediaServer_ ? mediaServer_->Run() : 0;
}

HRESULT CQBContentCam::StopRecording() {
  if (!recorder_ || !recordingOpen_) return 0;
  // Ends the take but leaves the recorder open for the next one. Outside record mode only the
  // flags are cleared.
  const HRESULT hr = RecordMode() ? recorder_->EndTake() : 0;
  recordingOpen_ = false;
  resumed_ = false;
  return hr;
}

// Closes the recorder and sets the take counter back to 0. The recorder object itself stays until
// ReleaseRecorder.
HRESULT CQBContentCam::CleanRecorder() {
  if (!recorder_ || !recorderCreated_) return 0;
  const HRESULT hr = recorder_->Close();
  takeCounter_ = 0;
  recorderCreated_ = false;
  recordingOpen_ = false;
  resumed_ = false;
  return hr;
}

// Saves the key map, when keying is on, and then the content's properties, each through a memory
// stream into its own file. A key map that cannot be saved does not stop the properties, and only
// their result is returned.
HRESULT CQBContentCam::SaveCalibration() {
  if (!videoSource_) return E_FAIL;
  if (IsKeyingEnabled() && keyer_) {
    IStream* stream = nullptr;
    if (CreateMemoryStream(&stream) >= 0 && stream) {
      IQBAVS1_Keyer* first = nullptr;
      IQBAVS2_Keyer* second = nullptr;
      HRESULT hr = E_FAIL;
      // The second keyer interface is asked for first and the first one is the fallback. Each
      // query that succeeds adds a reference, which is released after saving.
      if (keyer_->QueryInterface(IID_IQBAVS2_Keyer, reinterpret_cast<void**>(&second)) >= 0 && second) {
        hr = second->SaveKeyMap(stream);
        second->Release();
      } else if (keyer_->QueryInterface(IID_IQBAVS1_Keyer, reinterpret_cast<void**>(&first)) >= 0 && first) {
        hr = first->Save(stream);
        first->Release();
      }
      // The file is written only when the keyer saved its data, so a failure does not replace an
      // earlier key map.
      if (hr >= 0) SaveStreamToFile(stream, Utf16ToUtf8(MediaFile(u"CamCalib", u".stg")).c_str());
      stream->Release();
    }
  }
  IStream* stream = nullptr;
  HRESULT hr = CreateMemoryStream(&stream);
  if (hr < 0 || !stream) return hr < 0 ? hr : E_FAIL;
  IQBPropertySet* set = contentSet_.Value();
  hr = set ? set->SaveBinary(stream) : E_FAIL;
  if (hr >= 0) hr = SaveStreamToFile(stream, Utf16ToUtf8(MediaFile(u"CamProps", u".smp")).c_str());
  stream->Release();
  return hr;
}
