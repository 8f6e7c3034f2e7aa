// The camera's calibration picture and its device check.
#include "platform/win32/Clock.h"
#include "studio/show/CameraContent.h"

HRESULT CQBContentCam::Calibrate() {
  const int32_t type = ContentType();
  if (type != contenttype::kCamera && type != contenttype::kCameraTake) return E_FAIL;
  // The video source captures the key map itself while CaptureCount is set.
  cks2_->Edit().CaptureCount = 3;
  cks2_->Save();
  Sleep(99);
  cks2_->Edit().CaptureCount = 0;
  cks2_->Save();
  calibratedFlag_ = 1;
  return 0;
}

bool CQBContentCam::DevicePresent() { return !CurrentDevice(GetFileName(), true).empty(); }
