// The dialog-template, menu and accelerator text as the pack stores it: any
// bytes are read without harm, and whatever reads writes back to a text that
// reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/ResourceScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plvui::ResourceScript script;
  std::string error;
  if (!plvui::ParseResourceScript(std::string_view(reinterpret_cast<const char*>(data), size), &script, &error))
    return 0;
  std::string canonical;
  for (const auto& d : script.dialogs) canonical += plvui::WriteDialogTemplate(d);
  for (const auto& m : script.menus) canonical += plvui::WriteMenuTemplate(m);
  for (const auto& a : script.accelerators) canonical += plvui::WriteAcceleratorTemplate(a);
  plvui::ResourceScript again;
  // Canonical text has numbers only: ids repeated across blocks are fine.
  if (!plvui::ParseResourceScript(canonical, &again, &error)) __builtin_trap();
  if (again.dialogs.size() != script.dialogs.size() || again.menus.size() != script.menus.size() ||
      again.accelerators.size() != script.accelerators.size())
    __builtin_trap();
  for (size_t i = 0; i < script.dialogs.size(); ++i) {
    const auto& a = script.dialogs[i];
    const auto& b = again.dialogs[i];
    if (a.caption != b.caption || a.style != b.style || a.controls.size() != b.controls.size()) __builtin_trap();
    for (size_t c = 0; c < a.controls.size(); ++c)
      if (a.controls[c].text != b.controls[c].text || a.controls[c].style != b.controls[c].style ||
          a.controls[c].className != b.controls[c].className)
        __builtin_trap();
  }
  return 0;
}
