/*
 * Scans the arguments once: -brz counts in every position, while the first .tsh argument settles
 * the show, so a refused one is not replaced by a later one.
 */
#include "studio/shell/CommandLine.h"

namespace shell {

StartupCommandLine ParseCommandLine(const std::vector<std::u16string>& args) {
  StartupCommandLine out;
  bool showSeen = false;
  for (const std::u16string& arg : args) {
    if (arg == u"-brz") out.quickSetup = true;
    if (showSeen || arg.size() < 4 || arg.compare(arg.size() - 4, 4, u".tsh") != 0) continue;
    showSeen = true;
    if (arg.size() > kMaxShowPath) out.refusedPath = arg;
    else out.showPath = arg;
  }
  return out;
}

}  // namespace shell
