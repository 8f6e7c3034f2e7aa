// HTML Help, which has no Linux form: HH_DISPLAY_TOPIC of "<file>::/<page>"
// opens <page> in the folder of <file> (the program's Help folder) with
// xdg-open, as an argument vector, when that page exists; an address
// without a page opens the folder's index.htm. Anything else does nothing.
#pragma once

#include <string>

#include "platform/ui/User.h"

constexpr UINT HH_DISPLAY_TOPIC = 0x0000;

// Null: no help window is made here.
HWND HtmlHelpW(HWND caller, const WCHAR* file, UINT command, DWORD_PTR data);

namespace plvui {

// The page file an address names ("" when none may be opened): a plain
// file name, or a name under folders of the Help folder, without "..".
std::string HelpPagePath(const std::u16string& address);

}  // namespace plvui
