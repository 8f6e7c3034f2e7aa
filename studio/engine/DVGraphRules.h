// The decisions of the DV device graph that depend only on what a device
// offers: the capture format it is given, its device type, the name shown
// for a camcorder, the crossbar input names, the progress of a transmission
// and the result of waiting for one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/DShowTypes.h"

namespace dvgraph {

// Result codes of the tape facility.
inline constexpr HRESULT kAbortedByUser = static_cast<HRESULT>(0xC6660001);
inline constexpr HRESULT kGraphError = static_cast<HRESULT>(0xC6660002);

// One media type a capture pin offers.
struct OfferedFormat {
  GUID formatType;
  GUID subtype;
  int32_t width;
  int32_t height;
};

// The index of the format to set: "dvsd" up to 720 x 480, else YUY2, UYVY,
// YVYU, ARGB32, RGB32 up to 320 x 240 (heights as magnitudes); a later fit
// wins only when larger in both dimensions. -1 when none fits: the pin
// keeps its format.
int ChooseCaptureFormat(const std::vector<OfferedFormat>& offered);
// Among the preview pin's formats the one of the chosen subtype and size;
// -1 when none.
int MatchPreviewFormat(const std::vector<OfferedFormat>& preview, const OfferedFormat& chosen);

// The device-type capability: 4104 gives 1, 4996 gives 0, else 2.
int32_t DeviceTypeOfCapability(int32_t capability);

// The vendor of an IEEE-1394 company id, or null. The capture device
// manager also knows Panasonic's 00 80 45, the DV graph does not.
const char16_t* CamcorderVendor(const uint8_t companyId[3], bool withPanasonic008045);
// "Vendor Camcorder" for a company id of the DV graph's table, else empty.
std::u16string CamcorderName(const uint8_t companyId[3]);

// Kind of a crossbar input by physical type with its name: video 1 "Tuner"
// ... 5 "YRYBY", audio 1 "Tuner" ... 5 "SPDIF"; 0 "Unknown" otherwise
// (not listed).
int32_t CrossbarInputKind(int32_t physicalType, std::u16string* name);

// "Progress%i" of a transmission of `durationSeconds` (whole seconds):
// position / duration x 100; a duration under 1 s gives 0 until the graph
// has finished, then 100.
int32_t ProgressPercent(int64_t positionSeconds, int64_t durationSeconds, bool finished);

// The result of waiting for the graph: completion event code (EC_COMPLETE,
// EC_USERABORT, EC_ERRORABORT) or, when the wait failed, `waitFailed` with
// the aborted flag.
HRESULT CompletionResult(bool waitFailed, LONG eventCode, bool aborted);

}  // namespace dvgraph
