// A virtual DV camcorder or deck: plays a raw .dv clip, looped and paced on
// the clock seam, from an interleaved "DV A/V Out" pin (DVINFO) and a
// "DV Video Out" pin ("dvsd", or another listed format decoded from the
// clip), both of the capture category; takes interleaved DV frames on its
// "DV A/V In" pin and, while its transport is in record mode, writes them
// to its tape file. Offers IAMExtDevice (device type, company id),
// IAMExtTransport (mode; refuse=MODE:N makes the first N requests of MODE,
// one of play, stop, record, record-freeze, fail), IAMTimecodeReader and
// IAMDroppedFrames. The
// output pins' streaming threads are "dv device audio-video" and "dv device
// video".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/CameraFormat.h"
#include "platform/capture/VirtualDevices.h"
#include "platform/dshow/DShowInterfaces.h"

namespace capture {

struct DvDeviceSettings {
  std::string clip;                       // raw DV frames
  std::vector<CameraFormat> extraFormats;  // offered after "dvsd"
  bool vcr = false;                        // type=vcr; a camcorder otherwise
  bool hasCompanyId = false;
  uint8_t companyId[3] = {0, 0, 0};
  std::string tape;                        // where recorded frames go; empty: none
  std::string description;
  std::string modesLog;  // modes=FILE: each put_Mode's mode number appended as a line
  LONG refuseMode = 0;   // refuse=MODE:N: the first N put_Mode calls of MODE fail
  int32_t refuseCount = 0;
};

// The settings of a `dv` line; false (with a reason) for a bad one.
bool DvDeviceSettingsOf(const VirtualDevice& device, DvDeviceSettings* settings, std::string* reason);
// A new filter with one reference; VFW_E_INVALID_FILE_FORMAT when the clip
// is no raw DV file.
HRESULT CreateDvDeviceFilter(const std::u16string& name, const DvDeviceSettings& settings, IBaseFilter** filter);

}  // namespace capture
