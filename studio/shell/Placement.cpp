/*
 * Fits the main window's stored rectangle to the screen. The settings overload of ComputePlacement
 * reads the values, lets the other overload correct them in place, and writes them back. It also
 * keeps the minimum size in two atomics, from which FrameTrackingLimits later answers while the
 * user resizes the window.
 */
#include "studio/shell/Placement.h"

#include <atomic>

#include "studio/shell/SettingsAccess.h"

namespace shell {
namespace {

std::atomic<int32_t> gMinWidth{0};
std::atomic<int32_t> gMinHeight{0};

}  // namespace

SIZE MinimumFrameSize(int32_t dpi) {
  switch (dpi) {
    case 72: return {800, 600};
    case 120: return {1280, 960};
    case 144: return {1600, 1200};
    default: return {1024, 768};
  }
}

HRESULT ComputePlacement(const plvui::ScreenMetrics& screen, StoredPlacement* stored, RECT* out) {
  if (!stored || !out) return E_POINTER;
  const SIZE minimum = MinimumFrameSize(screen.dpi);
  // Fails before the stored values are touched, so the settings overload writes nothing back.
  if (screen.width < minimum.cx || screen.height < minimum.cy) return E_FAIL;
  StoredPlacement& p = *stored;
  // Sizes are settled before positions, because centring below uses the corrected width and
  // height.
  if (p.width < minimum.cx) {
    p.width = minimum.cx;
  } else if (p.width > screen.width) {
    p.width = screen.width;
    p.left = 0;
  }
  if (p.height < minimum.cy) {
    p.height = minimum.cy;
  } else if (p.height > screen.height) {
    p.height = screen.height;
    p.top = 0;
  }
  // Both at -1 means no stored position, so the window is centred: 1024 by 768 on a 1920 by 1080
  // screen lands at 448, 156. A single -1 is treated as off the screen and becomes 0.
  if (p.left == -1 && p.top == -1) {
    p.left = (screen.width - p.width) / 2;
    p.top = (screen.height - p.height) / 2;
  } else {
    if (p.left < 0) p.left = 0;
    else if (p.left > screen.width) p.left = (screen.width - p.width) / 2;
    if (p.top < 0) p.top = 0;
    else if (p.top > screen.height) p.top = (screen.height - p.height) / 2;
  }
  *out = {p.left, p.top, p.left + p.width, p.top + p.height};
  return S_OK;
}

HRESULT ComputePlacement(IQBPropertySet* application, RECT* out, uint32_t* style) {
  const plvui::ScreenMetrics screen = plvui::GetScreenMetrics();
  const SIZE minimum = MinimumFrameSize(screen.dpi);
  StoredPlacement p;
  p.style = static_cast<uint32_t>(ReadInt(application, "AppScreenStyle").value_or(0));
  p.top = ReadInt(application, "AppScreenPosTop").value_or(-1);
  p.left = ReadInt(application, "AppScreenPosLeft").value_or(-1);
  p.width = ReadInt(application, "AppScreenWidth").value_or(minimum.cx);
  p.height = ReadInt(application, "AppScreenHeight").value_or(minimum.cy);
  const HRESULT hr = ComputePlacement(screen, &p, out);
  if (FAILED(hr)) return hr;
  if (style) *style = p.style;
  gMinWidth = minimum.cx;
  gMinHeight = minimum.cy;
  WriteInt(application, "AppScreenPosLeft", p.left);
  WriteInt(application, "AppScreenPosTop", p.top);
  WriteInt(application, "AppScreenWidth", p.width);
  WriteInt(application, "AppScreenHeight", p.height);
  return S_OK;
}

void FrameTrackingLimits(MINMAXINFO* info) {
  if (!info) return;
  SIZE minimum{gMinWidth.load(), gMinHeight.load()};
  // The minimum is still 0 until a placement has succeeded, so it is looked up from the current
  // dpi instead.
  if (minimum.cx <= 0) minimum = MinimumFrameSize(plvui::GetScreenMetrics().dpi);
  info->ptMinTrackSize = {minimum.cx, minimum.cy};
  info->ptMaxTrackSize = {kMaxTrackWidth, kMaxTrackHeight};
}

}  // namespace shell
