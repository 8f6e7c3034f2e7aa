/*
 * Plays a recorded take through the chain of the live microphone, opened from the take's base path
 * and without a recorder. Execute applies the envelope and hands over to the base class, which
 * comes back to the Prepare here when no server is open.
 */
#include "studio/show/MicrophoneTakePlayer.h"

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowServerSettings.h"

namespace {
constexpr HRESULT kNoStreamOpened = MakeHResult(0xC6700021);
}  // namespace

HRESULT CQBContentMicPlayer::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  layer_ = layer;
  slot_ = slot;
  // A second Prepare neither reopens the take nor counts.
  if (mediaServer_) {
    runState_ = kContentPrepared;
    return 0;
  }
  ++prepareCount_;
  HRESULT hr = OpenChain(TakeBasePath(), false);
  if (hr >= 0) {
    ApplyVolume();
    mediaServer_->Stop();
    hr = PauseAtInPoint();
  }
  // When OpenChain gives this code its objects are already released, yet the state still becomes
  // prepared and the caller sees success.
  if (hr == kNoStreamOpened) hr = 0;
  if (hr >= 0) runState_ = kContentPrepared;
  return hr;
}

HRESULT CQBContentMicPlayer::ApplyServerSettings(IQBAVS1_MediaServer* server) {
  QBMediaServerSetting s{};
  HRESULT hr = showserver::ReadSetting(server, &s);
  if (hr < 0) return hr;
  s.loop = mss_->Get().Loop;
  s.flag1 = 0;
  return showserver::WriteSetting(server, s);
}

HRESULT CQBContentMicPlayer::Execute(int32_t layer, int32_t slot, int32_t mode) {
  PlacingLock guard(this);
  ApplyServerEnvelope();
  return CQBContentMic::Execute(layer, slot, mode);
}

HRESULT CQBContentMicPlayer::SyncRecordedLength() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!mediaServer_) return 0;
  HRESULT hr = ApplyServerEnvelope();
  // Without a spline the server keeps its start and stop times, and the envelope's result is
  // returned.
  if (!volumeSpline_) return hr;
  QBMediaServerSetting s{};
  hr = showserver::ReadSetting(mediaServer_, &s);
  if (hr < 0) return hr;
  s.startTime = 0;
  s.stopTime = host_ ? host_->ShowTotalLength() : 0;
  return showserver::WriteSetting(mediaServer_, s);
}
