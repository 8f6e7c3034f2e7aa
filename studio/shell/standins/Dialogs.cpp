/*
 * Answers a show wizard request with a modal message box and a fixed 2, whichever way the box is
 * closed.
 */
#include "studio/shell/ShellText.h"
#include "studio/shell/standins/Dialogs.h"

#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"
#include "platform/ui/MessageLoop.h"

namespace shell {
int32_t RunShowWizardStandIn(HWND owner) {
  MessageBoxW(owner, LoadShellText(19960).c_str(), ProductTitle().c_str(), MB_OK | MB_ICONINFORMATION);
  return 2;
}

}  // namespace shell
