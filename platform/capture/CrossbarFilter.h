// A virtual crossbar: physical inputs (video: tuner, composite, S-video,
// RGB, component; sound: tuner, line, mic, AES, S/PDIF) routed to a video
// decoder output and, with sound inputs, an audio decoder output, which
// feed the analog inputs of the capture filter it stands in front of. It
// carries no data; routing only changes what IAMCrossbar reports.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"

namespace capture {

// {0482DDE1-7817-11CF-8A03-00AA006ECB65}, {0482DEE1-7817-11CF-8A03-00AA006ECB65}
inline constexpr GUID MEDIATYPE_AnalogVideo = {0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
inline constexpr GUID MEDIATYPE_AnalogAudio = {0x0482DEE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};

// The physical types of video=... and audio=... lists; false (with a reason)
// for an unknown name or more than 16 of a kind.
bool ParseCrossbarInputs(const std::string& video, const std::string& audio, std::vector<LONG>* physical,
                         std::string* reason);
// A new crossbar over the inputs (video ones first) with one reference.
HRESULT CreateCrossbarFilter(const std::vector<LONG>& physical, IBaseFilter** filter);

}  // namespace capture
