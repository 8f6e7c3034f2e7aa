// The class factories the shell registers at load time: the main view's
// (it hands out the one view while it exists), the single-instance launcher
// until its own is built (always the first instance: Start succeeds), and
// the system configuration until its own is built (creation fails, so
// start-up skips the machine check's result set).
#pragma once

#include "platform/com/Unknown.h"
#include "studio/properties/PropertySet.h"

struct IQBAppLauncher : IUnknown {
  // Negative: another instance runs (it was handed the command line) or the
  // parameters were refused.
  virtual HRESULT Start(IQBPropertySet* parameters) = 0;

 protected:
  ~IQBAppLauncher() = default;
};

namespace shell {

HRESULT RegisterViewFactory();
// System configuration first, then the launcher.
HRESULT RegisterShellFactories();

}  // namespace shell
