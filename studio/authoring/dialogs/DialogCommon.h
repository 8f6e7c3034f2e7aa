// Small helpers the settings dialogs share: the themed static colours, the
// centring, numbers as text, strings of the language library and the
// restart notice of the performance settings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/ui/User.h"
#include "studio/shell/controls/Tooltip.h"

namespace authoring {

// The application's background colour and a transparent background into the
// device context; the environment's brush (owned by it), or 0 without one.
// With notice set the text takes the notice colour. Without a theme brush
// nothing changes and 0 leaves the message to the default handling.
INT_PTR OnCtlColorThemed(HDC dc, bool notice = false);
// Centres the dialog on its owner (the desktop without one).
void CentreOnParent(HWND dialog);
void CentreOnWindow(HWND dialog, HWND on);
std::u16string Utf16Number(int32_t value);
// A string of the language library; empty when missing.
std::u16string LoadDialogText(UINT id);
// The dialog's tooltips for the controls (a tip is the string whose id is the
// control's), bound to the Application settings; null when none can be made.
std::unique_ptr<CQBTooltip> MakeDialogTooltips(HWND dialog, std::initializer_list<int> ids);
// A WM_NOTIFY asking the tooltip for its text (TTN_GETDISPINFO): answered
// into *result; false for other notifications or without a tooltip.
bool AnswerTooltipNotify(CQBTooltip* tooltip, LPARAM lParam, LRESULT* result);
// Message 12280 (formatted with the application's name), caption 12326, topmost.
void ShowRestartMessage(HWND owner);
// The program's help page of `topic` ("ID_HELP_VSCREEN"...), shown over the desktop window.
void ShowHelpTopic(const std::u16string& topic);

}  // namespace authoring
