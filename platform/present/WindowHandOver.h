// Frames presented to a window from any thread, shown by the GUI thread
// without either thread waiting on the other. A drawing thread converts and
// scales its frame to the window's size into a buffer of the window's
// mailbox (FrameMailbox) and wakes the GUI thread once; the GUI thread then
// copies the newest frame of each area into the window's surface. On the
// GUI thread itself, and without a GUI, a frame goes into the surface at
// once, after any frames still waiting for that window.
// Lifecycle: a window's mailbox is made by its first frame and dropped when
// the window is gone.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

// Fills width x height opaque BGRA pixels (rows of `width`, top row first).
using FrameFill = std::function<void(uint32_t* pixels)>;

// Shows a frame of width x height in the window, scaled to `dest` (null: the
// whole client area). FALSE when the window is unknown or the size is not
// 1 to 16384 on each side; the pixels are shown later when the caller is
// not the GUI thread.
BOOL HandFrameToWindow(HWND hwnd, const RECT* dest, int width, int height, const FrameFill& fill);

// As above from 32-bit BGRA rows (`stride` bytes apart, top row first), for
// the video renderer's presenter.
BOOL HandBitsToWindow(HWND hwnd, const RECT* dest, const void* bits, int width, int height, int stride);

// Shows what is waiting for the window now. GUI thread.
void ShowWaitingFrames(HWND hwnd);
