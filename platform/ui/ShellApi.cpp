/*
 * Opens documents through xdg-open and splits command lines into argument tables. ShellExecuteW
 * picks the target, converts it to UTF-8 and passes it to the installed starter, or to
 * SpawnDetached when none is set. The starter is shared state guarded by a mutex.
 * CommandLineToArgvW packs the strings from SplitCommandLine into one malloc block, which the
 * caller hands back to LocalFree.
 */
#include "platform/ui/ShellApi.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"

extern char** environ;

namespace plvui {
namespace {

std::mutex gStarterMutex;
ProgramStarter gStarter;

bool SpawnDetached(const std::vector<std::string>& argv, const std::string& directory) {
  std::vector<char*> args;
  // These pointers borrow the strings in argv, which must stay alive until the spawn returns; the
  // null entry marks the end of the vector.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
#endif
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // xdg-open hands the target on and ends; reap it so no zombie stays.
  int status = 0;
  // This blocks the calling thread until the child ends, and a nonzero exit status is then
  // reported as a failed start.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Compares only the last path component, ignoring ASCII case, so "C:\Windows\EXPLORER.EXE"
// matches.
bool IsExplorer(const std::u16string& file) {
  const size_t slash = file.find_last_of(u"/\\");
  std::u16string name = slash == std::u16string::npos ? file : file.substr(slash + 1);
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return name == u"explorer.exe";
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
  std::vector<std::u16string> out;
  size_t i = 0;
  const size_t n = line.size();
  // The program name: quotes toggle, nothing is escaped.
  {
    std::u16string arg;
    bool quoted = false;
    while (i < n) {
      const char16_t c = line[i];
      if (c == u'"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == u' ' || c == u'\t')) break;
      arg += c;
      ++i;
    }
    // Pushed even when empty: a line that begins with a space yields "" as its first entry.
    out.push_back(arg);
  }
  for (;;) {
    while (i < n && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n) {
      const char16_t c = line[i];
      if (c == u'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          // Three backslashes and a quote give one backslash and a literal quote. After an even
          // count the quote is left unread, so the next pass treats it as a delimiter.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // Quoting stays on after the doubled quote, so "a""b" becomes the single argument a"b.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == u' ' || c == u'\t')) break;
      arg += c;
      ++i;
    }
    // A bare "" reaches this point with nothing collected and still counts as an empty argument.
    out.push_back(arg);
  }
  return out;
}

void SetProgramStarterForTesting(ProgramStarter starter) {
  std::lock_guard<std::mutex> lock(gStarterMutex);
  gStarter = std::move(starter);
}

}  // namespace plvui

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int) {
  auto error = [](uintptr_t code) { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(code)); };
  if (verb && std::u16string(verb) != u"open") return error(SE_ERR_NOASSOC);
  std::u16string target = file ? file : u"";
  if (plvui::IsExplorer(target)) target = parameters ? parameters : u"";
  if (target.empty()) return error(SE_ERR_FNF);
  const std::vector<std::string> argv = {"xdg-open", Utf16ToUtf8(target)};
  const std::string folder = directory ? Utf16ToUtf8(directory) : std::string();
  plvui::ProgramStarter starter;
  {
    // Copying under the lock and calling after its release lets a starter replace itself without
    // deadlock.
    std::lock_guard<std::mutex> lock(plvui::gStarterMutex);
    starter = plvui::gStarter;
  }
  const bool started = starter ? starter(argv, folder) : plvui::SpawnDetached(argv, folder);
  return started ? error(kShellExecuteStarted) : error(SE_ERR_FNF);
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count) {
  if (!count) return nullptr;
  std::vector<std::u16string> args;
  if (!commandLine || !*commandLine) {
    WCHAR path[1024] = {};
    GetModuleFileNameW(nullptr, path, 1024);
    args.emplace_back(path);
  } else {
    args = plvui::SplitCommandLine(commandLine);
  }
  // Counts a terminator per string: for "a bc" that is 2 + 3 = 5 characters, behind a table of
  // three pointers, the last one null.
  size_t chars = 0;
  for (const std::u16string& a : args) chars += a.size() + 1;
  const size_t table = (args.size() + 1) * sizeof(LPWSTR);
  char* block = static_cast<char*>(std::malloc(table + chars * sizeof(WCHAR)));
  if (!block) return nullptr;
  auto* pointers = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + table);
  for (size_t i = 0; i < args.size(); ++i) {
    pointers[i] = text;
    std::memcpy(text, args[i].data(), args[i].size() * sizeof(WCHAR));
    text[args[i].size()] = u'\0';
    text += args[i].size() + 1;
  }
  pointers[args.size()] = nullptr;
  *count = static_cast<int>(args.size());
  return pointers;
}

HLOCAL LocalFree(HLOCAL memory) {
  // The pointer table starts the block, so this one call also releases the strings; none of them
  // may be freed separately.
  std::free(memory);
  return nullptr;
}
