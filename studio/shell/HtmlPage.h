// Loading an HTML page of the language library into an HTML pane: the pane
// goes to "about:blank", then the resource "TYPE/NAME" (such as
// "COACHMESSAGES/TABSELFILE1HTML" or "Misc/DXERRHTML") is read as a stream
// into its document (InitNew, then Load). A missing resource leaves the
// page blank.
#pragma once

#include "platform/ui/User.h"

namespace shell {

// True when the page was found and loaded.
bool LoadHtmlPage(HWND pane, const WCHAR* resource);

}  // namespace shell
