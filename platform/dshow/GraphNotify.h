// How a filter graph tells a window that events are waiting
// (IMediaEventEx::SetNotifyWindow): the window layer installs a poster that
// posts a message to a window; without one no message is posted and the
// events wait to be taken.
#pragma once

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

// Posts `message` with the parameters to `window`; any thread, never blocks.
using GraphMessagePoster = BOOL (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Installs the poster (null: none); returns the previous one.
GraphMessagePoster SetGraphMessagePoster(GraphMessagePoster poster);
GraphMessagePoster GetGraphMessagePoster();
