/*
 * Centres a window by taking the allowed area in screen coordinates, centring over the usable
 * reference or else that area, clamping each axis with KeepInside, and moving the window without
 * resizing it.
 */
#include "studio/app/CenterWindow.h"

namespace {

// Moves [start, start + size) inside [low, high), the start edge winning.
LONG KeepInside(LONG start, LONG size, LONG low, LONG high) {
  // The far edge is corrected first so that the near edge wins: in 0 to 1920, size 400 at 1800
  // moves to 1520, while size 2000 ends at 0, not -80.
  if (start + size > high) start = high - size;
  if (start < low) start = low;
  return start;
}

}  // namespace

BOOL CenterWindow(HWND window, HWND reference) {
  if (!window) return FALSE;
  const bool child = (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_CHILD) != 0;
  HWND parent = child ? GetParent(window) : nullptr;
  if (!reference) reference = child ? parent : GetWindow(window, GW_OWNER);
  if (reference && (!IsWindowVisible(reference) || IsIconic(reference))) reference = nullptr;

  RECT area{};  // in screen coordinates
  if (child) {
    if (!parent || !GetClientRect(parent, &area)) return FALSE;
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&area), 2);
  } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    return FALSE;
  }
  RECT over = area;
  if (reference) GetWindowRect(reference, &over);

  RECT rect{};
  if (!GetWindowRect(window, &rect)) return FALSE;
  const LONG width = rect.right - rect.left;
  const LONG height = rect.bottom - rect.top;
  POINT pos{KeepInside((over.left + over.right) / 2 - width / 2, width, area.left, area.right),
            KeepInside((over.top + over.bottom) / 2 - height / 2, height, area.top, area.bottom)};
  // SetWindowPos expects a child's position in its parent's client coordinates.
  if (child) ScreenToClient(parent, &pos);
  return SetWindowPos(window, nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
