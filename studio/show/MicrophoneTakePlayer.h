// The microphone take player (ContentType 15): plays the sound an input's
// microphone recorded, from the take set "RawAudio" (+ input number) in the
// show's media folder, from 0 to the show's total length. Built over a copy
// of the live microphone's set; owned by the show.
//
// Lifecycle: the first Prepare opens the take; later ones change nothing.
#pragma once

#include "studio/show/MicrophoneContent.h"

class CQBContentMicPlayer : public CQBContentMic {
 public:
  CQBContentMicPlayer(IQBShowHost* host, IQBPropertySet* set) : CQBContentMic(host, set) {}

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  // The volume spline to the media server, then the microphone's Execute.
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ApplyServerSettings(IQBAVS1_MediaServer* server) override;
  HRESULT CreateRecorder(int64_t) override { return 0; }
  // The volume spline to the media server; with one, StartTime 0 and
  // StopTime the show's total length.
  HRESULT SyncRecordedLength();
};
