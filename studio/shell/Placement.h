// The main frame's placement: the minimum size for the screen's DPI, the
// stored position and size (Application group AppScreen*), corrected to fit
// the screen and written back, and the tracking limits.
#pragma once

#include <cstdint>

#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace shell {

constexpr int32_t kMaxTrackWidth = 2048;
constexpr int32_t kMaxTrackHeight = 1536;

// 800 x 600 at 72 DPI, 1280 x 960 at 120, 1600 x 1200 at 144, else 1024 x 768.
SIZE MinimumFrameSize(int32_t dpi);

// The stored values; absent ones take their defaults (-1 for the position,
// the DPI minimum for the size, style 0).
struct StoredPlacement {
  uint32_t style = 0;
  int32_t left = -1;
  int32_t top = -1;
  int32_t width = 0;
  int32_t height = 0;
};

// S_OK with the rectangle and the corrected values in *stored, or E_FAIL
// when the screen is smaller than the minimum in either direction.
HRESULT ComputePlacement(const plvui::ScreenMetrics& screen, StoredPlacement* stored, RECT* out);

// The same on the Application group: reads the five keys (a value of
// another type is absent), writes the corrected position and size back,
// and remembers the minimum for FrameTrackingLimits.
HRESULT ComputePlacement(IQBPropertySet* application, RECT* out, uint32_t* style);

// The minimum of the last placement (the DPI minimum of the real screen
// before any) and the maximum tracking size.
void FrameTrackingLimits(MINMAXINFO* info);

}  // namespace shell
