/*
 * Both functions end in one dialog service call and return its answer, or 0 when there is no
 * service.
 */
#include "titleengine/graphics/MessageBox.h"

#include <cstdarg>

#include "platform/ui/DialogService.h"
#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"
#include "titleengine/graphics/EngineState.h"

int Sys_MessageBox(const char* text) {
  plvui::IDialogService* service = plvui::GetDialogService();
  if (!service) return 0;
  // A null text is shown as an empty one.
  return service->MessageBox(Engine_State().hostWindow, Utf8ToUtf16(text ? text : ""), u"Vorsel CG", MB_SYSTEMMODAL);
}

int Sys_MessageBoxF(const char* format, ...) {
  // The terminator has to fit in these 512 bytes too.
  char text[512];
  va_list args;
  va_start(args, format);
  VFormatA(text, sizeof text, format, args);
  va_end(args);
  return Sys_MessageBox(text);
}
