// The frames of a virtual camera: a clip file decoded, looped, scaled to the
// started size and converted to its subtype (MJPG frames encoded afresh);
// without a clip, colour bars under a black bar that moves each frame.
// The filter paces them on the clock seam.
#pragma once

#include <memory>
#include <string>

#include "platform/capture/CameraFormat.h"

namespace capture {

// `formats` in offer order. Null when there is no format.
std::unique_ptr<CameraFrameSource> CreateClipFrameSource(const std::string& clip, std::vector<CameraFormat> formats);

// The formats of a `camera` line: formats=FOURCC:WxH,... and rate=FPS
// (default YUY2:320x240 at 30). False (with a reason) for a bad list.
bool ParseCameraFormats(const std::string& formats, const std::string& rate, std::vector<CameraFormat>* out,
                        std::string* reason);

}  // namespace capture
