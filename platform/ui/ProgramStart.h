// Starting a companion program by its path with an argument vector (never
// through a shell), in a given working folder, without waiting for it. A
// thread of its own ("program reaper") collects the program when it ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plvui {

// argv[0] is the program's path. False when it could not be started.
bool StartProgram(const std::vector<std::string>& argv, const std::string& directory);

// Replaces the start (tests): gets the vector and the folder, answers whether it started.
using ProgramStartHook = std::function<bool(const std::vector<std::string>& argv, const std::string& directory)>;
void SetProgramStartForTesting(ProgramStartHook hook);

}  // namespace plvui
