// Virtual capture devices: a text file (named by PLV_VIRTUAL_DEVICES) lists
// one device a line as `KIND "NAME" key=value ...`; values with blanks are
// written in double quotes. Kinds: camera, dv, crossbar, mic. A line that
// does not parse is skipped and reported through the log callback.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

struct VirtualDevice {
  std::string kind;
  std::string name;
  std::map<std::string, std::string> keys;
  int line = 0;  // 1-based line of the file

  // The value of `key`, or `fallback`.
  std::string Get(const std::string& key, const std::string& fallback = {}) const;
};

using LogFn = std::function<void(const std::string& message)>;

// Parses one line; false (with a reason) for a blank, comment or bad line.
bool ParseVirtualDeviceLine(std::string_view line, VirtualDevice* device, std::string* reason);
// Every device line of the text, in order.
std::vector<VirtualDevice> ParseVirtualDevices(std::string_view text, const LogFn& log);
// The devices of the file PLV_VIRTUAL_DEVICES names; none without it.
std::vector<VirtualDevice> LoadVirtualDevices(const LogFn& log);

}  // namespace capture
