// Subcommands of plvtool. Each source file registers its commands with
// PLV_COMMAND; main() dispatches on the first one or two words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plvtool {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct CommandInfo {
  const char* name;   // "fmt", "pack list", ...
  const char* usage;  // argument synopsis
  CommandFn fn;
};

bool RegisterCommand(const CommandInfo& info);

// Prints "plvtool: <message>" to stderr and returns 1, for early exits.
int Fail(const std::string& message);

// A result code as "0x%08X".
std::string Hex(int32_t result);
// A whole unsigned number in C notation (decimal, 0x hex, 0 octal); no sign.
bool ParseUnsigned(const std::string& text, uint64_t* value);

}  // namespace plvtool

#define PLV_CONCAT_(a, b) a##b
#define PLV_CONCAT(a, b) PLV_CONCAT_(a, b)
#define PLV_COMMAND(name, usage, fn) \
  static const bool PLV_CONCAT(plv_command_, __LINE__) = ::plvtool::RegisterCommand({name, usage, fn})
