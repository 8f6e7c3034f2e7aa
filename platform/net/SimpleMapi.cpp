/*
 * Hands a mail to the desktop by running xdg-email with the subject, body and attachments as
 * arguments, waits for it, and turns its exit code into a MAPI result. MailStarterAvailable looks
 * for the same program on PATH without running it.
 */
#include "platform/net/SimpleMapi.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kStarter[] = "xdg-email";

}  // namespace

bool MailStarterAvailable() {
  const char* path = std::getenv("PATH");
  const std::string list = path ? path : "";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = list.find(':', start);
    const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty entries are skipped, so an unset PATH gives false.
    if (!dir.empty() && access((dir + "/" + kStarter).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

uint32_t MAPISendMail(LHANDLE, uintptr_t, const MapiMessage* message, uint32_t, uint32_t) {
  if (!message) return MAPI_E_FAILURE;
  std::vector<std::string> args = {kStarter, "--utf8", "--subject", message->lpszSubject ? message->lpszSubject : "",
                                   "--body", message->lpszNoteText ? message->lpszNoteText : ""};
  for (uint32_t i = 0; i < message->nFileCount && message->lpFiles; ++i) {
    if (!message->lpFiles[i].lpszPathName) continue;
    args.push_back("--attach");
    args.push_back(message->lpFiles[i].lpszPathName);
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the program is
  // started.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, kStarter, nullptr, nullptr, argv.data(), environ) != 0) return MAPI_E_LOGIN_FAILURE;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return MAPI_E_FAILURE;
  if (!WIFEXITED(status)) return MAPI_USER_ABORT;
  // xdg-email exits with 3 when a needed tool is missing and 4 when the action failed; 127 can
  // mean that the program could not be executed after the spawn itself succeeded.
  switch (WEXITSTATUS(status)) {
    case 0:
      return SUCCESS_SUCCESS;
    case 4:
      return MAPI_E_FAILURE;
    case 3:
    case 127:
      return MAPI_E_LOGIN_FAILURE;
    default:
      return MAPI_USER_ABORT;
  }
}
