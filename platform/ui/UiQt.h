// The Qt side of the window layer for tools and tests: the application
// object, the widget behind a window, screenshots and message pumping.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/ui/User.h"

// Creates the Qt application on the calling (main) thread when there is none
// (offscreen when no display is set); true when this is the GUI thread.
bool InitUiApplication();
// The widget that shows a window (GUI thread), and back.
QWidget* WidgetFromWindow(HWND hwnd);
HWND WindowFromWidget(const QWidget* widget);
// A screenshot of the window as it is drawn now (GUI thread).
QImage GrabWindow(HWND hwnd);
// Retrieves and dispatches this thread's messages for a while (no filters),
// letting Qt run on the GUI thread; returns early on WM_QUIT (kept queued).
void PumpMessagesFor(int milliseconds);
