// Private window messages that cross subsystems: one number each, shared by
// the poster and the window that handles it.
#pragma once

#include "platform/ui/User.h"

// Frame tick: the engine's draw thread posts it to the main view; queued
// duplicates are removed before the one delivery (RemoveQueuedMessages).
constexpr UINT WM_QB_FRAME_TICK = WM_USER + 100;  // 1124
// Apply a show refresh: posted to the main view after a show image was
// captured, and by the coach after it showed a message.
constexpr UINT WM_QB_SHOW_REFRESH = WM_USER + 101;  // 1125
// Show page refresh, posted by the page to itself from another thread.
constexpr UINT WM_QB_SHOW_PAGE_REFRESH = WM_USER + 104;  // 1128
// Teleprompter redraw request (one frame for the requests waiting together).
constexpr UINT WM_QB_TELEPROMPTER_REFRESH = 4001;

// Posted by a modeless editor to the window that opened it once the editor
// window is gone (wParam 0, lParam 0); the opener then deletes it.
constexpr UINT WM_QB_COLOR_EDITOR_CLOSED = WM_USER + 1;      // 1025
constexpr UINT WM_QB_KEY_EDITOR_CLOSED = WM_USER + 2;        // 1026
constexpr UINT WM_QB_KEY_SETUP_EDITOR_CLOSED = WM_USER + 3;  // 1027

// The splash window's own messages: a heap copy of a status text in wParam
// (the window frees it), and close.
constexpr UINT WM_QB_SPLASH_STATUS = WM_USER + 1;  // 1025
constexpr UINT WM_QB_SPLASH_CLOSE = WM_USER + 2;   // 1026

// Graph events posted to the DV capture dialog.
constexpr UINT WM_QB_GRAPH_EVENT = WM_USER + 1;  // 1025

// The bitmap button tells its parent the mouse entered or left it.
constexpr UINT WM_QB_BUTTON_HOVER = 2022;
constexpr UINT WM_QB_BUTTON_LEAVE = 2023;

// Registered message with which a second instance hands its command line
// to the running one.
constexpr const char16_t* kHandOverMessageName = u"220E3324-758D-4e61-9476-4D5CE352CF09";

// Removes every queued message `msg` for `hwnd` of the calling thread and
// returns how many were removed (the frame-tick coalescing).
int RemoveQueuedMessages(HWND hwnd, UINT msg);
