/*
 * Gives the engine its file and path operations on top of POSIX calls and C streams. Paths may use
 * either separator: the file calls pass them through Native, while the path-splitting methods work
 * on the text as given. Results for a caller's buffer go through CopyOut or a Fits check, so one
 * that is too long is withheld, not cut. FindEngineFolder locates the engine on disk and falls
 * back to a log file read by FolderFromLog.
 */
#include "titleengine/graphics/FileSystem.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/FileTime.h"

namespace {

constexpr uint32_t kUtf8CodePage = 65001;

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool Fits(const std::string& s, size_t limit = kCGPathMax) { return s.size() < limit; }

// limit must not exceed the buffer's real size. Text of limit - 1 characters still fits, as the
// terminator needs one; longer text leaves an empty string.
void CopyOut(char* out, const std::string& s, size_t limit = kCGPathMax) {
  if (!out) return;
  if (!Fits(s, limit)) {
    out[0] = 0;
    return;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
}

// The path with '\' turned into '/', as the file system takes it.
std::string Native(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Entry names of a folder in the order the system lists them, "." and ".." left out.
bool ListNames(const std::string& folder, std::vector<std::string>* names) {
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names->emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // A trailing ':' takes no slash, so C: and a.txt join to C:a.txt.
  return IsSep(folder.back()) || folder.back() == ':' ? folder + name : folder + "/" + name;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Match(const char* n, const char* p) {
  // Iterative wildcard match with one backtrack point.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && Lower(*p) == Lower(*n))) {
      ++p;
      ++n;
    } else if (star) {
      // After a mismatch the last '*' takes in one more character. Matching aab against *ab first
      // fails at the second a, then restarts from there and succeeds.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

}  // namespace

CGFileSys& Engine_FileSys() {
  static CGFileSys instance = [] {
    CGFileSys f;
    f.Init();
    return f;
  }();
  return instance;
}

void CGFileSys::Init() {
  codePage = CodePageFromKeyboard();
  mode = IsWindowsNT() ? 0 : 1;
}

uint32_t CGFileSys::CodePageFromKeyboard() { return kUtf8CodePage; }
bool CGFileSys::IsWindowsNT() { return true; }

// Skips the first line, ended by a newline or a zero byte, then 21 bytes, and takes the folder up
// to a quote, newline or zero byte. Data that runs out before such an end gives false and leaves
// out alone; a folder that reaches kEngineFolderMax - 1 characters is taken as it stands.
bool CGFileSys::FolderFromLog(const uint8_t* bytes, size_t size, char* out) {
  size_t i = 0;
  while (i < size && bytes[i] != 0 && bytes[i] != '\n') ++i;
  if (i >= size) return false;
  ++i;  // the byte that ended the first line
  if (size - i < 21) return false;
  i += 21;
  std::string folder;
  while (folder.size() < kEngineFolderMax - 1) {
    if (i >= size) return false;
    const uint8_t c = bytes[i++];
    if (c == 0 || c == '\n' || c == '\'') break;
    folder.push_back(static_cast<char>(c));
  }
  CopyOut(out, folder, kEngineFolderMax);
  return true;
}

// Tries three sources in turn: the folder of the module that holds this function, a folder named
// by a log in the working directory, and the working directory itself. out needs kEngineFolderMax
// bytes and is left empty when none of them yields a path that fits.
void CGFileSys::FindEngineFolder(char* out) {
  if (!out) return;
  out[0] = 0;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CGFileSys::FindEngineFolder), &info) && info.dli_fname) {
    char resolved[4096];
    std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const std::string folder = ParentOf(path);
    if (Fits(folder, kEngineFolderMax)) {
      CopyOut(out, folder, kEngineFolderMax);
      return;
    }
  }
  std::vector<std::string> names;
  if (ListNames(".", &names)) {
    for (const std::string& name : names) {
      // Without wildcards the pattern works as a comparison that ignores ASCII case.
      if (!MatchesPattern(name.c_str(), "Vorsel_CG.LOG") || !IsRegularFile(name)) continue;
      FILE* f = std::fopen(name.c_str(), "rb");
      if (!f) continue;
      std::vector<uint8_t> bytes(4096);
      const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      if (FolderFromLog(bytes.data(), n, out)) return;
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) && Fits(cwd, kEngineFolderMax)) {
        CopyOut(out, cwd, kEngineFolderMax);
        return;
      }
    }
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) CopyOut(out, cwd, kEngineFolderMax);
}

FILE* CGFileSys::OpenForWrite(const char* path) {
  if (!path) return nullptr;
  return std::fopen(Native(path).c_str(), "w+b");
}

// Folders and devices are refused before opening. Update mode is tried first, and a file that
// cannot be written is then opened for reading alone.
FILE* CGFileSys::OpenForRead(const char* path) {
  if (!path) return nullptr;
  const std::string p = Native(path);
  if (!IsRegularFile(p)) return nullptr;
  FILE* f = std::fopen(p.c_str(), "r+b");
  return f ? f : std::fopen(p.c_str(), "rb");
}

int32_t CGFileSys::Write(FILE* f, const void* data, int32_t size) {
  if (!f || !data || size <= 0) return 0;
  return std::fwrite(data, static_cast<size_t>(size), 1, f) == 1 ? size : 0;
}

// A short read returns 0 too, although the buffer and the file position may have changed.
int32_t CGFileSys::Read(FILE* f, void* buffer, int32_t size) {
  if (!f || !buffer || size <= 0) return 0;
  return std::fread(buffer, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size) ? size : 0;
}

int64_t CGFileSys::Seek(FILE* f, int64_t offset, int origin) {
  if (!f || origin < 0 || origin > 2) return -1;
  static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  fseeko(f, static_cast<off_t>(offset), kOrigins[origin]);
  // The position is asked for afresh, so a seek that failed returns where the stream still stands.
  return static_cast<int64_t>(ftello(f));
}

void CGFileSys::Close(FILE* f) {
  if (f) std::fclose(f);
}

// Tests whether the file can be opened, so one without read permission gives 0.
int CGFileSys::FileExists(const char* path) {
  FILE* f = OpenForRead(path);
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int CGFileSys::FolderExists(const char* path) {
  if (!path) return 0;
  struct stat st{};
  return stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(Native(path).c_str(), X_OK) == 0;
}

int CGFileSys::MakeFolder(const char* path) {
  if (!path) return 0;
  return mkdir(Native(path).c_str(), 0777) == 0 ? 1 : 0;
}

int CGFileSys::CopyFile(const char* source, const char* target) {
  FILE* in = OpenForRead(source);
  // Opened only once the source is open, because opening for writing empties an existing target.
  FILE* out = in ? OpenForWrite(target) : nullptr;
  if (!in || !out) {
    Close(in);
    Close(out);
    return 0;
  }
  // The length is taken once at the start; 150000 bytes go in pieces of 65536, 65536 and 18928.
  int64_t remaining = Seek(in, 0, 2);
  Seek(in, 0, 0);
  std::vector<uint8_t> chunk(65536);
  int ok = 1;
  while (remaining > 0) {
    const int32_t n = static_cast<int32_t>(remaining < 65536 ? remaining : 65536);
    if (Read(in, chunk.data(), n) != n || Write(out, chunk.data(), n) != n) {
      ok = 0;
      break;
    }
    remaining -= n;
  }
  Close(in);
  Close(out);
  return ok;
}

int CGFileSys::CopyFolder(const char* source, const char* target) {
  if (!source || !target) return 0;
  const std::string from = Native(source), to = Native(target);
  std::vector<std::string> names;
  if (!ListNames(from, &names)) return 0;
  // An empty source counts as done, and the target folder is not created.
  if (names.empty()) return 1;
  // The result is not checked, as the target may exist already.
  mkdir(to.c_str(), 0777);
  for (const std::string& name : names) {
    const std::string src = Join(from, name), dst = Join(to, name);
    if (!Fits(src) || !Fits(dst) || !IsRegularFile(src)) continue;
    CopyFile(src.c_str(), dst.c_str());
  }
  return 1;
}

// Names are gathered before anything is removed, so deleting does not disturb the listing. lstat
// looks at a link itself: the link goes and its target stays. Subfolders are left.
int CGFileSys::DeleteFolderFiles(const char* folder) {
  if (!folder) return 0;
  const std::string from = Native(folder);
  std::vector<std::string> names;
  if (!ListNames(from, &names)) return 0;
  for (const std::string& name : names) {
    const std::string path = Join(from, name);
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) unlink(path.c_str());
  }
  return 1;
}

bool CGFileSys::MatchesPattern(const char* name, const char* pattern) {
  if (!name || !pattern) return false;
  // As on Windows, *.* also matches names without a dot, which Match would refuse.
  if (!std::strcmp(pattern, "*.*") || !std::strcmp(pattern, "*")) return true;
  return Match(name, pattern);
}

// The new list goes to the caller, empty if the folder is null or cannot be read, and the result
// is still 1. Names carry no folder, and matching subfolders are listed too.
int CGFileSys::ListFiles(const char* folder, const char* pattern, CGList<CGString>** out) {
  if (!out) return 0;
  auto* list = new CGList<CGString>;
  std::vector<std::string> names;
  if (folder && ListNames(Native(folder), &names)) {
    for (const std::string& name : names) {
      if (!MatchesPattern(name.c_str(), pattern ? pattern : "*.*")) continue;
      auto* s = new CGString;
      list->Append(s->Assign(name.c_str()), 0);
    }
  }
  *out = list;
  return 1;
}

int CGFileSys::GetFileTime(const char* path, uint64_t* time) {
  if (!time) return 0;
  struct stat st{};
  if (!path || !IsRegularFile(Native(path)) || stat(Native(path).c_str(), &st) != 0) {
    *time = 1;
    return 0;
  }
  *time = FileTimeToU64(FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  return 1;
}

// Scans back from the last character but one, so a trailing separator or dot does not split the
// path. C:\a\b.txt gives the folder C:\a, the name b and the extension .txt with its dot. Without
// a separator or colon, name and folder stay empty.
void CGFileSys::SplitPath(const char* path, char* folder, char* name, char* extension) {
  if (folder) folder[0] = 0;
  if (name) name[0] = 0;
  if (extension) extension[0] = 0;
  if (!path) return;
  const std::string p = path;
  const int64_t n = static_cast<int64_t>(p.size());
  int64_t nameEnd = n;
  bool haveExtension = false;
  for (int64_t i = n - 2; i >= 0; --i) {
    const char c = p[static_cast<size_t>(i)];
    if (c == '.' && !haveExtension) {
      haveExtension = true;
      nameEnd = i;
      CopyOut(extension, p.substr(static_cast<size_t>(i)));
      continue;
    }
    if (c == ':' || IsSep(c)) {
      CopyOut(name, p.substr(static_cast<size_t>(i + 1), static_cast<size_t>(nameEnd - i - 1)));
      std::string f = p.substr(0, static_cast<size_t>(i));
      // Drops the second of two separators in a row, but keeps the one in C:\, which has only
      // three characters.
      if (f.size() >= 4 && IsSep(f.back())) f.pop_back();
      CopyOut(folder, f);
      return;
    }
  }
}

// A dot counts only after the last separator or colon: a.b/c with txt becomes a.b/c.txt. An empty
// or null extension removes the old one. path needs kCGPathMax bytes; a result too long for that
// leaves it unchanged and returns 0.
int CGFileSys::ReplaceExtension(char* path, const char* extension) {
  if (!path) return 0;
  std::string p = path;
  const std::string ext = extension ? extension : "";
  size_t lastSep = std::string::npos;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] == ':' || IsSep(p[i])) lastSep = i;
  const size_t dot = p.find_last_of('.');
  const size_t at = dot != std::string::npos && (lastSep == std::string::npos || dot > lastSep) ? dot : p.size();
  p.resize(at);
  if (!ext.empty() && ext[0] != '.') p += ".";
  p += ext;
  if (!Fits(p)) return 0;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return 1;
}

// Unlike SplitPath, gives the extension without its dot; a dot in a folder name does not count.
void CGFileSys::GetExtension(const char* path, char* extension) {
  if (!extension) return;
  extension[0] = 0;
  if (!path) return;
  const std::string p = path;
  size_t start = 0;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] == ':' || IsSep(p[i])) start = i + 1;
  const size_t dot = p.find_last_of('.');
  if (dot == std::string::npos || dot < start) return;
  CopyOut(extension, p.substr(dot + 1));
}
