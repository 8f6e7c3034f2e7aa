// The frames of a V4L2 camera for a camera filter: its formats as camera
// formats (sizes and intervals as they were probed) and frames read from
// its stream, RGB rows turned into bottom-up BGR.
#pragma once

#include <memory>

#include "platform/capture/CameraFormat.h"
#include "platform/capture/V4l2Camera.h"

namespace capture {

// The camera formats of a probed camera, in the driver's order.
std::vector<CameraFormat> CameraFormatsOf(const V4l2CameraInfo& camera);
std::unique_ptr<CameraFrameSource> CreateV4l2FrameSource(const V4l2CameraInfo& camera);

}  // namespace capture
