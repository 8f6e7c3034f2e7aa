// Opaque window-system handles. The ui layer maps them to its widgets.
#pragma once

struct HWND__;
using HWND = HWND__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
