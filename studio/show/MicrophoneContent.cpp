/*
 * Takes a sound device from its stored path to a running, recordable chain. Prepare opens the
 * server, the sources and the recorder, and Execute calls it first when no server is open. The
 * recording methods then work on that one chain and return 0 without effect when what they need is
 * absent. mediaServer_ doubles as the mark that the chain is open, while runState_ follows each
 * step.
 */
#include "studio/show/MicrophoneContent.h"

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/StreamRecorder.h"
#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowServerSettings.h"

const GUID kMicrophoneContentFileType = {0xD4F58143, 0x502B, 0x47BF, {0xAF, 0xFE, 0xDF, 0x1D, 0x7A, 0x59, 0xA3, 0x40}};

namespace {
constexpr HRESULT kNoStreamOpened = MakeHResult(0xC6700021);
}  // namespace

CQBContentMic::CQBContentMic(IQBShowHost* host, int32_t type)
    : CQBLiveInputContent(host, nullptr, u"RawAudio"),
      audioInputPin_(ShowAtom<"AudioInputPin">()),
      syncOffset_(ShowAtom<"AudioVideoSyncOffset">()) {
  contentType_ = type;
  fileType_ = kMicrophoneContentFileType;
  BindProperties();
}

CQBContentMic::CQBContentMic(IQBShowHost* host, IQBPropertySet* set)
    : CQBLiveInputContent(host, set, u"RawAudio"),
      audioInputPin_(ShowAtom<"AudioInputPin">()),
      syncOffset_(ShowAtom<"AudioVideoSyncOffset">()) {
  if (!set) return;
  // Inside a constructor this call resolves to the version in this class, even while a derived
  // take player is being built.
  BindProperties();
  ApplyVolume();
  if (contentType_.Value() == contenttype::kMicrophoneTake) LoadVolumeSpline(true);
}

CQBContentMic::~CQBContentMic() {
  ReleaseRecorder();
  ReleaseEngineObjects();
}

HRESULT CQBContentMic::BindProperties() {
  HRESULT hr = CQBLiveInputContent::BindProperties();
  IQBPropertySet* set = contentSet_.Value();
  if (!set) return hr;
  Listen(false);
  showbind::BindChecked(audioInputPin_, set, QBATOM_INT32, 4);
  showbind::BindChecked(syncOffset_, set, QBATOM_INT32, 4);
  Listen(true);
  return hr;
}

HRESULT CQBContentMic::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  HRESULT hr = CQBContent::OnPropertyChanged(set, atom, cookie);
  // An open server gets the changed pin at once; ApplyServerSettings writes the same property from
  // the stored value.
  if (set == contentSet_.Value() && atom == audioInputPin_.GetKey() && mediaServerSet_) {
    const int32_t pin = audioInputPin_.Value();
    mediaServerSet_->SetProp(QBATOM_INT32, 0, AtomFromName("audioInputPin"), &pin, sizeof(pin));
  }
  return hr;
}

HRESULT CQBContentMic::ApplyServerSettings(IQBAVS1_MediaServer* server) {
  if (!server) return E_POINTER;
  QBMediaServerSetting s{};
  // A failed read skips the settings but does not keep the pin below from being written.
  if (showserver::ReadSetting(server, &s) == 0) {
    s.loop = mss_->Get().Loop;
    s.flag1 = 0;
    s.keepRunning = mss_->Get().KeepRunning;
    showserver::WriteSetting(server, s);
  }
  IQBPropertySet* set = nullptr;
  HRESULT hr = server->GetPropertySet(&set);
  if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
  const int32_t pin = audioInputPin_.Value();
  hr = set->SetProp(QBATOM_INT32, 0, AtomFromName("audioInputPin"), &pin, sizeof(pin));
  set->Release();
  return hr;
}

HRESULT CQBContentMic::OpenChain(const std::u16string& path, bool device) {
  HRESULT hr = OpenServer();
  // Each step runs only if the one before succeeded, so hr keeps the first failure. An empty path
  // fails after three successful opens, which are then released below.
  if (hr >= 0) hr = OpenVideoSource();
  if (hr >= 0) hr = OpenAudioSource();
  if (hr >= 0) hr = path.empty() ? E_FAIL : mediaServer_->AssignAVStream(path.c_str(), device ? TRUE : FALSE);
  if (hr >= 0) {
    IQBShowEngine* engine = Engine();
    mediaServer_->SetReferenceClock(engine ? engine->ReferenceClock() : nullptr);
    return hr;
  }
  ReleaseEngineObjects();
  return hr;
}

HRESULT CQBContentMic::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ++prepareCount_;
  layer_ = layer;
  slot_ = slot;
  if (!mediaServer_) {
    // Only a device of the current enumeration binds; at most 259 characters of "Path" are used.
    const std::u16string device = CurrentDevice(path_.Value().substr(0, 259), false);
    HRESULT hr = OpenChain(device, true);
    if (hr >= 0) {
      ApplyMuteToAudioSource(muteOutput_.Value() != 0);
      ApplyVolume();
      if (!ObtainRecorder()) hr = E_FAIL;
    }
    if (hr < 0) {
      ReleaseRecorder();
      ReleaseEngineObjects();
      // A result of 0 does not prove that the server is open: this code becomes 0 after everything
      // was released. Execute therefore tests mediaServer_ as well as the result.
      return hr == kNoStreamOpened ? 0 : hr;
    }
  }
  // A higher count skips the stop, so a repeated Prepare does not interrupt a server that is
  // already running.
  if (prepareCount_ == 1) {
    mediaServer_->Stop();
    PauseAtInPoint();
  }
  runState_ = kContentPrepared;
  return 0;
}

HRESULT CQBContentMic::Execute(int32_t layer, int32_t slot, int32_t) {
  PlacingLock guard(this);
  if (!mediaServer_) {
    HRESULT hr = Prepare(layer, slot);
    if (hr < 0 || !mediaServer_) {
      layer_ = layer;
      slot_ = slot;
      return hr < 0 ? hr : E_FAIL;
    }
  }
  // A live microphone is not one of the engine's active contents: releasing
  // those (a show opened or closed) would freeze its capture for good.
  mediaServer_->Run();
  runState_ = kContentExecuting;
  layer_ = layer;
  slot_ = slot;
  return 0;
}

HRESULT CQBContentMic::ExecuteAt(int64_t time, int32_t layer, int32_t slot) {
  if (mediaServer_) mediaServer_->Seek(time);
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecutedAt;
  return 0;
}

HRESULT CQBContentMic::Pause() { return mediaServer_ ? mediaServer_->Freeze() : E_FAIL; }

HRESULT CQBContentMic::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Without a counted Prepare this does nothing. After two Prepares the first Reset freezes the
  // server and keeps the run state; the second also sets kContentReset.
  if (prepareCount_ > 0) {
    --prepareCount_;
    Pause();
    if (prepareCount_ == 0) runState_ = kContentReset;
  }
  return 0;
}

HRESULT CQBContentMic::Unload() {
  Reset();
  // Closing the recorder stops and reruns the server, so it has to happen before either of them is
  // released.
  CleanRecorder();
  ReleaseRecorder();
  ReleaseEngineObjects();
  runState_ = kContentUnloaded;
  return 0;
}

HRESULT CQBContentMic::CreateRecorder(int64_t startTime) {
  if (!mediaServer_) return 0;
  // The state becomes prepared even when no take is begun because record mode is off or there is
  // no recorder.
  runState_ = kContentPrepared;
  if (!RecordMode() || !recorder_) return 0;
  return BeginTake(startTime);
}

HRESULT CQBContentMic::StartRecording() {
  if (!recorder_) return 0;
  if (RecordMode()) ApplyMuteToAudioSource(muteOutput_.Value() != 0);
  if (mediaServer_) mss_->Get().KeepRunning ? mediaServer_->Run() : mediaServer_->Freeze();
  runState_ = kContentExecuting;
  return 0;
}

HRESULT CQBContentMic::StopRecording() {
  if (!recorder_ || !recordingOpen_) return 0;
  // The take ends while the server stands still. The server runs again even when EndTake fails,
  // and that failure is returned only after the state has been updated.
  if (mediaServer_) mediaServer_->Stop();
  const HRESULT hr = RecordMode() ? recorder_->EndTake() : 0;
  if (mediaServer_) mediaServer_->Run();
  runState_ = kContentRecordingStopped;
  recordingOpen_ = false;
  return hr;
}

HRESULT CQBContentMic::CleanRecorder() {
  if (!recorder_ || !recorderCreated_) return 0;
  if (mediaServer_) mediaServer_->Stop();
  const HRESULT hr = recorder_->Close();
  // The counter and both flags are cleared whatever Close returned, so a second call returns at
  // the test above.
  takeCounter_ = 0;
  recorderCreated_ = false;
  recordingOpen_ = false;
  if (mediaServer_) mediaServer_->Run();
  return hr;
}
