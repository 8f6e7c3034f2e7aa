/*
 * Keeps one process-wide hook and plays its answer into a shown dialog, testing again before each
 * step that the dialog still exists.
 */
#include "platform/ui/ModalDialogHook.h"

#include <atomic>

#include "platform/ui/Controls.h"

namespace plvui {
namespace {

std::atomic<ModalDialogHook> gHook{nullptr};

}  // namespace

ModalDialogHook SetModalDialogHook(ModalDialogHook hook) { return gHook.exchange(hook); }

void AnswerModalDialog(HWND dialog, int templateId) {
  // Read once, so a hook removed meanwhile cannot turn null between the test and the call.
  ModalDialogHook hook = gHook.load();
  if (!hook) return;
  const std::optional<int> answer = hook(dialog, templateId);
  if (!answer || !IsWindow(dialog)) return;
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(*answer), BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, *answer)));
  if (IsWindow(dialog) && IsWindowVisible(dialog)) EndDialog(dialog, *answer);
}

}  // namespace plvui
