/*
 * Collects name/value texts from program calls, the command line and a configuration file in one
 * list, and turns them into checked numbers, strings and flags on request. The filling functions
 * go through Add, which appends without looking for duplicates, while Find returns the first
 * match, so the earliest entry of a name wins. The getters rely on Prepare to settle help,
 * filtering and absent entries, then leave their outcome in the entry. UciCheck reports from those
 * outcomes and so belongs after the last getter.
 */
#include "flvlib/mp3encoder/core/mathlib/Uci.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxEntries = 1000;
constexpr int kMaxProgramSet = 20;
constexpr size_t kNameCompare = 100;
constexpr size_t kLineKept = 1123;
constexpr size_t kArgsJoined = 1024;

// erroneous stays set once a getter has failed, while lastCode follows later requests. UciCheck
// uses the first to print extended help and the second to find entries that nobody asked for.
struct Entry {
  std::string name;
  std::string value;
  bool seen = false;
  bool erroneous = false;
  bool fromOutside = false;  // command line or configuration file
  std::string extendedHelp;
  int32_t lastCode = kUciNeverRequested;
};

// An empty filter means no restriction. helpMode 1 makes getters print their help line instead of
// reading; 2, set when names follow -h, lets them read as usual. elementIndex and elementCount
// keep 0 and 1, so a scalar getter expects exactly one token.
struct Registry {
  bool exists = false;
  std::vector<Entry> entries;
  std::vector<std::string> programSet;
  std::vector<std::string> filter;
  int helpMode = 0;
  int argIndex = -1;
  int elementIndex = 0;
  int elementCount = 1;
};

Registry& R() {
  static Registry r;
  return r;
}

// Names that agree in their first 100 characters count as the same parameter.
bool SameName(const std::string& a, const char* b) { return std::strncmp(a.c_str(), b, kNameCompare) == 0; }

Entry* Find(const char* name) {
  for (Entry& e : R().entries)
    if (SameName(e.name, name)) return &e;
  return nullptr;
}

int32_t Add(const std::string& name, const std::string& value, bool outside) {
  Registry& r = R();
  if (static_cast<int>(r.entries.size()) >= kMaxEntries) return kUciFull;
  Entry e;
  e.name = name;
  e.value = value;
  e.fromOutside = outside;
  r.entries.push_back(std::move(e));
  return kUciOk;
}

bool Available(const char* name) {
  Registry& r = R();
  if (r.filter.empty()) return true;
  for (const auto& f : r.filter)
    if (SameName(f, name)) return true;
  for (const auto& p : r.programSet)
    if (SameName(p, name)) return true;
  return false;
}

std::vector<std::string> Tokens(const std::string& value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != '\t') ++j;
    if (j > i) out.push_back(value.substr(i, j - i));
    i = j;
  }
  return out;
}

// Steps common to every getter; returns -1 when the value is to be parsed
// into `tokens`, else the code to return.
int32_t Prepare(const char* name, const char* typeText, int count, const char* help, std::vector<std::string>* tokens,
                Entry** entryOut) {
  Registry& r = R();
  if (!r.exists || !name) return kUciNotFound;
  // A filtered-out name gives kUciOk and leaves the caller's default in place, just as an entry
  // without a value does; UciGetFlag has to tell the two apart itself.
  if (!Available(name)) return kUciOk;
  Entry* e = Find(name);
  if (r.helpMode == 1) {
    if (!e) {
      // An unknown name gets an entry here so that its seen mark can keep a second request from
      // printing the line again.
      if (Add(name, "", false) != kUciOk) return kUciFull;
      e = &r.entries.back();
    }
    if (!e->seen) {
      e->seen = true;
      if (count > 1)
        std::printf("-%s %d*%s\t\t", name, count, typeText);
      else if (*typeText)
        std::printf("-%s %s\t\t", name, typeText);
      else
        std::printf("-%s\t\t\t", name);
      if (help)
        std::printf("%s\n", help);
      else
        std::printf("\n");
    }
    return kUciHelp;
  }
  if (!e) return kUciNotFound;
  *entryOut = e;
  // After a failure the default stays: later requests for the same entry return kUciOk without
  // parsing again.
  if (e->erroneous || e->value.empty()) return e->lastCode = kUciOk;
  *tokens = Tokens(e->value);
  return -1;
}

int32_t Fail(Entry* e, int32_t code, const char* extendedHelp) {
  e->erroneous = true;
  e->lastCode = code;
  if (extendedHelp) e->extendedHelp = extendedHelp;
  const char* note = code == kUciRange ? "Range Check failed" : code == kUciTooFew ? "Too few arguments in configuration"
                                                                                    : "Too many arguments in configuration";
  (void)note;
  return code;
}

bool ParseInt(const std::string& t, int32_t* v) {
  errno = 0;
  char* end = nullptr;
  // Base 0 reads 0x10 as 16 and 010 as 8. The whole token must be consumed, so 12k is refused.
  long long x = std::strtoll(t.c_str(), &end, 0);
  if (end == t.c_str() || *end || errno) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

bool ParseFloat(const std::string& t, float* v) {
  char* end = nullptr;
  double x = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end) return false;
  *v = static_cast<float>(x);
  return true;
}

// Reads count values, starting at token first, from a value that must hold exactly expected
// tokens. Values are stored as they pass: for "1 2 x" with count 3, out[0] and out[1] are already
// written when the third token makes the call return kUciRange.
template <typename T, typename Parse, typename Check>
int32_t GetArray(const char* name, const char* typeText, int32_t count, int32_t first, int32_t expected,
                 const char* help, const char* extendedHelp, T* out, Parse parse, Check check) {
  std::vector<std::string> tokens;
  Entry* e = nullptr;
  int32_t code = Prepare(name, typeText, expected, help, &tokens, &e);
  if (code >= 0) return code;
  if (static_cast<int32_t>(tokens.size()) < expected) return Fail(e, kUciTooFew, extendedHelp);
  if (static_cast<int32_t>(tokens.size()) > expected) return Fail(e, kUciTooMany, extendedHelp);
  for (int32_t i = 0; i < count; ++i) {
    T v{};
    if (!parse(tokens[first + i], &v) || !check(v)) return Fail(e, kUciRange, extendedHelp);
    out[i] = v;
  }
  return e->lastCode = kUciOk;
}

}  // namespace

std::mutex& UciMutex() {
  static std::mutex m;
  return m;
}

bool UciExists() { return R().exists; }

// Called while a registry exists, it destroys that registry and returns kUciNoMemory, so there is
// none until the next call.
int32_t UciInit() {
  Registry& r = R();
  if (r.exists) {
    UciExit();
    return kUciNoMemory;
  }
  r.entries.clear();
  // Add stops at kMaxEntries, so with this room reserved push_back never moves the entries, and an
  // Entry pointer stays valid until they are cleared.
  r.entries.reserve(kMaxEntries);
  r.exists = true;
  r.filter.clear();
  r.programSet.clear();
  r.helpMode = 0;
  return kUciOk;
}

void UciExit() {
  Registry& r = R();
  r.entries.clear();
  r.filter.clear();
  r.programSet.clear();
  r.exists = false;
  r.argIndex = -1;
  r.helpMode = 0;
}

// Replaces the filter; an empty list lifts the restriction. UciInit clears the filter, so this
// call has to follow it.
int32_t UciSetArgs(const char* const* names, int32_t n) {
  Registry& r = R();
  r.filter.clear();
  for (int32_t i = 0; names && i < n; ++i)
    if (names[i]) r.filter.emplace_back(names[i]);
  return kUciOk;
}

// The name joins programSet and so passes Available even when the filter does not list it. The
// entry is not marked fromOutside, so UciCheck does not complain if no module reads it. Set before
// UciParseArgs, it takes precedence over a command-line value of the same name.
int32_t UciSet(const char* name, const char* value) {
  Registry& r = R();
  if (!r.exists) return kUciNotFound;
  if (!name || static_cast<int>(r.programSet.size()) >= kMaxProgramSet) return kUciOk;
  int32_t code = Add(name, value ? value : "", false);
  if (code == kUciOk) r.programSet.emplace_back(name);
  return code;
}

// The arguments "in.wav -amp 1 2" give an entry "1", named after its position, with the value
// in.wav, and an entry "amp" with the value "1 2". A value runs until the next argument that
// begins with '-'.
int32_t UciParseArgs(int32_t argc, const char* const* argv) {
  Registry& r = R();
  if (!r.exists) {
    std::fputs("No internal list available, call UciInit() first!!\n", stderr);
    return kUciNotFound;
  }
  int32_t code = kUciOk;
  bool help = false;
  for (r.argIndex = 1; r.argIndex < argc;) {
    const char* token = argv[r.argIndex] ? argv[r.argIndex] : "";
    if (std::strcmp(token, "-h") == 0) {
      help = true;
      r.helpMode = 1;
      ++r.argIndex;
      while (r.argIndex < argc && argv[r.argIndex] && argv[r.argIndex][0] != '-') {
        code = Add(argv[r.argIndex], "", true);
        if (code == kUciFull) return code;
        r.helpMode = 2;
        ++r.argIndex;
      }
      continue;
    }
    if (token[0] == '-' && token[1]) {
      std::string value;
      ++r.argIndex;
      while (r.argIndex < argc && argv[r.argIndex] && argv[r.argIndex][0] != '-') {
        std::string piece = argv[r.argIndex];
        if (!value.empty()) piece = " " + piece;
        // value never grows past kArgsJoined, so this unsigned difference cannot wrap.
        size_t room = kArgsJoined - value.size();
        value += piece.substr(0, std::min(room, piece.size()));
        ++r.argIndex;
      }
      code = Add(token + 1, value, true);
    } else {
      code = Add(std::to_string(r.argIndex), token, true);
      ++r.argIndex;
    }
    if (code == kUciFull) return code;
  }
  return help ? kUciHelp : code;
}

// Section names are put before a parameter without a separator: after "psy:" the line "amp 3 /
// note" gives the entry psyamp with the value 3. END closes the innermost section, and a line
// whose first token begins with // is skipped.
int32_t UciReadConfig(const char* path) {
  Registry& r = R();
  if (!r.exists) {
    std::fputs("No internal list available, call UciInit() first!!\n", stderr);
    return kUciNotFound;
  }
  std::FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return kUciNoFile;
  std::vector<std::string> sections;
  int32_t code = kUciOk;
  std::string line;
  bool more = true;
  while (more && code != kUciFull) {
    // One line of any length; only its first kLineKept characters are kept.
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n')
      if (line.size() < kLineKept) line += static_cast<char>(c);
    // A last line without a newline is still processed before the loop ends.
    if (c == EOF) {
      more = false;
      if (line.empty()) break;
    }
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j == i) continue;
    std::string token = line.substr(i, j - i);
    if (token.compare(0, 2, "//") == 0) continue;
    if (token == "END") {
      if (!sections.empty()) sections.pop_back();
      continue;
    }
    std::string prefix;
    for (const auto& s : sections) prefix += s;
    if (token.back() == ':') {
      sections.push_back(token.substr(0, token.size() - 1));
      continue;
    }
    std::string value = line.substr(j);
    // A single slash already ends the value, so a value from the file cannot contain one.
    size_t slash = value.find('/');
    if (slash != std::string::npos) value.resize(slash);
    size_t a = value.find_first_not_of(" \t\r");
    size_t b = value.find_last_not_of(" \t\r");
    value = a == std::string::npos ? "" : value.substr(a, b - a + 1);
    code = Add(prefix + token, value, true);
  }
  std::fclose(f);
  return code;
}

// Destroys the registry after printing, so a pointer from UciExtendedHelpOf must not be used
// afterwards. If several entries have something to report, the last one that sets the code decides
// the result.
int32_t UciCheck() {
  Registry& r = R();
  int32_t code = kUciOk;
  for (const Entry& e : r.entries) {
    if (e.erroneous) {
      if (!e.extendedHelp.empty()) {
        std::printf("Extended Help for commandline argument -%s:\n%s\n\n", e.name.c_str(), e.extendedHelp.c_str());
        code = kUciExtendedHelp;
      } else {
        std::printf("No extended help available for commandline argument -%s\n", e.name.c_str());
      }
    }
    // A later duplicate from outside also lands here, because Find stops at the first entry of
    // that name.
    if (e.fromOutside && e.lastCode == kUciNeverRequested && !e.seen) {
      std::printf("***\nIllegal parameter in configuration, no request to %s \"%s\".\n***\n", e.name.c_str(),
                  e.value.c_str());
      code = kUciNeverRequested;
    }
  }
  UciExit();
  return code;
}

int32_t UciGetIntArray(const char* name, int32_t count, int32_t min, int32_t max, const char* help,
                       const char* extendedHelp, int32_t* out) {
  if (count <= 0 || !out) return kUciOk;
  // Equal limits switch the range check off.
  return GetArray<int32_t>(name, "int", count, 0, count, help, extendedHelp, out, ParseInt,
                           [&](int32_t v) { return min == max || (v >= min && v <= max); });
}

int32_t UciGetInt(const char* name, int32_t min, int32_t max, const char* help, const char* extendedHelp,
                  int32_t* out) {
  Registry& r = R();
  return GetArray<int32_t>(name, "int", 1, r.elementIndex, r.elementCount, help, extendedHelp, out, ParseInt,
                           [&](int32_t v) { return min == max || (v >= min && v <= max); });
}

int32_t UciGetFloatArray(const char* name, int32_t count, float min, float max, const char* help,
                         const char* extendedHelp, float* out) {
  if (count <= 0 || !out) return kUciOk;
  // Unlike the integer getters, equal limits here accept just that one value. A NaN fails both
  // comparisons and is refused.
  return GetArray<float>(name, "float", count, 0, count, help, extendedHelp, out, ParseFloat,
                         [&](float v) { return v >= min && v <= max; });
}

int32_t UciGetFloat(const char* name, float min, float max, const char* help, const char* extendedHelp, float* out) {
  Registry& r = R();
  return GetArray<float>(name, "float", 1, r.elementIndex, r.elementCount, help, extendedHelp, out, ParseFloat,
                         [&](float v) { return v >= min && v <= max; });
}

int32_t UciGetString(const char* name, const char* help, const char* extendedHelp, char* buffer, int32_t size) {
  std::vector<std::string> tokens;
  Entry* e = nullptr;
  int32_t code = Prepare(name, "string", 1, help, &tokens, &e);
  if (code >= 0) return code;
  // The raw value is copied, not its tokens, so inner spaces survive: "ab cd" with size 4 gives
  // "ab " and kUciTruncated. For an empty value Prepare has already returned, and the buffer is
  // untouched.
  const std::string& v = e->value;
  if (!buffer || size <= 0) return e->lastCode = kUciTruncated;
  size_t n = std::min(v.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, v.data(), n);
  buffer[n] = 0;
  return e->lastCode = (n < v.size() ? kUciTruncated : kUciOk);
}

int32_t UciGetFlag(const char* name, const char* help, const char* extendedHelp, int32_t* out) {
  if (out) *out = 0;
  Registry& r = R();
  if (!r.exists || !name) return kUciNotFound;
  // This must come before Prepare, which answers kUciOk both for a filtered name and for a flag
  // without a value; otherwise a filtered flag would read as 1.
  if (!Available(name)) return kUciOk;
  std::vector<std::string> tokens;
  Entry* e = nullptr;
  int32_t code = Prepare(name, "", 0, help, &tokens, &e);
  if (code == kUciNotFound || code == kUciHelp) return code;
  // A flag that is present counts as set even when it carries a value, as in "-v 3", though that
  // is then recorded as kUciTooMany.
  if (out) *out = 1;
  if (code >= 0) return code;
  return Fail(e, kUciTooMany, extendedHelp);
}

const char* UciExtendedHelpOf(const char* name) {
  Entry* e = R().exists && name ? Find(name) : nullptr;
  return e && e->erroneous && !e->extendedHelp.empty() ? e->extendedHelp.c_str() : nullptr;
}
