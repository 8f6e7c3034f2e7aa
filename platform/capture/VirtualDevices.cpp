/*
 * Turns the text that describes virtual capture devices into VirtualDevice records. Loading reads
 * the whole file, the text parser cuts it into numbered lines, and the line parser walks each one
 * with a single index that the token helpers advance. A bad line costs only itself: its reason
 * goes to the log and parsing carries on.
 */
#include "platform/capture/VirtualDevices.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace capture {
namespace {

// Counting the carriage return as a blank lets files with CRLF line ends parse unchanged.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void SkipBlanks(std::string_view s, size_t* i) {
  while (*i < s.size() && IsBlank(s[*i])) ++*i;
}

// A bare word (up to a blank or '=') or a double-quoted text; false for an
// unterminated quote or an empty word.
bool ReadToken(std::string_view s, size_t* i, bool stopAtEquals, std::string* out) {
  out->clear();
  // Quoted text has no escapes and ends at the next quote. It may be empty and still succeed,
  // unlike a bare word.
  if (*i < s.size() && s[*i] == '"') {
    size_t end = s.find('"', *i + 1);
    if (end == std::string_view::npos) return false;
    out->assign(s.substr(*i + 1, end - *i - 1));
    *i = end + 1;
    return true;
  }
  size_t start = *i;
  while (*i < s.size() && !IsBlank(s[*i]) && !(stopAtEquals && s[*i] == '=') && s[*i] != '"') ++*i;
  out->assign(s.substr(start, *i - start));
  return !out->empty();
}

bool KnownKind(const std::string& kind) {
  return kind == "camera" || kind == "dv" || kind == "crossbar" || kind == "mic";
}

}  // namespace

std::string VirtualDevice::Get(const std::string& key, const std::string& fallback) const {
  auto it = keys.find(key);
  return it == keys.end() ? fallback : it->second;
}

bool ParseVirtualDeviceLine(std::string_view line, VirtualDevice* device, std::string* reason) {
  *device = VirtualDevice{};
  size_t i = 0;
  SkipBlanks(line, &i);
  if (i == line.size() || line[i] == '#') {
    *reason = "blank";
    return false;
  }
  if (!ReadToken(line, &i, false, &device->kind) || !KnownKind(device->kind)) {
    *reason = "unknown device kind";
    return false;
  }
  SkipBlanks(line, &i);
  // ReadToken would also accept a bare word, so the opening quote is tested first.
  if (i >= line.size() || line[i] != '"' || !ReadToken(line, &i, false, &device->name) || device->name.empty()) {
    *reason = "the name must be a quoted text";
    return false;
  }
  for (;;) {
    size_t before = i;
    SkipBlanks(line, &i);
    if (i == line.size()) break;
    // No blank was skipped, so two items touch, as in a="1"b=2.
    if (i == before) {
      *reason = "values must be separated by blanks";
      return false;
    }
    std::string key, value;
    // The equals sign must follow the key directly; "a = b" is refused.
    if (!ReadToken(line, &i, true, &key) || i >= line.size() || line[i] != '=') {
      *reason = "expected key=value";
      return false;
    }
    ++i;
    // A blank or the line's end right after the equals sign leaves the value empty. A value may
    // itself contain equals signs: a=b=c gives a the value b=c.
    if (i < line.size() && !IsBlank(line[i])) {
      if (!ReadToken(line, &i, false, &value)) {
        *reason = "bad value of " + key;
        return false;
      }
    }
    // A repeated key keeps its last value.
    device->keys[key] = value;
  }
  return true;
}

std::vector<VirtualDevice> ParseVirtualDevices(std::string_view text, const LogFn& log) {
  std::vector<VirtualDevice> devices;
  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Blank and comment lines are counted too, so the number matches what an editor shows.
    ++number;
    VirtualDevice device;
    std::string reason;
    if (ParseVirtualDeviceLine(text.substr(start, end - start), &device, &reason)) {
      device.line = number;
      devices.push_back(std::move(device));
    } else if (reason != "blank" && log) {
      log("virtual devices line " + std::to_string(number) + " skipped: " + reason);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return devices;
}

std::vector<VirtualDevice> LoadVirtualDevices(const LogFn& log) {
  const char* path = std::getenv("PLV_VIRTUAL_DEVICES");
  // An unset or empty variable means no devices and is not logged, whereas a file that cannot be
  // opened is.
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (log) log(std::string("virtual devices file not readable: ") + path);
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseVirtualDevices(text.str(), log);
}

}  // namespace capture
