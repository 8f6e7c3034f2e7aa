// A watcher of modal dialogs (tools and tests that must never wait on one):
// once a modal dialog made from a numbered template is shown, the hook is
// asked for an answer; a command id it returns is sent to the dialog as a
// button click, and a dialog that does not end on it is ended with that id.
#pragma once

#include <optional>

#include "platform/ui/User.h"

namespace plvui {

using ModalDialogHook = std::optional<int> (*)(HWND dialog, int templateId);
// Null removes it. Returns the previous hook.
ModalDialogHook SetModalDialogHook(ModalDialogHook hook);
// What DialogBoxParamW calls after showing the dialog.
void AnswerModalDialog(HWND dialog, int templateId);

}  // namespace plvui
