/*
 * Answers Windows folder ids and the program's own path with Linux paths taken from the
 * environment, the user-dirs.dirs file, the password database and /proc. SpecialFolderPath picks
 * the source for an id and returns UTF-8; SHGetFolderPathW adds the optional creation, the
 * conversion to UTF-16 and the HRESULT. HomeFolder never returns an empty string, so the defaults
 * built on it are absolute paths.
 */
#include "platform/win32/KnownFolders.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/InputFile.h"
#include "platform/win32/WideChar.h"

namespace plv::win32 {
namespace {

constexpr DWORD kErrorFilenameTooLong = 206;

// Unset, empty and relative values all come back as an empty string, which callers take as the cue
// for their default.
std::string EnvAbsolute(const char* name) {
  const char* v = getenv(name);
  if (!v || v[0] != '/') return {};
  return v;
}

// A lone "/" is kept, so the root does not become an empty path.
void DropTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// The value of `key` in $XDG_CONFIG_HOME/user-dirs.dirs, empty when absent.
std::string UserDir(const char* key) {
  std::string text;
  // The result is not needed: a file that cannot be read leaves `text` empty, so no line matches
  // and UserDirOr uses its fallback.
  plv::win32::ReadInputFile(XdgConfigHome() + "/user-dirs.dirs", size_t{1} << 20, &text);
  std::istringstream in(text);
  std::string line;
  const std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string raw = line.substr(start + prefix.size());
    std::string value;
    if (!raw.empty() && raw[0] == '"') {
      for (size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = raw.substr(0, raw.find_first_of(" \t"));
    }
    // With the home folder /home/u, $HOME/Media/ becomes /home/u/Media/ and loses its last slash
    // below. $HOMEX is not expanded and is then refused as not absolute.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      value = HomeFolder() + value.substr(5);
    }
    // The first line for the key settles the result: an unusable value ends the search instead of
    // trying later lines.
    if (value.empty() || value[0] != '/') return {};
    DropTrailingSlashes(value);
    return value;
  }
  return {};
}

std::string UserDirOr(const char* key, const char* fallback) {
  std::string dir = UserDir(key);
  return dir.empty() ? HomeFolder() + "/" + fallback : dir;
}

}  // namespace

std::string HomeFolder() {
  std::string home = EnvAbsolute("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
  }
  if (home.empty()) home.push_back('/');
  DropTrailingSlashes(home);
  return home;
}

std::string XdgConfigHome() {
  std::string dir = EnvAbsolute("XDG_CONFIG_HOME");
  if (dir.empty()) dir = HomeFolder() + "/.config";
  DropTrailingSlashes(dir);
  return dir;
}

std::string TamrinConfigFolder() { return XdgConfigHome() + "/Tamrin"; }

std::string SpecialFolderPath(int folder) {
  // 0x801A, CSIDL_APPDATA with the create flag, becomes 0x001A.
  switch (folder & ~CSIDL_FLAG_MASK) {
    case CSIDL_PERSONAL: return UserDirOr("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return UserDirOr("XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_MYPICTURES: return UserDirOr("XDG_PICTURES_DIR", "Pictures");
    case CSIDL_MYMUSIC: return UserDirOr("XDG_MUSIC_DIR", "Music");
    case CSIDL_MYVIDEO: return UserDirOr("XDG_VIDEOS_DIR", "Videos");
    case CSIDL_LOCAL_APPDATA: {
      std::string dir = EnvAbsolute("XDG_DATA_HOME");
      if (dir.empty()) return HomeFolder() + "/.local/share";
      DropTrailingSlashes(dir);
      return dir;
    }
    case CSIDL_APPDATA: return XdgConfigHome();
    case CSIDL_PROGRAM_FILES: return "/opt";
    default: return {};
  }
}

bool CreateFolderTree(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  // Starting at 1 skips the leading slash: /a/b is handled as /a, then /a/b.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // EEXIST is accepted because another process may create the folder between stat and mkdir; the
    // last stat confirms that it is a folder.
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plv::win32

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  // Cleared first, so the failures below leave an empty string.
  path[0] = 0;
  std::string dir = plv::win32::SpecialFolderPath(folder);
  if (dir.empty()) return E_INVALIDARG;
  if ((folder & CSIDL_FLAG_CREATE) && !plv::win32::CreateFolderTree(dir, 0755)) {
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  std::u16string wide = Utf8ToUtf16(dir);
  if (wide.size() >= MAX_PATH) return HRESULT_FROM_WIN32(plv::win32::kErrorFilenameTooLong);
  WcsCpyN(path, wide.c_str(), MAX_PATH);
  return S_OK;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  if (module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // readlink writes no terminator, so `n` alone bounds the text.
  std::u16string wide = Utf8ToUtf16(std::string_view(buffer, static_cast<size_t>(n)));
  if (!path || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equality is already too long because the terminator needs a unit: 10 units do not fit a size
  // of 10. Returning `size` marks the cut, as a full copy returns at most size - 1.
  if (wide.size() >= size) {
    WcsCpyN(path, wide.c_str(), size);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  WcsCpyN(path, wide.c_str(), size);
  return static_cast<DWORD>(wide.size());
}
