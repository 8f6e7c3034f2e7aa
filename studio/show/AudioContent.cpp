/*
 * Plays a sound file through a media server into an engine audio source. Prepare opens both and
 * counts its callers, Execute and ExecuteAt prepare on demand and start or position the sound, and
 * Reset undoes one Prepare. ApplyServerSettings turns the in and out points and the loop flag into
 * server settings.
 */
#include "studio/show/AudioContent.h"

#include "studio/engine/AudioSource.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/ShowServerSettings.h"

const GUID kAudioContentFileType = {0x3362B5A2, 0x3CCA, 0x414C, {0xB8, 0x4B, 0x9A, 0x18, 0xCF, 0x4C, 0x19, 0xC7}};

// A take set that opened no stream counts as opened.
constexpr HRESULT kNoStreamOpened = MakeHResult(0xC6700021);

CQBContentAud::CQBContentAud(IQBShowHost* host, int32_t type) : CQBMediaFileContent(host) {
  // The starting values are set before binding, because binding writes a member's own value where
  // the set has no matching entry.
  contentType_ = type;
  fileType_ = kAudioContentFileType;
  volume_ = 0.5f;
  BindProperties();
}

CQBContentAud::CQBContentAud(IQBShowHost* host, IQBPropertySet* set) : CQBMediaFileContent(host, set) {
  BindProperties();
  ApplyShowWizardPath();
  UpdateThumbnail();
  ApplyVolume();
  LoadVolumeSpline(true);
}

HRESULT CQBContentAud::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The call is counted even if opening fails, so it still needs its Reset.
  ++prepareCount_;
  layer_ = layer;
  slot_ = slot;
  HRESULT hr = 0;
  if (!mediaServer_) {
    hr = OpenServer();
    if (hr >= 0) hr = OpenAudioSource();
    const std::u16string path = GetFullPath();
    // A content without a path keeps its server and audio source open but assigns no media, and
    // this is not an error.
    if (hr >= 0 && !path.empty()) hr = AssignMedia(path);
    if (hr >= 0 && !path.empty()) RegisterForPublishing();
    if (hr < 0) {
      ReleaseAudioSource();
      ReleaseServer();
      // The engine objects are gone here even when 0 is returned, so success does not promise a
      // server.
      return hr == kNoStreamOpened ? 0 : hr;
    }
  }
  // Only the first preparation stops and rewinds, so another caller does not interrupt a sound
  // already playing.
  if (prepareCount_ == 1) {
    mediaServer_->Stop();
    PauseAtInPoint();
  }
  runState_ = kContentPrepared;
  return hr;
}

void CQBContentAud::StartSound() {
  RegisterSound();
  ApplyVolume();
}

HRESULT CQBContentAud::Execute(int32_t layer, int32_t slot, int32_t mode) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  layer_ = layer;
  slot_ = slot;
  if (!mediaServer_) {
    HRESULT hr = Prepare(layer, slot);
    if (hr < 0) return hr;
    // Prepare can succeed without a server when no stream opened, hence this second check.
    if (!mediaServer_) return E_FAIL;
  }
  StartSound();
  if (mode) mediaServer_->Run();
  runState_ = kContentExecuting;
  return 0;
}

HRESULT CQBContentAud::ExecuteAt(int64_t time, int32_t layer, int32_t slot) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  if (!mediaServer_) {
    HRESULT hr = Prepare(layer, slot);
    if (hr < 0) return hr;
    if (!mediaServer_) return E_FAIL;
  }
  StartSound();
  // The server is frozen before seeking, so the sound stands at the given time. The place and
  // state are recorded even if the seek fails.
  mediaServer_->Freeze();
  const HRESULT hr = mediaServer_->Seek(time);
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecutedAt;
  return hr;
}

HRESULT CQBContentAud::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A surplus Reset is ignored, so the count does not go below 0. From 2 the sound is only paused;
  // from 1 the engine objects go as well.
  if (prepareCount_ <= 0) return 0;
  --prepareCount_;
  Pause();
  if (prepareCount_ == 0) {
    ReleaseServer();
    ReleaseAudioSource();
    registration_ = -1;
    runState_ = kContentReset;
  }
  return 0;
}

HRESULT CQBContentAud::ApplyServerSettings(IQBAVS1_MediaServer* server) {
  QBMediaServerSetting s{};
  // The current record is read first so that the fields not set below keep their values.
  HRESULT hr = showserver::ReadSetting(server, &s);
  if (hr < 0) return hr;
  s.loop = mss_->Get().Loop;
  s.flag1 = 0;
  // An unset in point (-1) starts at the beginning; an unset out point is no stop.
  s.startTime = inPoint_.Value() > 0 ? inPoint_.Value() : 0;
  // An out point of 0 is a real stop at 0; only negative values mean no stop.
  s.stopTime = outPoint_.Value() >= 0 ? outPoint_.Value() : kNoStopTime;
  return showserver::WriteSetting(server, s);
}
