// The window layer's Qt application, for programs, tools and tests that do
// not see Qt: starting it, pumping messages and taking a window's picture.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/Window.h"

// Creates the Qt application on the calling (main) thread when there is none
// (offscreen when no display is set); true when this is the GUI thread.
bool InitUiApplication();
// Retrieves and dispatches this thread's messages for a while (no filters),
// letting Qt run on the GUI thread; returns early on WM_QUIT (kept queued).
void PumpMessagesFor(int milliseconds);
// The window as it is drawn now (GUI thread): opaque A8R8G8B8 pixels, top
// row first. False when the window has no picture here.
bool CaptureWindowPixels(HWND hwnd, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);

