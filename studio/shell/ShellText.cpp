/*
 * Reads texts from the current resource module on each call, so a text asked for before the pack
 * is set does not come from it.
 */
#include "studio/shell/ShellText.h"

#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"

namespace shell {

std::u16string LoadShellText(UINT id) {
  WCHAR buffer[512] = {};
  LoadStringW(AppModule().GetResourceInstance(), id, buffer, 512);
  return buffer;
}

std::u16string FormatShellText(UINT id, const std::u16string& argument) {
  std::u16string text = LoadShellText(id);
  const size_t at = text.find(u"%s");
  // Replaces one placeholder only; a second "%s" stays for the caller to fill.
  if (at != std::u16string::npos) text.replace(at, 2, argument);
  return text;
}

std::u16string ProductTitle() {
  const std::u16string title = LoadShellText(13402);
  return title.empty() ? u"Plovora" : title;
}

}  // namespace shell
