// plvtool atom NAME...: prints the atom of each name, one "NAME ID" line
// each, after the program's load-time registrations (so the global property
// names show the ids they have in every run). An invalid name prints its
// negative result and makes the command fail.
#include <cstdio>

#include "studio/properties/Atom.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

int AtomCommand(const Args& args) {
  if (args.empty()) return Fail("atom: give one or more names");
  int result = 0;
  for (const std::string& name : args) {
    int32_t atom = AtomFromName(name.c_str());
    std::printf("%s %d\n", name.c_str(), atom);
    if (atom < 0) result = 1;
  }
  return result;
}

PLV_COMMAND("atom", "NAME...", AtomCommand);

}  // namespace
}  // namespace plvtool
