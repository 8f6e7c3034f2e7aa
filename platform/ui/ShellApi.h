// The shell functions the studio calls: starting a document or program with
// the "open" verb (xdg-open with an argument vector, never a shell) and
// splitting a command line with Windows quoting rules.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/User.h"

using HLOCAL = void*;

// Values above 32 mean success, as the caller tests.
constexpr uintptr_t kShellExecuteStarted = 42;
constexpr UINT SE_ERR_NOASSOC = 31;
constexpr UINT SE_ERR_FNF = 2;

// verb "open" (or null): runs xdg-open FILE as an argument vector, with
// directory as its working folder. "explorer.exe" as the file opens its
// parameters (an address) the same way. Any other verb answers
// SE_ERR_NOASSOC; an empty target SE_ERR_FNF.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show);

// The argument vector as one allocation (free it with LocalFree); null for a
// null count. An empty line gives the program's own path as the only entry.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);
HLOCAL LocalFree(HLOCAL memory);

namespace plvui {

// The splitting itself: backslashes are literal unless they precede a
// double quote (2n backslashes + quote: n backslashes and a quote toggle;
// 2n+1: n backslashes and a literal quote); "" inside quotes is a quote.
// The first argument ends at the first space or tab outside quotes, with
// quotes removed and backslashes kept.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line);

// Replaces how programs are started (tests): gets the argument vector and
// the working folder and answers whether it started.
using ProgramStarter = std::function<bool(const std::vector<std::string>& argv, const std::string& directory)>;
void SetProgramStarterForTesting(ProgramStarter starter);

}  // namespace plvui
