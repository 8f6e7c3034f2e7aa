// The Qt side of the window layer, private to platform/ and its tests: the
// widget behind a window and screenshots as Qt images. Code outside platform/
// uses UiApplication.h (through User.h).
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/ui/User.h"

// The widget that shows a window (GUI thread), and back.
QWidget* WidgetFromWindow(HWND hwnd);
HWND WindowFromWidget(const QWidget* widget);
// A screenshot of the window as it is drawn now (GUI thread).
QImage GrabWindow(HWND hwnd);
