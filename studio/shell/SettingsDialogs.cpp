/*
 * Keeps one table of dialog functions for the whole process; setting it replaces every entry.
 */
#include "studio/shell/SettingsDialogs.h"

namespace shell {
namespace {
SettingsDialogs gDialogs;
}

void SetSettingsDialogs(const SettingsDialogs& dialogs) { gDialogs = dialogs; }
const SettingsDialogs& GetSettingsDialogs() { return gDialogs; }

}  // namespace shell
