// The program's command line: the quick-setup switch "-brz" (any argument
// equal to it) and the show to open (the first argument ending in ".tsh",
// taken whole). A show path longer than 259 characters is refused, never cut.
#pragma once

#include <string>
#include <vector>

namespace shell {

constexpr size_t kMaxShowPath = 259;

struct StartupCommandLine {
  bool quickSetup = false;
  std::u16string showPath;
  // The show path that was too long (empty when none was).
  std::u16string refusedPath;
};

// args: the arguments after the program name.
StartupCommandLine ParseCommandLine(const std::vector<std::u16string>& args);

}  // namespace shell
