// Stand-ins a host without the application shell and the media browser
// registers for the two objects the controller creates at start-up: the
// application launcher and the thumbnail cache. Each is an object that
// answers only IUnknown and its interface id; it does nothing.
//
// Lifecycle: registered once in the process's class registry (repeat calls
// change nothing); the objects are reference counted.
#pragma once

#include "platform/win32/ResultCodes.h"

HRESULT RegisterHostPlaceholders();
// The thumbnail cache alone (a program whose shell brings its own launcher);
// nothing when the cache's own factory is registered already.
HRESULT RegisterIconCachePlaceholder();
