/*
 * Starts a program with posix_spawn and returns without waiting, unless a hook is set, which then
 * answers in its place.
 */
#include "platform/ui/ProgramStart.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

extern char** environ;

namespace plvui {
namespace {
std::mutex gHookMutex;
ProgramStartHook gHook;
}  // namespace

void SetProgramStartForTesting(ProgramStartHook hook) {
  std::lock_guard<std::mutex> hold(gHookMutex);
  gHook = std::move(hook);
}

bool StartProgram(const std::vector<std::string>& argv, const std::string& directory) {
  if (argv.empty() || argv[0].empty()) return false;
  {
    std::lock_guard<std::mutex> hold(gHookMutex);
    // Runs with the mutex held, so a hook must not call SetProgramStartForTesting or StartProgram.
    if (gHook) return gHook(argv, directory);
  }
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call; the list must end in null.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
#endif
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Waiting here keeps the ended child from staying a zombie. The pid is captured by value because
  // the function returns first.
  std::thread([pid] {
    pthread_setname_np(pthread_self(), "program reaper");
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace plvui
