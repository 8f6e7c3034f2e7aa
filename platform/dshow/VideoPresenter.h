// Where the video renderer shows its frames. The window layer installs a
// presenter; without one the renderer keeps its window settings and shows
// nothing.
#pragma once

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

// Shows a frame (32-bit BGRA rows, top row first) in a window, scaled to
// `dest` in the window's client coordinates (null: the whole client area).
// Called on the streaming thread; the bits are valid only during the call.
using VideoFramePresenter = BOOL (*)(HWND window, const RECT* dest, const void* bits, int width, int height,
                                     int stride);

// Installs the presenter (null: none); returns the previous one.
VideoFramePresenter SetVideoFramePresenter(VideoFramePresenter presenter);
VideoFramePresenter GetVideoFramePresenter();
