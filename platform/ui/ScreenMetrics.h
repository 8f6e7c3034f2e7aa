// The screen the shell places its frame on: size (SM_CXSCREEN x
// SM_CYSCREEN) and horizontal logical DPI (LOGPIXELSX of a screen device
// context). Tests and tools replace them with SetScreenMetricsForTesting
// (platform/gdi), which both calls below then report.
#pragma once

#include <cstdint>

namespace plvui {

struct ScreenMetrics {
  int32_t width = 0;
  int32_t height = 0;
  int32_t dpi = 96;
};

ScreenMetrics GetScreenMetrics();
// Parses "WxH" or "WxH@DPI" (DPI 96 when left out); false for anything else
// (sizes 1-32767, DPI 1-1000).
bool ParseScreenMetrics(const char* text, ScreenMetrics* out);

}  // namespace plvui
