// Windows built from parsed templates (platform/ui/ResourceScript.h): what
// CreateDialogParamW, DialogBoxParamW, LoadMenuW and LoadAcceleratorsW do
// with a template from the pack, open to callers that hold a template or a
// script text of their own.
#pragma once

#include <string_view>

#include "platform/ui/ResourceScript.h"
#include "platform/ui/User.h"

namespace plvui {

// Null (with GetLastDialogError) when a control's class is unknown or a
// window cannot be created.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& dialog, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal = false);
// templateId: the numbered template's id, for the modal-dialog hook (0: none).
INT_PTR DialogBoxFromTemplate(HINSTANCE instance, const DialogTemplate& dialog, HWND parent, DLGPROC proc,
                              LPARAM param, int templateId = 0);
HMENU CreateMenuFromTemplate(const MenuTemplate& menu);
HACCEL CreateAcceleratorsFromTemplate(const AcceleratorTemplate& table);

}  // namespace plvui
