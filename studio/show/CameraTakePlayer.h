// The camera take player (ContentType 14): replays what an input's camera
// recorded, from the take set "RawCamera" (+ input number) in the show's
// media folder, keyed as it was when recorded ("CamProps", "CamCalib").
// Built over a copy of the live camera's set; owned by the show.
//
// Lifecycle: as the camera's; Execute places the picture without running
// the server (the review runs it), ExecuteAt freezes at a time.
#pragma once

#include "studio/show/CameraContent.h"

class CQBContentCamPlayer : public CQBContentCam {
 public:
  CQBContentCamPlayer(IQBShowHost* host, IQBPropertySet* set) : CQBContentCam(host, set) {}

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override;
  HRESULT Reset() override;
  HRESULT UpdateThumbnail() override { return 0; }
  HRESULT CreateRecorder(int64_t) override { return 0; }
  HRESULT SeekTo(int64_t time);
  // The volume spline to the media server (the recorded sound follows it).
  HRESULT SyncRecordedLength();
  // The keying of the take's "CamProps" and the keyer's "CamCalib".
  HRESULT LoadTakeSettings();
};
