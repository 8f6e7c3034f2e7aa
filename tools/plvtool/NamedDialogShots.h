// The publishing dialogs that `plvtool ui shot NAME` opens modally over the
// headless studio's frame (clip-attributes, ftp-account, custom-flv ...):
// each with its template, opened as the wizard page or streamer opens it,
// on the publishing (or live-streaming) set with --settings FILE.xml loaded
// before and saved after and the --set KEY VALUE items stored first. The
// runs print "call NAME 0x%08X" per streamer or profile-manager call,
// "written PATH" per profile file changed, "beep" per beep.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/User.h"

namespace plvtool {

struct NamedDialogRun {
  HWND frame = nullptr;
  std::string settingsFile;
  std::vector<std::pair<std::string, std::string>> sets;
};

struct NamedDialogShot {
  const char* name;
  int templateId;
  // The dialog's result; *opened false when it could not be shown.
  INT_PTR (*open)(const NamedDialogRun& run, bool* opened);
};

// Null for a name that is none of them.
const NamedDialogShot* FindNamedDialogShot(const std::string& name);

}  // namespace plvtool
