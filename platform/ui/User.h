// The window layer: windows by handle (each maps to a Qt widget), window
// classes, numbered messages posted and sent across threads and delivered on
// the thread that owns the window, message filters of the loop, timers by
// (window, id), painting, dialogs from the resource pack, menus and
// accelerators. The GUI thread is the thread that first creates a window
// (normally the main thread); other threads may own windows too and run their
// own message loops; their painting is marshalled to the GUI thread.
//
// This header is the one callers include; the declarations live in the
// narrower headers below.
#pragma once

#include "platform/ui/UiApplication.h"
#include "platform/ui/UserCaret.h"
#include "platform/ui/UserConstants.h"
#include "platform/ui/UserDialogs.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/UserMenus.h"
#include "platform/ui/UserMessageIds.h"
#include "platform/ui/UserMessaging.h"
#include "platform/ui/UserPainting.h"
#include "platform/ui/UserTypes.h"
#include "platform/ui/UserWindows.h"
