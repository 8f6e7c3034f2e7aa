// The hand-overs received from later starts of the program: the listener
// thread puts each command line in, the main frame takes them once it is
// shown (a hand-over that comes earlier waits here).
#pragma once

#include <string>
#include <vector>

namespace shell {

void PutHandOver(const std::string& commandLine);
bool HasHandOvers();
// Everything received so far, oldest first; the inbox is empty afterwards.
std::vector<std::string> TakeHandOvers();

}  // namespace shell
