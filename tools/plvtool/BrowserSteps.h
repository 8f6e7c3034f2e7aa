// The file browser's steps and probes of `ui drive` and `ui shot`:
//   pane:N open:NAME pick:NAME[,NAME]... menu:CMD rename:NAME=TEXT back forward up home view:0|1|3
//   goto:PATH complete:TEXT root:N dropfiles:PATH[|PATH]... dragout:NAME
//   probes: items browser menu tip:NAME roots
// While a run holds browser steps, what the browser hands to the studio is
// printed instead (openfile, import, openshow, shortcuts, exec, fileop,
// drag lines), and nothing is started.
#pragma once

#include <string>

#include "platform/ui/User.h"

namespace plvtool {

// True for a step (kind and value, or a bare word) of the browser's.
bool IsBrowserStep(const std::string& kind, const std::string& value, bool bare);
// Installs the printing seams (once per run, before start-up).
void InstallBrowserSeams();
// Runs one browser step on the main view's browser window; false when the
// step is not the browser's.
bool RunBrowserStep(const std::string& kind, const std::string& value, HWND browser);

}  // namespace plvtool
