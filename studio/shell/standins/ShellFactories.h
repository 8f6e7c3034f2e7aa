// The class factories the shell registers at load time: the main view's
// (it hands out the one view while it exists), the single-instance launcher
// (Launcher.h), and the system configuration until its own is built
// (creation fails, so start-up skips the machine check's result set).
#pragma once

#include "platform/com/Unknown.h"
#include "studio/shell/Launcher.h"

namespace shell {

HRESULT RegisterViewFactory();
// System configuration first, then the launcher.
HRESULT RegisterShellFactories();

}  // namespace shell
