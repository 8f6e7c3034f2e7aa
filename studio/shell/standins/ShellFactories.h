// The class factories the shell registers at load time: the main view's
// (it hands out the one view while it exists), the single-instance launcher
// (Launcher.h), and the system configuration (sysconfig/SysConfig.h).
#pragma once

#include "platform/com/Unknown.h"
#include "studio/shell/Launcher.h"

namespace shell {

HRESULT RegisterViewFactory();
// System configuration first, then the launcher.
HRESULT RegisterShellFactories();

}  // namespace shell
