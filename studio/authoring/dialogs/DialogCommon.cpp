/*
 * Helpers that the dialogs call for colours, placement, language strings, tooltips, a restart
 * notice and help pages. They keep no state of their own: theme, folders and message boxes come
 * from the AppEnvironment singleton, and each function that uses it copes with its absence.
 */
#include "studio/authoring/dialogs/DialogCommon.h"

#include <cstdio>

#include "platform/resources/Resources.h"
#include "platform/ui/HtmlHelp.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/shell/SettingsAccess.h"

namespace authoring {

INT_PTR OnCtlColorThemed(HDC dc, bool notice) {
  AppEnvironment* env = AppEnvironment::Get();
  // Without the environment's theme brush the system's colours stay.
  if (!env || !env->gdiObjects[0]) return 0;
  SetBkColor(dc, env->dialogBackground);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, notice ? RGB(192, 0, 0) : env->dialogText);
  return reinterpret_cast<INT_PTR>(env->gdiObjects[0]);
}

void CentreOnWindow(HWND dialog, HWND on) {
  RECT box{}, around{};
  GetWindowRect(dialog, &box);
  GetWindowRect(on ? on : GetDesktopWindow(), &around);
  // Half the difference in size is added to the window's corner: a dialog 300 wide over a window
  // from 100 to 900 starts at 100 + (800 - 300) / 2 = 350.
  SetWindowPos(dialog, nullptr, around.left + ((around.right - around.left) - (box.right - box.left)) / 2,
               around.top + ((around.bottom - around.top) - (box.bottom - box.top)) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
}

void CentreOnParent(HWND dialog) { CentreOnWindow(dialog, GetParent(dialog)); }

std::u16string Utf16Number(int32_t value) { return Utf8ToUtf16(std::to_string(value)); }

std::u16string LoadDialogText(UINT id) {
  // Zeroed first, so a failed load yields an empty string; longer texts are cut at 1023
  // characters.
  WCHAR text[1024] = {};
  LoadStringW(AppModule().GetResourceInstance(), id, text, 1024);
  return text;
}

std::unique_ptr<CQBTooltip> MakeDialogTooltips(HWND dialog, std::initializer_list<int> ids) {
  auto tooltip = std::make_unique<CQBTooltip>(dialog);
  if (!tooltip->Create()) return nullptr;
  // Ids without a control in this dialog are skipped.
  for (int id : ids)
    if (HWND control = GetDlgItem(dialog, id)) tooltip->AddControl(dialog, control, true);
  shell::SettingsGroup app("Application");
  tooltip->SetSettings(app);
  return tooltip;
}

bool AnswerTooltipNotify(CQBTooltip* tooltip, LPARAM lParam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  // Both the wide and the ANSI request are accepted, since the tooltip may send either.
  if (!tooltip || !header || (header->code != TTN_GETDISPINFOW && header->code != TTN_GETDISPINFOA)) return false;
  BOOL handled = FALSE;
  *result = tooltip->OnGetDispInfo(header, handled);
  return handled != FALSE;
}

void ShowRestartMessage(HWND owner) {
  AppEnvironment* env = AppEnvironment::Get();
  if (!env) return;
  std::u16string text = LoadDialogText(12280);
  const size_t at = text.find(u"%s");
  // The placeholder is replaced by hand, first occurrence only, so the loaded string never acts as
  // a printf format.
  if (at != std::u16string::npos) text.replace(at, 2, u"Plovora");
  env->MessageBoxText(owner, text.c_str(), 12326, MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
}

void ShowHelpTopic(const std::u16string& topic) {
  // The help file's address from the language library, its page the topic's.
  std::u16string address = LoadDialogText(15086);
  const size_t page = address.find(u"::/");
  // Without the "::/" separator there is no page part to replace, and no help opens.
  if (page == std::u16string::npos) return;
  AppEnvironment* env = AppEnvironment::Get();
  const std::u16string program =
      env && env->folders ? std::u16string(env->folders->Get(AppFolders::kProgram).GetString()) : u"";
  // The + 3 keeps the separator and drops the old page: "a.chm::/b.htm" with topic
  // "ID_HELP_VSCREEN" becomes the program folder followed by "a.chm::/ID_HELP_VSCREEN.htm".
  address = program + address.substr(0, page + 3) + topic + u".htm";
  HtmlHelpW(GetDesktopWindow(), address.c_str(), HH_DISPLAY_TOPIC, 0);
}

}  // namespace authoring
