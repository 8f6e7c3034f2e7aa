// Input made for tools and tests.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/UserTypes.h"

// User input as a real mouse or keyboard gives it (GUI thread): Qt events to
// the window's widget, which arrive as the window's queued messages. The
// message is WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP or
// WM_MOUSEMOVE at client (x, y);
// a leave ends the mouse's stay over the window; a key is a virtual key with
// the character it types (0 for none). False when the window has no widget.
bool SendUserMouse(HWND hwnd, UINT message, int x, int y);
bool SendUserLeave(HWND hwnd);
bool SendUserKey(HWND hwnd, UINT virtualKey, char16_t typed);

// The same with modifier keys held around it (Ctrl and Shift).
bool SendUserKeyWithModifiers(HWND hwnd, UINT virtualKey, char16_t typed, bool ctrl, bool shift);
// A wheel turn of `delta` (120 a notch) over client (x, y).
bool SendUserWheel(HWND hwnd, int delta, int x, int y);
// Local files dropped at client (x, y), as a drag from a file manager ends.
bool SendUserDrop(HWND hwnd, const std::vector<std::u16string>& files, int x, int y);
