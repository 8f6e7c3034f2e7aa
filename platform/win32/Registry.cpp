/*
 * Implements the Windows registry calls on text files, one per predefined key, in the
 * configuration folder. A call turns its handle into a hive number and a normalized path, then
 * walks a tree of keys held in memory. Refresh reloads that tree when the file's stamp differs
 * from the one remembered; Mutate does the same under a file lock, applies one change and writes
 * the whole hive back. The public Reg functions hold g_mutex while they work, since the trees and
 * the set of open handles are shared by the process. The processor key and its parents are
 * answered without a file while a MHz source is set.
 */
#include <atomic>
#include "platform/win32/Registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/InputFile.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/ReplacementFile.h"
#include "platform/win32/WideChar.h"

namespace plv::win32 {
namespace {

// 64 MiB (67,108,864 bytes); ReadWholeFile refuses a larger file before it allocates a buffer for
// it.
constexpr size_t kMaxHiveFileBytes = 64u << 20;
// The registry's own limits: key paths of at most 512 levels, key names of
// 255 units, value names of 16383 units.
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
constexpr uint32_t kHandleMagic = 0x52454B59;  // "REKY"

// Indexed by hive number, which is the predefined key minus 0x80000000: 0x80000002 gives index 2,
// HKEY_LOCAL_MACHINE. The order must therefore stay as it is; the names also become the file
// names.
const char* const kHiveNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

struct Value {
  // Empty for a key's default value, which the file form writes as '@'.
  std::u16string name;
  DWORD type;
  // Raw bytes as the caller passed them, numbers and text units little-endian; a REG_SZ read from
  // a quoted string includes its two terminator bytes.
  std::vector<BYTE> data;
};

// One key: its own name part as first written, its values in the order they
// were added (with an index by folded name) and its subkeys by folded name.
struct Key {
  std::u16string name;
  // valueIndex holds positions in this vector, so an insertion or removal here must update both.
  std::vector<Value> values;
  std::unordered_map<std::u16string, size_t> valueIndex;
  // Ordered by folded name, which fixes both the order of sections in the file and the index order
  // RegEnumKeyExW reports.
  std::map<std::u16string, std::unique_ptr<Key>> children;
};

// The root of a hive is a key with an empty name.
struct Hive {
  Key root;
  bool known = false;  // the stamp below describes what `root` came from
  // False when the stamp records that there was no file; mtime, size and inode mean nothing then.
  bool exists = false;
  struct timespec mtime {};
  off_t size = 0;
  ino_t inode = 0;
};

// What an HKEY points to unless it is a predefined key. It keeps a path and not a Key pointer,
// because a reload replaces the whole tree; the key is looked up again on each use and may be gone
// by then.
struct Handle {
  uint32_t magic;
  int hive;
  std::u16string path;
  REGSAM access;
};

// Guards g_hives and g_handles. RegQueryValueExW calls the MHz source while holding it; being
// recursive, it lets that callback make registry calls on the same thread.
std::recursive_mutex g_mutex;
// References to the mapped hives stay valid when others are added, which Refresh and Mutate rely
// on.
std::map<std::string, Hive> g_hives;  // by file
std::set<Handle*> g_handles;

// Upper-cases unit by unit, so the length never changes. Lookup keys for names must go through
// here on both insertion and search, or names differing only in case would no longer match.
std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = ToWUpper(c);
  return out;
}

// A valid UTF-16 pair is a high half (D800 to DBFF) followed directly by a low half (DC00 to
// DFFF).
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Splits at '\', drops empty parts. The reason it is refused, or null: the
// file form carries no control characters or unpaired surrogates in key
// names, and the registry's depth and name limits hold.
const char* NormalizeKeyPath(std::u16string_view path, std::u16string* out) {
  // For example "\Software\\Test\" becomes "Software\Test", and a path of backslashes only becomes
  // the empty path, which names the base key itself. On refusal *out may hold the parts read so
  // far.
  out->clear();
  size_t i = 0, depth = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == u'\\') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != u'\\') {
      char16_t c = path[i];
      if (c < 0x20 || c == 0x7F) return "a control character in a key name";
      if (IsHigh(c)) {
        if (i + 1 >= path.size() || !IsLow(path[i + 1])) return "an unpaired surrogate in a key name";
        // Steps over the high half; the common increment below then passes the low one, so it is
        // not taken for an unpaired unit. A pair counts as two units towards the name limit.
        ++i;
      } else if (IsLow(c)) {
        return "an unpaired surrogate in a key name";
      }
      ++i;
    }
    if (i > start) {
      if (i - start > kMaxKeyNameUnits) return "a key name longer than 255 units";
      if (++depth > kMaxKeyDepth) return "a key path deeper than 512 levels";
      if (!out->empty()) *out += u'\\';
      out->append(path.substr(start, i - start));
    }
  }
  return nullptr;
}

// Expects a normalized path, where one backslash stands between two parts: "A\B\C" has two
// separators and depth 3.
size_t KeyDepth(std::u16string_view path) {
  return path.empty() ? 0 : 1 + static_cast<size_t>(std::count(path.begin(), path.end(), u'\\'));
}

// Either side may be empty; no separator is added then, which keeps the result in normalized form.
std::u16string Join(const std::u16string& base, const std::u16string& sub) {
  if (base.empty()) return sub;
  if (sub.empty()) return base;
  return base + u'\\' + sub;
}

// ---- file form ----

void AppendHexUnit(std::string& out, char16_t c) {
  char buf[8];
  snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
  out += buf;
}

std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  std::u16string run;
  auto flush = [&] {
    out += Utf16ToUtf8(run);
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\' || c == u'"') {
      // The pending run has to go out before the escape, or the characters would change order.
      flush();
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (IsHigh(c) && (i + 1 >= text.size() || !IsLow(text[i + 1]))) ||
               (IsLow(c) && (i == 0 || !IsHigh(text[i - 1])))) {
      flush();
      AppendHexUnit(out, c);
    } else {
      run += c;
    }
  }
  flush();
  out += '"';
  return out;
}

// Accepts both cases; -1 marks a character that is not a hexadecimal digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at line[pos] (the opening quote); pos ends behind
// the closing quote.
bool Unquote(std::string_view line, size_t& pos, std::u16string* out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out->clear();
  // Collects UTF-8 bytes until an escape unit or the closing quote, so a multi-byte character is
  // never converted in halves.
  std::string run;
  auto flush = [&] {
    *out += Utf8ToUtf16(run);
    run.clear();
  };
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      flush();
      return true;
    }
    if (c != '\\') {
      run += c;
      ++pos;
      continue;
    }
    // A lone backslash at the end of the line has nothing to escape and makes the string
    // unreadable.
    if (pos + 1 >= line.size()) return false;
    char e = line[pos + 1];
    if (e == '\\' || e == '"') {
      run += e;
      pos += 2;
    } else if (e == 'u' && pos + 6 <= line.size()) {
      unsigned v = 0;
      for (size_t k = 0; k < 4; ++k) {
        int d = HexDigit(line[pos + 2 + k]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
      }
      flush();
      *out += static_cast<char16_t>(v);
      pos += 6;
    } else {
      return false;
    }
  }
  // The line ended before a closing quote.
  return false;
}

// True only for REG_SZ data that a quoted string can reproduce byte for byte: whole units, with a
// zero as the last unit and nowhere else. The bytes 41 00 00 00 qualify; 41 00 has no terminator
// and is written as a hex list instead.
bool IsPlainString(const Value& v) {
  if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
  const size_t n = v.data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = static_cast<char16_t>(v.data[2 * i] | v.data[2 * i + 1] << 8);
    if ((c == 0) != (i == n - 1)) return false;
  }
  return true;
}

// Picks the readable form only where ParseValueLine gets the same type and bytes back from it;
// anything else falls through to hex with the type number. A REG_DWORD of three bytes, for
// instance, is written as hex(4): and its bytes.
std::string FormatValue(const Value& v) {
  std::string line = v.name.empty() ? "@" : Quote(v.name);
  line += '=';
  if (IsPlainString(v)) {
    std::u16string text;
    // Stops short of the terminator, which ParseValueLine adds again: six bytes yield two units.
    for (size_t i = 0; i + 2 < v.data.size(); i += 2) text += static_cast<char16_t>(v.data[i] | v.data[i + 1] << 8);
    line += Quote(text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    char buf[24];
    // The first byte is the lowest: 01 02 00 00 is 0x00000201 and prints as dword:00000201.
    const uint32_t d = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
                       static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
    snprintf(buf, sizeof buf, "dword:%08x", d);
    line += buf;
  } else {
    char buf[24];
    if (v.type == REG_BINARY) {
      line += "hex:";
    } else {
      snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      line += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
      line += buf;
    }
  }
  return line;
}

// Takes two digits per byte with single commas between: "0a,ff" gives 10 and 255. Empty text is
// accepted and means a value without data.
bool ParseHexList(std::string_view text, std::vector<BYTE>* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return false;
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi * 16 + lo));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ',') return false;
      ++i;
      // A comma must be followed by another byte.
      if (i == text.size()) return false;
    }
  }
  return true;
}

// The line must not be empty, because its first character is read unchecked; ParseHive skips empty
// lines beforehand. On false *v may be partly filled and must be dropped. The default value has
// only the '@' form, so a quoted empty name is refused.
bool ParseValueLine(std::string_view line, Value* v) {
  size_t pos = 0;
  if (line[0] == '@') {
    v->name.clear();
    pos = 1;
  } else if (!Unquote(line, pos, &v->name) || v->name.empty() || v->name.size() > kMaxValueNameUnits) {
    return false;
  }
  // No blanks are accepted between the name and '='.
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  std::string_view rest = line.substr(pos);
  if (!rest.empty() && rest[0] == '"') {
    std::u16string text;
    size_t p = 0;
    // The closing quote has to be the last character; trailing text or blanks make the line
    // unreadable.
    if (!Unquote(rest, p, &text) || p != rest.size()) return false;
    // Text with a zero inside belongs in the hex form, as IsPlainString decides on writing.
    if (text.find(u'\0') != std::u16string::npos) return false;
    v->type = REG_SZ;
    v->data.clear();
    for (char16_t c : text) {
      v->data.push_back(static_cast<BYTE>(c & 0xFF));
      v->data.push_back(static_cast<BYTE>(c >> 8));
    }
    // The terminator is not in the file text but is part of the stored data, so callers see it in
    // the size: "AB" becomes six bytes.
    v->data.push_back(0);
    v->data.push_back(0);
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    std::string_view digits = rest.substr(6);
    if (digits.size() != 8) return false;
    uint32_t d = 0;
    for (char c : digits) {
      int h = HexDigit(c);
      if (h < 0) return false;
      d = d * 16 + static_cast<uint32_t>(h);
    }
    v->type = REG_DWORD;
    v->data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16), static_cast<BYTE>(d >> 24)};
    return true;
  }
  if (rest.substr(0, 4) == "hex:") {
    v->type = REG_BINARY;
    return ParseHexList(rest.substr(4), &v->data);
  }
  if (rest.substr(0, 4) == "hex(") {
    size_t close = rest.find("):");
    // The digits begin at position 4, so a closing position of 5 to 12 means one to eight digits,
    // as many as fit the 32-bit type.
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    uint32_t t = 0;
    for (char c : rest.substr(4, close - 4)) {
      int h = HexDigit(c);
      if (h < 0) return false;
      t = t * 16 + static_cast<uint32_t>(h);
    }
    v->type = t;
    return ParseHexList(rest.substr(close + 2), &v->data);
  }
  return false;
}

// Calls part(name) for each part of a normalized path; stops at false.
template <class Part>
bool ForEachPart(std::u16string_view path, Part part) {
  // An empty path has no parts and never calls `part`; that is how FindKey and AddKeyWithParents
  // return the root for it.
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find(u'\\', pos);
    if (next == std::u16string_view::npos) next = path.size();
    if (!part(path.substr(pos, next - pos))) return false;
    // After the last part this lands one past the end, which also ends the loop.
    pos = next + 1;
  }
  return true;
}

// The key at a normalized path, or null.
Key* FindKey(Key& root, std::u16string_view path) {
  Key* key = &root;
  ForEachPart(path, [&](std::u16string_view name) {
    auto it = key->children.find(Fold(name));
    key = it == key->children.end() ? nullptr : it->second.get();
    // Stops the walk at the first missing part, before a null key would be used for the next one.
    return key != nullptr;
  });
  return key;
}

// The key at a normalized path, made with its missing parents.
Key* AddKeyWithParents(Key& root, std::u16string_view path) {
  Key* key = &root;
  ForEachPart(path, [&](std::u16string_view name) {
    std::unique_ptr<Key>& child = key->children[Fold(name)];
    if (!child) {
      child = std::make_unique<Key>();
      // Only a new key takes its spelling from the path; an existing key keeps the one it was
      // first written with.
      child->name.assign(name);
    }
    key = child.get();
    return true;
  });
  return key;
}

// An empty name finds the default value, stored under the empty folded name. The pointer lasts
// only until key.values changes or the hive is reloaded.
Value* FindValue(Key& key, std::u16string_view name) {
  auto it = key.valueIndex.find(Fold(name));
  return it == key.valueIndex.end() ? nullptr : &key.values[it->second];
}

// Overwriting keeps the value's position and its first spelling. *changed stays false when type
// and data are the same, which spares Mutate a rewrite of the file.
void PutValue(Key& key, Value value, bool* changed) {
  if (Value* old = FindValue(key, value.name)) {
    *changed = old->type != value.type || old->data != value.data;
    old->type = value.type;
    old->data = std::move(value.data);
    return;
  }
  key.valueIndex.emplace(Fold(value.name), key.values.size());
  key.values.push_back(std::move(value));
  *changed = true;
}

bool RemoveValue(Key& key, std::u16string_view name) {
  auto it = key.valueIndex.find(Fold(name));
  if (it == key.valueIndex.end()) return false;
  const size_t at = it->second;
  key.values.erase(key.values.begin() + static_cast<ptrdiff_t>(at));
  key.valueIndex.erase(it);
  // The values behind the removed one moved down by one place. With A, B and C at 0, 1 and 2,
  // removing B turns C's index from 2 into 1.
  for (auto& [folded, index] : key.valueIndex) {
    if (index > at) --index;
  }
  return true;
}

void ClearHive(Hive& h) { h.root = Key{}; }

// Parses a hive file in one pass; false when some line could not be read
// (the rest is kept), with the first reason in *why.
bool ParseHive(const std::string& text, Key* root, std::string* why) {
  *root = Key{};
  bool clean = true;
  size_t lineNumber = 0;
  auto refuse = [&](const char* reason) {
    // Only the first refusal is reported; `clean` is still true at that moment.
    if (clean && why) *why = "line " + std::to_string(lineNumber) + ": " + reason;
    clean = false;
  };
  Key* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    ++lineNumber;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Cleared before the new key line is checked, so values below a refused key line are refused
      // too and do not end up in the preceding key.
      current = nullptr;
      // The last bracket closes the line, since a key name may itself contain ']'.
      size_t close = line.rfind(']');
      if (close == std::string_view::npos || line.find_first_not_of(" \t", close + 1) != std::string_view::npos) {
        refuse("a key line without its closing bracket");
        continue;
      }
      std::u16string path;
      if (const char* problem = NormalizeKeyPath(Utf8ToUtf16(line.substr(1, close - 1)), &path)) {
        refuse(problem);
        continue;
      }
      // A key that appears twice gets its sections merged, and for a repeated value the later line
      // wins. An empty path, "[]", selects the root.
      current = AddKeyWithParents(*root, path);
      continue;
    }
    Value v;
    if (!current) {
      refuse("a value outside a key");
      continue;
    }
    if (!ParseValueLine(line, &v)) {
      refuse("a value that cannot be read");
      continue;
    }
    bool changed = false;
    PutValue(*current, std::move(v), &changed);
  }
  return clean;
}

// Keys depth first, each key's subkeys in name order.
std::string SerializeHive(int hive, const Key& root) {
  std::string out = std::string("; ") + kHiveNames[hive] + "\n";
  struct Step {
    const Key* key;
    std::string path;
  };
  // An explicit stack replaces recursion, so deep trees do not use call depth.
  std::vector<Step> stack{{&root, std::string()}};
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    // The root gets a section, "[]", only when it has values; other keys get one even when empty,
    // or they would be lost on reload.
    if (!(step.key == &root && step.key->values.empty())) {
      out += "\n[" + step.path + "]\n";
      for (const Value& v : step.key->values) out += FormatValue(v) + "\n";
    }
    const size_t first = stack.size();
    for (const auto& [folded, child] : step.key->children) {
      std::string path = step.path.empty() ? Utf16ToUtf8(child->name) : step.path + "\\" + Utf16ToUtf8(child->name);
      stack.push_back({child.get(), std::move(path)});
    }
    // The stack hands out the last entry first, so the new children are turned round: A, B are
    // stored as B, A and A comes out first, followed by its own subkeys.
    std::reverse(stack.begin() + static_cast<ptrdiff_t>(first), stack.end());
  }
  return out;
}

// ---- files ----

bool ReadWholeFile(const std::string& path, std::string* out, struct stat* st) {
  out->clear();
  const int fd = OpenInputFile(path, st);
  if (fd < 0) return false;
  bool ok = static_cast<size_t>(st->st_size) <= kMaxHiveFileBytes;
  if (ok) {
    out->resize(static_cast<size_t>(st->st_size));
    size_t got = 0;
    while (got < out->size()) {
      ssize_t n = read(fd, out->data() + got, out->size() - got);
      // A read interrupted by a signal is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out->resize(got);
  }
  close(fd);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  return ReplaceFileContents(path, bytes.data(), bytes.size(), 0600);
}

// ParseHive leaves out lines it cannot read, so the next change would write the hive without them.
// The copy receives the complete bytes from before that.
void KeepDamagedCopy(const std::string& path, const std::string& bytes, const std::string& why) {
  WriteFileAtomically(path + ".bad", bytes);
  fprintf(stderr, "registry: %s has lines that cannot be read (%s); a copy is kept as %s.bad\n", path.c_str(),
          why.c_str(), path.c_str());
}

// An edit that keeps the size shows in the modification time, and a file put in its place shows in
// the inode. A hive remembered as absent never matches.
bool SameStamp(const Hive& h, const struct stat& st) {
  return h.exists && h.mtime.tv_sec == st.st_mtim.tv_sec && h.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         h.size == st.st_size && h.inode == st.st_ino;
}

// A null st records that the file does not exist.
void SetStamp(Hive& h, const struct stat* st) {
  h.known = true;
  h.exists = st != nullptr;
  if (st) {
    h.mtime = st->st_mtim;
    h.size = st->st_size;
    h.inode = st->st_ino;
  }
}

// Brings the hive in memory up to the file.
Hive& Refresh(int hive) {
  // Callers hold g_mutex. The returned reference is to the shared hive, and Key pointers taken
  // from it are valid only until the next reload.
  const std::string path = RegistryHiveFile(PLV_PREDEFINED_KEY(0x80000000u + static_cast<uint32_t>(hive)));
  Hive& h = g_hives[path];
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A missing file means an empty hive; it is cleared only if something may have been loaded
    // before.
    if (!h.known || h.exists) ClearHive(h);
    SetStamp(h, nullptr);
    return h;
  }
  if (h.known && SameStamp(h, st)) return h;
  std::string bytes;
  struct stat opened;
  if (!ReadWholeFile(path, &bytes, &opened)) {
    fprintf(stderr, "registry: %s cannot be read\n", path.c_str());
    ClearHive(h);
    // Recording the stamp even after a failed read keeps the hive empty without trying and
    // reporting again until the file changes.
    SetStamp(h, &st);
    return h;
  }
  std::string why;
  if (!ParseHive(bytes, &h.root, &why)) KeepDamagedCopy(path, bytes, why);
  // Uses the stamp obtained when the file was opened, not the earlier one, because the file may
  // have been replaced between the two calls.
  SetStamp(h, &opened);
  return h;
}

// Runs `change` on the hive under the hive's file lock and writes the
// result. When the write fails the hive is read again from the file, so
// memory never holds what the file does not.
LSTATUS Mutate(int hive, const std::function<LSTATUS(Key&, bool&)>& change) {
  // `change` sets its bool when it altered the tree; without that nothing is written. Callers hold
  // g_mutex, which orders threads, while the file lock orders processes.
  const std::string path = RegistryHiveFile(PLV_PREDEFINED_KEY(0x80000000u + static_cast<uint32_t>(hive)));
  if (!CreateFolderTree(TamrinConfigFolder(), 0700)) return ERROR_CANTWRITE;
  int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0) return ERROR_CANTWRITE;
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Has to come after the lock is taken, so that the change is applied to what another process
  // wrote last and does not overwrite it.
  Hive& h = Refresh(hive);
  bool changed = false;
  LSTATUS result = change(h.root, changed);
  if (changed) {
    if (result == ERROR_SUCCESS && WriteFileAtomically(path, SerializeHive(hive, h.root))) {
      struct stat st;
      // Takes the stamp of the file just written, so the next Refresh does not parse our own
      // output again.
      SetStamp(h, stat(path.c_str(), &st) == 0 ? &st : nullptr);
    } else {
      if (result == ERROR_SUCCESS) result = ERROR_CANTWRITE;
      // Without this the old stamp would still match the untouched file, and Refresh would keep
      // the altered tree.
      h.known = false;
      Refresh(hive);
    }
  }
  // Closing the descriptor also releases the lock, so it comes after the write or the reload.
  close(lock);
  return result;
}

// Returns the index into kHiveNames, or -1 for a key that is not predefined.
int PredefinedHive(HKEY key) {
  for (int i = 0; i < 3; ++i) {
    if (key == PLV_PREDEFINED_KEY(0x80000000u + static_cast<uint32_t>(i))) return i;
  }
  return -1;
}

// The hive, path and access of a handle; false for a bad handle.
bool Resolve(HKEY key, int* hive, std::u16string* path, REGSAM* access) {
  int predefined = PredefinedHive(key);
  if (predefined >= 0) {
    *hive = predefined;
    path->clear();
    *access = KEY_ALL_ACCESS;
    return true;
  }
  auto* handle = reinterpret_cast<Handle*>(key);
  // Membership in g_handles is tested before magic is read, so a pointer that is not an open
  // handle is never dereferenced.
  if (!key || !g_handles.count(handle) || handle->magic != kHandleMagic) return false;
  *hive = handle->hive;
  *path = handle->path;
  *access = handle->access;
  return true;
}

// The hive and full path of `subKey` below `key`, with the base's access.
LSTATUS ResolveSubKey(HKEY key, LPCWSTR subKey, int* hive, std::u16string* base, std::u16string* path,
                      REGSAM* baseAccess) {
  std::u16string sub;
  if (!Resolve(key, hive, base, baseAccess)) return ERROR_INVALID_HANDLE;
  // A null subKey counts as an empty path and so names `key` itself.
  if (NormalizeKeyPath(subKey ? std::u16string_view(subKey) : std::u16string_view(), &sub)) return ERROR_BADKEY;
  *path = Join(*base, sub);
  // Both halves can pass on their own and still be too deep together: 300 levels below a base of
  // 300 make 600, above the limit of 512.
  return KeyDepth(*path) > kMaxKeyDepth ? ERROR_BADKEY : ERROR_SUCCESS;
}

// The caller owns the handle until RegCloseKey deletes it.
HKEY NewHandle(int hive, const std::u16string& path, REGSAM access) {
  auto* handle = new Handle{kHandleMagic, hive, path, access};
  g_handles.insert(handle);
  return reinterpret_cast<HKEY>(handle);
}

// A null name stands for the default value, like an empty one.
std::u16string NameOrEmpty(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

// While this is null, the processor key is treated as an ordinary key of the hive file.
std::atomic<ProcessorMHzSource> g_processorSource{nullptr};

constexpr int kMachineHive = 2;

// Compared in folded form, so the literal has to be upper case.
bool IsProcessorKey(int hive, const std::u16string& path) {
  return hive == kMachineHive && g_processorSource.load() &&
         Fold(path) == u"HARDWARE\\DESCRIPTION\\SYSTEM\\CENTRALPROCESSOR\\0";
}

// Keys above the processor key open as well (they exist on every machine).
bool IsProcessorKeyParent(int hive, const std::u16string& path) {
  if (hive != kMachineHive || !g_processorSource.load()) return false;
  const std::u16string folded = Fold(path);
  for (const char16_t* parent : {u"HARDWARE", u"HARDWARE\\DESCRIPTION", u"HARDWARE\\DESCRIPTION\\SYSTEM",
                                 u"HARDWARE\\DESCRIPTION\\SYSTEM\\CENTRALPROCESSOR"})
    if (folded == parent) return true;
  return false;
}

}  // namespace

// Returns an empty string for a key that is not predefined.
std::string RegistryHiveFile(HKEY root) {
  int hive = PredefinedHive(root);
  if (hive < 0) return {};
  return TamrinConfigFolder() + "/" + kHiveNames[hive] + ".reg";
}

// Parses and writes back, which sorts the keys, merges repeated ones and drops comments and
// unreadable lines. The header line is that of hive 1, HKEY_CURRENT_USER.
std::string NormalizeRegistryHiveText(const std::string& text, bool* clean) {
  Key root;
  const bool ok = ParseHive(text, &root, nullptr);
  if (clean) *clean = ok;
  return SerializeHive(1, root);
}

void SetProcessorMHzSource(ProcessorMHzSource source) { g_processorSource.store(source); }

void ForgetRegistryHivesForTesting() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The next use of a hive starts from an unknown stamp and reads its file. Open handles go on
  // working because they hold only paths.
  g_hives.clear();
}

}  // namespace plv::win32

using namespace plv::win32;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int hive;
  std::u16string base, path;
  REGSAM baseAccess;
  if (LSTATUS r = ResolveSubKey(key, subKey, &hive, &base, &path, &baseAccess); r != ERROR_SUCCESS) return r;
  // Decided before the hive is read, so these keys open even when the file does not contain them.
  if (IsProcessorKey(hive, path) || IsProcessorKeyParent(hive, path)) {
    *result = NewHandle(hive, path, access);
    return ERROR_SUCCESS;
  }
  Hive& h = Refresh(hive);
  if (!FindKey(h.root, path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(hive, path, access);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, void*, PHKEY result,
                        DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int hive;
  std::u16string base, path;
  REGSAM baseAccess;
  if (LSTATUS r = ResolveSubKey(key, subKey, &hive, &base, &path, &baseAccess); r != ERROR_SUCCESS) return r;
  if (IsProcessorKey(hive, path) || IsProcessorKeyParent(hive, path)) return ERROR_ACCESS_DENIED;
  bool created = false;
  LSTATUS r = Mutate(hive, [&](Key& root, bool& changed) -> LSTATUS {
    // An existing key is opened without KEY_CREATE_SUB_KEY on the base handle; that right is
    // needed only to add one.
    if (FindKey(root, path)) return ERROR_SUCCESS;
    if (!(baseAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // The base can have vanished through a change to the file since its handle was opened;
    // AddKeyWithParents would quietly bring it back.
    if (!FindKey(root, base)) return ERROR_KEY_DELETED;
    AddKeyWithParents(root, path);
    created = changed = true;
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(hive, path, access);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Predefined keys have no Handle object, so closing one succeeds and does nothing.
  if (PredefinedHive(key) >= 0) return ERROR_SUCCESS;
  auto* handle = reinterpret_cast<Handle*>(key);
  if (!key || !g_handles.erase(handle)) return ERROR_INVALID_HANDLE;
  handle->magic = 0;
  delete handle;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int hive;
  std::u16string path;
  REGSAM access;
  if (!Resolve(key, &hive, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  // Declared out here because `v` may point to it until the data is copied at the end.
  Value answered;
  const Value* v = nullptr;
  if (IsProcessorKey(hive, path) || IsProcessorKeyParent(hive, path)) {
    // "~MHz" is the only value here, in any case; the parent keys have none.
    if (!IsProcessorKey(hive, path) || Fold(NameOrEmpty(name)) != u"~MHZ") return ERROR_FILE_NOT_FOUND;
    ProcessorMHzSource source = g_processorSource.load();
    const DWORD mhz = source ? source() : 0;
    answered = Value{u"~MHz", REG_DWORD, std::vector<BYTE>(sizeof mhz)};
    memcpy(answered.data.data(), &mhz, sizeof mhz);
    v = &answered;
  } else {
    Hive& h = Refresh(hive);
    Key* k = FindKey(h.root, path);
    if (!k) return ERROR_FILE_NOT_FOUND;
    v = FindValue(*k, NameOrEmpty(name));
    if (!v) return ERROR_FILE_NOT_FOUND;
  }
  // Set before the size checks, so the caller learns the type even from a size query or
  // ERROR_MORE_DATA.
  if (type) *type = v->type;
  const DWORD needed = static_cast<DWORD>(v->data.size());
  if (!size) return ERROR_SUCCESS;
  if (!data) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // *size is in bytes. For a four-byte REG_DWORD and a buffer of 2, *size becomes 4 and the buffer
  // is left untouched.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) memcpy(data, v->data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (size && !data) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int hive;
  std::u16string path;
  REGSAM access;
  if (!Resolve(key, &hive, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE) || IsProcessorKey(hive, path) || IsProcessorKeyParent(hive, path))
    return ERROR_ACCESS_DENIED;
  // Copied before Mutate runs; a size of 0 with null data gives an empty value.
  Value value{NameOrEmpty(name), type, std::vector<BYTE>(data, data + size)};
  if (value.name.size() > kMaxValueNameUnits) return ERROR_INVALID_PARAMETER;
  return Mutate(hive, [&](Key& root, bool& changed) -> LSTATUS {
    Key* k = FindKey(root, path);
    if (!k) return ERROR_KEY_DELETED;
    PutValue(*k, std::move(value), &changed);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int hive;
  std::u16string path;
  REGSAM access;
  if (!Resolve(key, &hive, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE) || IsProcessorKey(hive, path) || IsProcessorKeyParent(hive, path))
    return ERROR_ACCESS_DENIED;
  const std::u16string valueName = NameOrEmpty(name);
  return Mutate(hive, [&](Key& root, bool& changed) -> LSTATUS {
    Key* k = FindKey(root, path);
    // A missing key and a missing value give the same error, and `changed` stays false, so the
    // file is not rewritten.
    if (!k || !RemoveValue(*k, valueName)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD*, LPWSTR keyClass,
                      DWORD* classSize, void*) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int hive;
  std::u16string path;
  REGSAM access;
  if (!Resolve(key, &hive, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Hive& h = Refresh(hive);
  Key* k = FindKey(h.root, path);
  // A key that no longer exists ends the enumeration like an index past the last subkey.
  if (!k || index >= k->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = k->children.begin();
  std::advance(it, index);
  const std::u16string& child = it->second->name;
  // On input *nameSize counts the terminator, on success it does not: "Fonts" needs room for 6
  // units and reports 5. When the room is too small, the 6 is reported.
  if (child.size() + 1 > *nameSize) {
    *nameSize = static_cast<DWORD>(child.size() + 1);
    return ERROR_MORE_DATA;
  }
  WcsCpyN(name, child.c_str(), *nameSize);
  *nameSize = static_cast<DWORD>(child.size());
  // Keys carry no class here, so the caller gets an empty string and a length of 0.
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  return ERROR_SUCCESS;
}
