// Runs a real tool from a test with an argument vector (no shell).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace plvtest {

// Standard output goes to `out` and standard error to `err` when given
// (else stderr is dropped). Returns the exit status, -1 when the program
// could not start or did not exit. `usage` (may be null) receives what the
// program used (its peak resident set in ru_maxrss).
inline int RunProgram(const std::vector<std::string>& args, const std::string& out = "",
                      const std::string& err = "", struct rusage* usage = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return -1;
  int status = 0;
  struct rusage used {};
  if (wait4(pid, &status, 0, &used) != pid) return -1;
  if (usage) *usage = used;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As RunProgram, standard output going to `out`; its lines are read back
// into `lines` when given.
inline int RunProgramLines(const std::vector<std::string>& args, const std::string& out,
                           std::vector<std::string>* lines) {
  const int status = RunProgram(args, out);
  if (lines) {
    lines->clear();
    std::ifstream text(out);
    for (std::string line; std::getline(text, line);) lines->push_back(line);
  }
  return status;
}

// The lines that start with `prefix`, in order.
inline std::vector<std::string> LinesStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// True when `text` (what a program wrote to its standard error) holds a
// sanitizer's report: a test of a command checks it beside the exit status.
inline bool HasSanitizerReport(const std::string& text) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error:", "ERROR: UndefinedBehaviorSanitizer"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace plvtest
