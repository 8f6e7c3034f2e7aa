// Frames of standard controls drawn without visual styles: the push-button
// frame (DFC_BUTTON with DFCS_BUTTONPUSH), raised, or sunken when pushed.
#pragma once

#include "platform/gdi/Gdi.h"

constexpr UINT DFC_BUTTON = 4;
constexpr UINT DFCS_BUTTONPUSH = 0x0010;
constexpr UINT DFCS_INACTIVE = 0x0100;
constexpr UINT DFCS_PUSHED = 0x0200;
constexpr UINT DFCS_ADJUSTRECT = 0x2000;
constexpr UINT DFCS_FLAT = 0x4000;

// Fills the face and draws the edges; other kinds are refused (FALSE).
// DFCS_ADJUSTRECT shrinks `rect` to the area inside the edges.
BOOL DrawFrameControl(HDC dc, RECT* rect, UINT kind, UINT state);
