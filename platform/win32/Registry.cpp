#include "platform/win32/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"

namespace plv::win32 {
namespace {

constexpr size_t kMaxHiveFileBytes = 64u << 20;
constexpr uint32_t kHandleMagic = 0x52454B59;  // "REKY"

const char* const kHiveNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

struct Value {
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string name;  // the full path as first written
  std::vector<Value> values;
};

// Folded full path -> key. The root of the hive is the key "".
using KeyMap = std::map<std::u16string, Key>;

struct Hive {
  KeyMap keys;
  bool known = false;  // the stamp below describes what `keys` came from
  bool exists = false;
  struct timespec mtime {};
  off_t size = 0;
  ino_t inode = 0;
};

struct Handle {
  uint32_t magic;
  int hive;
  std::u16string path;
  REGSAM access;
};

std::recursive_mutex g_mutex;
std::map<std::string, Hive> g_hives;  // by file
std::set<Handle*> g_handles;

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = ToWUpper(c);
  return out;
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Splits at '\', drops empty parts. False for control characters or
// unpaired surrogates, which the file form does not carry in key names.
bool NormalizeKeyPath(std::u16string_view path, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == u'\\') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != u'\\') {
      char16_t c = path[i];
      if (c < 0x20 || c == 0x7F) return false;
      if (IsHigh(c)) {
        if (i + 1 >= path.size() || !IsLow(path[i + 1])) return false;
        ++i;
      } else if (IsLow(c)) {
        return false;
      }
      ++i;
    }
    if (i > start) {
      if (!out->empty()) *out += u'\\';
      out->append(path.substr(start, i - start));
    }
  }
  return true;
}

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
  return false;
}

bool IsPlainString(const Value& v) {
  if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
  const size_t n = v.data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = static_cast<char16_t>(v.data[2 * i] | v.data[2 * i + 1] << 8);
    if ((c == 0) != (i == n - 1)) return false;
  }
  return true;
}

std::string FormatValue(const Value& v) {
  std::string line = v.name.empty() ? "@" : Quote(v.name);
  line += '=';
  if (IsPlainString(v)) {
    std::u16string text;
    for (size_t i = 0; i + 2 < v.data.size(); i += 2) text += static_cast<char16_t>(v.data[i] | v.data[i + 1] << 8);
    line += Quote(text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    char buf[24];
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
      if (i == text.size()) return false;
    }
  }
  return true;
}

bool ParseValueLine(std::string_view line, Value* v) {
  size_t pos = 0;
  if (line[0] == '@') {
    v->name.clear();
    pos = 1;
  } else if (!Unquote(line, pos, &v->name) || v->name.empty()) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  std::string_view rest = line.substr(pos);
  if (!rest.empty() && rest[0] == '"') {
    std::u16string text;
    size_t p = 0;
    if (!Unquote(rest, p, &text) || p != rest.size()) return false;
    if (text.find(u'\0') != std::u16string::npos) return false;
    v->type = REG_SZ;
    v->data.clear();
    for (char16_t c : text) {
      v->data.push_back(static_cast<BYTE>(c & 0xFF));
      v->data.push_back(static_cast<BYTE>(c >> 8));
    }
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

void AddKeyWithParents(KeyMap& keys, const std::u16string& path) {
  size_t pos = 0;
  keys.try_emplace(u"", Key{u"", {}});
  for (;;) {
    size_t next = path.find(u'\\', pos);
    std::u16string prefix = path.substr(0, next);
    if (!prefix.empty()) keys.try_emplace(Fold(prefix), Key{prefix, {}});
    if (next == std::u16string::npos) break;
    pos = next + 1;
  }
}

Value* FindValue(Key& key, std::u16string_view name) {
  const std::u16string folded = Fold(name);
  for (Value& v : key.values) {
    if (Fold(v.name) == folded) return &v;
  }
  return nullptr;
}

// Parses a hive file; false when some line could not be read (the rest is
// kept).
bool ParseHive(const std::string& text, KeyMap* keys) {
  keys->clear();
  keys->emplace(u"", Key{u"", {}});
  bool clean = true;
  Key* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      std::u16string path;
      if (close == std::string_view::npos || line.find_first_not_of(" \t", close + 1) != std::string_view::npos ||
          !NormalizeKeyPath(Utf8ToUtf16(line.substr(1, close - 1)), &path)) {
        clean = false;
        current = nullptr;
        continue;
      }
      AddKeyWithParents(*keys, path);
      current = &(*keys)[Fold(path)];
      continue;
    }
    Value v;
    if (!current || !ParseValueLine(line, &v)) {
      clean = false;
      continue;
    }
    if (Value* old = FindValue(*current, v.name)) {
      *old = std::move(v);
    } else {
      current->values.push_back(std::move(v));
    }
  }
  return clean;
}

std::string SerializeHive(int hive, const KeyMap& keys) {
  std::string out = std::string("; ") + kHiveNames[hive] + "\n";
  for (const auto& [folded, key] : keys) {
    if (key.name.empty() && key.values.empty()) continue;
    out += "\n[" + Utf16ToUtf8(key.name) + "]\n";
    for (const Value& v : key.values) out += FormatValue(v) + "\n";
  }
  return out;
}

// ---- files ----

bool ReadWholeFile(const std::string& path, std::string* out, struct stat* st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, st) == 0 && S_ISREG(st->st_mode) && static_cast<size_t>(st->st_size) <= kMaxHiveFileBytes;
  out->clear();
  if (ok) {
    out->resize(static_cast<size_t>(st->st_size));
    size_t got = 0;
    while (got < out->size()) {
      ssize_t n = read(fd, out->data() + got, out->size() - got);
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
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(name.data());
  return ok;
}

void KeepDamagedCopy(const std::string& path, const std::string& bytes) {
  WriteFileAtomically(path + ".bad", bytes);
  fprintf(stderr, "registry: %s has lines that cannot be read; a copy is kept as %s.bad\n", path.c_str(), path.c_str());
}

bool SameStamp(const Hive& h, const struct stat& st) {
  return h.exists && h.mtime.tv_sec == st.st_mtim.tv_sec && h.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         h.size == st.st_size && h.inode == st.st_ino;
}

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
  const std::string path = RegistryHiveFile(PLV_PREDEFINED_KEY(0x80000000u + static_cast<uint32_t>(hive)));
  Hive& h = g_hives[path];
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (!h.known || h.exists) {
      h.keys.clear();
      h.keys.emplace(u"", Key{u"", {}});
    }
    SetStamp(h, nullptr);
    return h;
  }
  if (h.known && SameStamp(h, st)) return h;
  std::string bytes;
  struct stat opened;
  if (!ReadWholeFile(path, &bytes, &opened)) {
    fprintf(stderr, "registry: %s cannot be read\n", path.c_str());
    h.keys.clear();
    h.keys.emplace(u"", Key{u"", {}});
    SetStamp(h, &st);
    return h;
  }
  if (!ParseHive(bytes, &h.keys)) KeepDamagedCopy(path, bytes);
  SetStamp(h, &opened);
  return h;
}

// Runs `change` on a copy of the hive under the hive's file lock and writes
// the result; the hive in memory takes the copy only when the write worked.
LSTATUS Mutate(int hive, const std::function<LSTATUS(KeyMap&, bool&)>& change) {
  const std::string path = RegistryHiveFile(PLV_PREDEFINED_KEY(0x80000000u + static_cast<uint32_t>(hive)));
  if (!CreateFolderTree(TamrinConfigFolder(), 0700)) return ERROR_CANTWRITE;
  int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0) return ERROR_CANTWRITE;
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  Hive& h = Refresh(hive);
  KeyMap copy = h.keys;
  bool changed = false;
  LSTATUS result = change(copy, changed);
  if (result == ERROR_SUCCESS && changed) {
    if (WriteFileAtomically(path, SerializeHive(hive, copy))) {
      h.keys = std::move(copy);
      struct stat st;
      SetStamp(h, stat(path.c_str(), &st) == 0 ? &st : nullptr);
    } else {
      result = ERROR_CANTWRITE;
    }
  }
  close(lock);
  return result;
}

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
  if (!NormalizeKeyPath(subKey ? std::u16string_view(subKey) : std::u16string_view(), &sub)) return ERROR_BADKEY;
  *path = Join(*base, sub);
  return ERROR_SUCCESS;
}

HKEY NewHandle(int hive, const std::u16string& path, REGSAM access) {
  auto* handle = new Handle{kHandleMagic, hive, path, access};
  g_handles.insert(handle);
  return reinterpret_cast<HKEY>(handle);
}

std::u16string NameOrEmpty(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

std::string RegistryHiveFile(HKEY root) {
  int hive = PredefinedHive(root);
  if (hive < 0) return {};
  return TamrinConfigFolder() + "/" + kHiveNames[hive] + ".reg";
}

std::string NormalizeRegistryHiveText(const std::string& text, bool* clean) {
  KeyMap keys;
  const bool ok = ParseHive(text, &keys);
  if (clean) *clean = ok;
  return SerializeHive(1, keys);
}

void ForgetRegistryHivesForTesting() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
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
  Hive& h = Refresh(hive);
  if (!path.empty() && !h.keys.count(Fold(path))) return ERROR_FILE_NOT_FOUND;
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
  bool created = false;
  LSTATUS r = Mutate(hive, [&](KeyMap& keys, bool& changed) -> LSTATUS {
    if (path.empty() || keys.count(Fold(path))) return ERROR_SUCCESS;
    if (!(baseAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (!base.empty() && !keys.count(Fold(base))) return ERROR_KEY_DELETED;
    AddKeyWithParents(keys, path);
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
  Hive& h = Refresh(hive);
  auto it = h.keys.find(Fold(path));
  if (it == h.keys.end()) return ERROR_FILE_NOT_FOUND;
  const Value* v = FindValue(it->second, NameOrEmpty(name));
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  const DWORD needed = static_cast<DWORD>(v->data.size());
  if (!size) return ERROR_SUCCESS;
  if (!data) {
    *size = needed;
    return ERROR_SUCCESS;
  }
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
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Value value{NameOrEmpty(name), type, std::vector<BYTE>(data, data + size)};
  return Mutate(hive, [&](KeyMap& keys, bool& changed) -> LSTATUS {
    auto it = keys.find(Fold(path));
    if (it == keys.end()) return ERROR_KEY_DELETED;
    if (Value* old = FindValue(it->second, value.name)) {
      changed = old->type != value.type || old->data != value.data;
      old->type = value.type;
      old->data = value.data;
    } else {
      it->second.values.push_back(value);
      changed = true;
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int hive;
  std::u16string path;
  REGSAM access;
  if (!Resolve(key, &hive, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string folded = Fold(NameOrEmpty(name));
  return Mutate(hive, [&](KeyMap& keys, bool& changed) -> LSTATUS {
    auto it = keys.find(Fold(path));
    if (it == keys.end()) return ERROR_FILE_NOT_FOUND;
    std::vector<Value>& values = it->second.values;
    for (size_t i = 0; i < values.size(); ++i) {
      if (Fold(values[i].name) == folded) {
        values.erase(values.begin() + static_cast<ptrdiff_t>(i));
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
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
  const std::u16string prefix = path.empty() ? std::u16string() : Fold(path) + u'\\';
  DWORD n = 0;
  for (auto it = h.keys.lower_bound(prefix); it != h.keys.end(); ++it) {
    const std::u16string& folded = it->first;
    if (folded.compare(0, prefix.size(), prefix) != 0) break;
    if (folded.size() == prefix.size() || folded.find(u'\\', prefix.size()) != std::u16string::npos) continue;
    if (n++ != index) continue;
    const std::u16string child = it->second.name.substr(it->second.name.size() - (folded.size() - prefix.size()));
    if (child.size() + 1 > *nameSize) {
      *nameSize = static_cast<DWORD>(child.size() + 1);
      return ERROR_MORE_DATA;
    }
    WcsCpyN(name, child.c_str(), *nameSize);
    *nameSize = static_cast<DWORD>(child.size());
    if (keyClass && classSize && *classSize) keyClass[0] = 0;
    if (classSize) *classSize = 0;
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_ITEMS;
}
