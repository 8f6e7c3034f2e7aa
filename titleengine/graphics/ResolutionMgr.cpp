#include "titleengine/graphics/ResolutionMgr.h"

#include <cmath>

namespace {
struct Row {
  int index;
  int32_t width, height;
  float aspect;
};
constexpr Row kRows[] = {{CGResolutionMgr::NTSC_CCIR, 720, 486, 1.333333f},
                         {CGResolutionMgr::PAL_CCIR, 720, 576, 1.333333f}};

float PixelAspectOf(int32_t w, int32_t h, float aspect) {
  return w > 0 && h > 0 ? aspect * static_cast<float>(h) / static_cast<float>(w) : 1.0f;
}
}  // namespace

void CGResolutionMgr::GetModeSize(int index, int32_t* w, int32_t* h, float* a, float* pa) const {
  int32_t rw = customWidth, rh = customHeight;
  float ra = customAspect;
  bool found = false;
  for (const Row& r : kRows) {
    if (r.index != index) continue;
    rw = r.width;
    rh = r.height;
    ra = r.aspect;
    found = true;
  }
  if (!found && index == HARDWARE_FORMAT && hardwareWidth > 0 && hardwareHeight > 0) {
    rw = hardwareWidth;
    rh = hardwareHeight;
    ra = 1.0f;
  }
  if (w) *w = rw;
  if (h) *h = rh;
  if (a) *a = ra;
  if (pa) *pa = PixelAspectOf(rw, rh, ra);
}

void CGResolutionMgr::SetSize(int32_t w, int32_t h, float a, float pa) {
  width = w;
  height = h;
  aspect = a;
  pixelAspect = pa > 0 ? pa : 1.0f;
  format = CUSTOM_FORMAT;
  for (const Row& r : kRows)
    if (r.width == w && r.height == h && std::fabs(r.aspect - a) < 0.0001f) format = r.index;
  if (format == CUSTOM_FORMAT) {
    customWidth = w;
    customHeight = h;
    customAspect = a;
  }
}

CGResolutionMgr& Engine_Resolution() {
  static CGResolutionMgr manager;
  return manager;
}
