// The options of the sysconfig commands and the About box shot: --script
// FILE and --facts FILE (probe answers that replace this machine's, one a
// line: "mem BYTES", "mhz N", "dxdiag CONTAINER.PATH NAME TYPE VALUE",
// "d3d ADAPTER has32 0|1 ps 0xHHHH", "nodxdiag", "drive POINT FILESYSTEM
// FREE TOTAL [MODEL]" and "nodrives"; with any drive line the drives are the
// file's alone).
#pragma once

#include <string>
#include <vector>

#include "studio/properties/PropertySet.h"

namespace plvtool {

struct SysConfigOptions {
  std::string script;  // default: "config.txt" beside the program
  std::string facts;
  std::string out;
  std::vector<std::string> rest;  // arguments not taken
};

// Takes --script, --facts and --out out of `args`; false with *error for a
// missing value.
bool ParseSysConfigOptions(const std::vector<std::string>& args, SysConfigOptions* options, std::string* error);
// Installs the answers of a facts file; false with *error (naming the line)
// when it cannot be read.
bool InstallFacts(const std::string& path, std::string* error);
// Runs Gather with the options' script: the result set (one reference), or
// null with *error.
IQBPropertySet* GatherWithOptions(const SysConfigOptions& options, std::string* error);

}  // namespace plvtool
