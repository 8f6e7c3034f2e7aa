/*
 * Plays back a recorded camera take, with black in place of streams that cannot be opened. The
 * first Prepare opens the sources, assigns the take to the media server and builds the video
 * object; the server's answer stays in prepareResult_ and decides whether it is paused later.
 * Execute then places the picture, and ExecuteAt holds it at a given time. Reset gives back one
 * Prepare but leaves the media server open, so a later Prepare goes straight to the settings.
 */
#include "studio/show/CameraTakePlayer.h"

#include "platform/win32/WideChar.h"
#include "studio/engine/FileStreams.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/show/ResourcePicture.h"
#include "studio/show/ShowEngine.h"

namespace {

constexpr HRESULT kNoStreamOpened = MakeHResult(0xC6700021);

IStream* OpenFile(const std::u16string& path) {
  IStream* stream = nullptr;
  if (OpenFileAsStream(Utf16ToUtf8(path).c_str(), &stream) < 0) return nullptr;
  return stream;
}

}  // namespace

HRESULT CQBContentCamPlayer::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ++prepareCount_;
  layer_ = layer;
  slot_ = slot;
  HRESULT hr = 0;
  if (!mediaServer_) {
    hr = OpenSources(false);
    if (hr < 0) return hr;
    const std::u16string base = TakeBasePath();
    // A failure here does not end Prepare: the black picture stands in, and only a failure of that
    // picture returns early.
    prepareResult_ = mediaServer_->AssignAVStream(base.c_str(), FALSE);
    if (prepareResult_ < 0) {
      // Missing stream files show black instead.
      IStream* picture = OpenResourcePicture(u"Images/Black");
      hr = picture ? videoSource_->AssignImage(picture, 0x10) : E_FAIL;
      if (picture) picture->Release();
      if (hr < 0) return hr;
    } else {
      IQBShowEngine* engine = Engine();
      mediaServer_->SetReferenceClock(engine ? engine->ReferenceClock() : nullptr);
    }
    hr = MakeVideoObject();
    if (hr >= 0) hr = videoObject_->SetVideoSource(videoSource_);
    if (hr < 0) return hr;
  }
  // Runs again on the first Prepare after the count fell to zero, so the take's keying is read
  // afresh even when the sources stayed open.
  if (prepareCount_ == 1) {
    ResetObject(nullptr, false);
    ReadCameraAudioAvailable();
    WriteKeyBlocksToSource();
    LoadTakeSettings();
    if (!RecordMode() && prepareResult_ >= 0) mediaServer_->Pause();
  }
  // Comes after the pause check on purpose: with no stream opened the server must not be paused,
  // yet PrepareResult reports success.
  if (prepareResult_ == kNoStreamOpened) prepareResult_ = 0;
  runState_ = kContentPrepared;
  return 0;
}

HRESULT CQBContentCamPlayer::Execute(int32_t layer, int32_t slot, int32_t) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  if (videoSource_ && mediaServer_) {
    ApplyServerEnvelope();
    ApplyTexturePreference(videoSource_);
    ApplyWipeSource();
    AssignToGrid(layer, slot);
  }
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecuting;
  return 0;
}

HRESULT CQBContentCamPlayer::ExecuteAt(int64_t time, int32_t layer, int32_t slot) {
  constexpr uint32_t kSettleMs = 500;
  PlacingLock guard(this);
  if (layer != -1 && slot != -1) AssignToGrid(layer, slot);
  if (mediaServer_) {
    // The server is frozen before the seek, and GetState then gives it up to 500 ms to settle. The
    // state itself is not used.
    mediaServer_->Freeze();
    int32_t state = 0;
    if (mediaServer_->Seek(time) >= 0) mediaServer_->GetState(kSettleMs, &state);
  }
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecutedAt;
  return 0;
}

HRESULT CQBContentCamPlayer::SeekTo(int64_t time) {
  if (mediaServer_) mediaServer_->Seek(time);
  runState_ = kContentExecutedAt;
  return 0;
}

HRESULT CQBContentCamPlayer::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (prepareCount_ > 0) {
    --prepareCount_;
    if (prepareCount_ == 0) runState_ = kContentReset;
    ResetObject(nullptr, false);
    ReleaseLentSources();
    layer_ = -1;
  }
  return 0;
}

// Keying and calibration load independently: a missing "CamProps" keeps the current keying. The
// result speaks for the calibration alone, so E_FAIL can come back although the keying was loaded.
HRESULT CQBContentCamPlayer::LoadTakeSettings() {
  if (!videoSource_) return E_FAIL;
  if (IStream* stream = OpenFile(MediaFile(u"CamProps", u".smp"))) {
    IQBPropertySet* props = nullptr;
    if (CreatePropertySet(&props) >= 0 && props) {
      if (props->LoadBinary(stream, 0) >= 0) LoadKeySettings(props);
      props->Release();
    }
    stream->Release();
  }
  IStream* calibration = OpenFile(MediaFile(u"CamCalib", u".stg"));
  if (!calibration) return E_FAIL;
  HRESULT hr = E_FAIL;
  if (keyer_) {
    WriteKeyBlocksToSource();
    IQBAVS1_Keyer* first = nullptr;
    IQBAVS2_Keyer* second = nullptr;
    // The second interface is asked first; a keyer that offers both gets only LoadKeyMap.
    if (keyer_->QueryInterface(IID_IQBAVS2_Keyer, reinterpret_cast<void**>(&second)) >= 0 && second) {
      hr = second->LoadKeyMap(calibration);
      second->Release();
    } else if (keyer_->QueryInterface(IID_IQBAVS1_Keyer, reinterpret_cast<void**>(&first)) >= 0 && first) {
      hr = first->Load(calibration);
      first->Release();
    }
  }
  calibration->Release();
  return hr;
}

HRESULT CQBContentCamPlayer::SyncRecordedLength() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ApplyServerEnvelope();
}
