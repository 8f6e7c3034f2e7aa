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

int32_t RunHtmlMessageBox(HWND owner, const WCHAR* resource, std::array<int32_t, 3> buttons) {
  std::u16string text = resource ? resource : u"";
  int count = 0;
  for (int32_t id : buttons) {
    if (id == -1) continue;
    std::u16string label = LoadShellText(static_cast<UINT>(id));
    if (label.size() > 259) label.resize(259);
    text += (count++ == 0 ? u"\n\n" : u" | ") + label;
  }
  if (count == 0) return -1;
  const UINT type = count == 1 ? MB_OK : count == 2 ? MB_OKCANCEL : MB_YESNOCANCEL;
  const int answer = MessageBoxW(owner, text.c_str(), ProductTitle().c_str(), type | MB_TOPMOST);
  switch (answer) {
    case IDOK:
    case IDYES: return 0;
    case IDCANCEL: return count == 3 ? 2 : count == 2 ? 1 : -1;
    case IDNO: return 1;
    default: return -1;
  }
}

}  // namespace shell
