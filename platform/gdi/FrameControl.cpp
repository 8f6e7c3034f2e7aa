/*
 * Draws classic push-button frames, working on a copy of the rectangle so that a FALSE return
 * leaves the caller's rectangle unchanged.
 */
#include "platform/gdi/FrameControl.h"

BOOL DrawFrameControl(HDC dc, RECT* rect, UINT kind, UINT state) {
  if (!dc || !rect || kind != DFC_BUTTON || (state & 0x1F) != DFCS_BUTTONPUSH) return FALSE;
  RECT r = *rect;
  const UINT edge = (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED;
  if (state & DFCS_FLAT) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    // Steps inside the one-pixel border just drawn: {0, 0, 20, 10} becomes {1, 1, 19, 9}.
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  } else if (!DrawEdge(dc, &r, edge, BF_RECT | BF_MIDDLE | BF_ADJUST)) {
    return FALSE;
  }
  if (state & DFCS_ADJUSTRECT) *rect = r;
  return TRUE;
}
