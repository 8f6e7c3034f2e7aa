/*
 * Runs one plvtool command. RegisterCommand fills a list that both main and Usage read. After the
 * process-wide set-up, main picks the entry whose name matches the leading words and calls its
 * function with the words that remain. The exit code is 2 when no name matches, 1 when an
 * exception derived from std::exception escapes the command, and otherwise the command's own
 * result.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/win32/ProcessHeap.h"
#include "studio/authoring/pages/PageStatics.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/IQBSpline.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/QuietStdout.h"

namespace plvtool {
namespace {

// The list is built on first use, so RegisterCommand works from the static initialisers of other
// files whatever order they run in.
std::vector<CommandInfo>& Commands() {
  static std::vector<CommandInfo> commands;
  return commands;
}

int Usage() {
  std::vector<CommandInfo> sorted = Commands();
  std::sort(sorted.begin(), sorted.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return std::strcmp(a.name, b.name) < 0; });
  std::fprintf(stderr, "usage: plvtool COMMAND [ARG...]\n");
  for (const CommandInfo& c : sorted) std::fprintf(stderr, "  plvtool %s %s\n", c.name, c.usage);
  return 2;
}

}  // namespace

bool RegisterCommand(const CommandInfo& info) {
  Commands().push_back(info);
  return true;
}

std::string Hex(int32_t result) {
  char text[16];
  // The cast keeps the bit pattern of a negative result: -2147467259 becomes 0x80004005.
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(result));
  return text;
}

// Base 0 takes decimal, 0x hex and leading-zero octal, so "0x10" gives 16. errno is cleared first
// because strtoull sets it on overflow but does not reset it on success.
bool ParseUnsigned(const std::string& text, uint64_t* value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text.c_str(), &end, 0);
  return *end == 0 && errno == 0;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "plvtool: %s\n", message.c_str());
  return 1;
}

}  // namespace plvtool

int main(int argc, char** argv) {
  using namespace plvtool;
  plv::win32::KeepLargeBlocksMapped();
  // Headless by default: without a display every window is offscreen.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InstallStaticRegistrationHooks();
  authoring::InstallPageStatics();
  RegisterAllStatics();
  {
    // The first spline defines the interpolation types and prints every
    // formula it compiles: start-up of the program, no command's output.
    QuietStdout quiet;
    IQBSpline* spline = nullptr;
    if (QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline)) == 0 && spline)
      spline->Release();
  }
  Args words(argv + 1, argv + argc);
  // Longest command name that matches the leading words wins.
  const CommandInfo* best = nullptr;
  size_t bestWords = 0;
  for (const CommandInfo& c : Commands()) {
    std::string name = c.name;
    // A name has one word more than it has spaces: "media play" counts 2.
    size_t n = 1 + static_cast<size_t>(std::count(name.begin(), name.end(), ' '));
    // With no arguments even a one-word name is too long, so words[0] below is not touched and
    // main ends in Usage.
    if (n > words.size() || n <= bestWords) continue;
    std::string joined = words[0];
    for (size_t i = 1; i < n; ++i) joined += " " + words[i];
    if (joined == name) {
      best = &c;
      bestWords = n;
    }
  }
  if (!best) return Usage();
  // No input makes a command end by an exception: whatever escapes is a
  // clean failure.
  try {
    return best->fn(Args(words.begin() + static_cast<std::ptrdiff_t>(bestWords), words.end()));
  } catch (const std::exception& e) {
    return Fail(std::string(best->name) + ": " + e.what());
  }
}
