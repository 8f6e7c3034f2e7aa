// Places a window centred over a reference window, kept inside its area.
#pragma once

#include "platform/ui/User.h"

// `reference` null: the parent of a child window, the owner of a top-level
// window (ignored when hidden or minimised). A child is centred within the
// parent's client area, a top-level window within the desktop work area.
// Size, z-order and activation are left as they are.
BOOL CenterWindow(HWND window, HWND reference = nullptr);
