// The shell's special folders, answered from the XDG base and user
// directories, and the program file's own path.
//
// Folders come back with '/' separators and no trailing separator.
//   CSIDL_PERSONAL            XDG_DOCUMENTS_DIR, else $HOME/Documents
//   CSIDL_DESKTOP(DIRECTORY)  XDG_DESKTOP_DIR, else $HOME/Desktop
//   CSIDL_MYPICTURES          XDG_PICTURES_DIR, else $HOME/Pictures
//   CSIDL_MYMUSIC             XDG_MUSIC_DIR, else $HOME/Music
//   CSIDL_MYVIDEO             XDG_VIDEOS_DIR, else $HOME/Videos
//   CSIDL_LOCAL_APPDATA       $XDG_DATA_HOME, else $HOME/.local/share
//   CSIDL_APPDATA             $XDG_CONFIG_HOME, else $HOME/.config
//   CSIDL_PROGRAM_FILES       /opt
// The XDG_*_DIR values come from $XDG_CONFIG_HOME/user-dirs.dirs; relative
// values are ignored, as the XDG specifications say. Every lookup reads the
// environment afresh.
#pragma once

#include <string>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"


constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_DRIVES = 0x0011;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_MYPICTURES = 0x0027;
// Or'ed into the folder id: create the folder (and its parents) when missing.
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Fills path (MAX_PATH units) with the folder. S_OK; E_INVALIDARG for an
// unknown id, a null path or a virtual folder without a path (CSIDL_DRIVES);
// HRESULT_FROM_WIN32 of the error when CSIDL_FLAG_CREATE cannot create it or
// the path does not fit MAX_PATH (path is then empty). The owner window and
// the token are not used.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// The program file's full path (null module: the program itself, from
// /proc/self/exe). Copies at most size - 1 units and a terminator and returns
// the units copied; a path that does not fit is cut, returns size and sets
// ERROR_INSUFFICIENT_BUFFER. Another module, or no answer: 0 and
// ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);

namespace plv::win32 {

// UTF-8 forms for the stand-ins that keep their own files: the user's home
// folder, $XDG_CONFIG_HOME (default $HOME/.config) and the folder of the
// program's own configuration files, $XDG_CONFIG_HOME/Tamrin.
std::string HomeFolder();
std::string XdgConfigHome();
std::string TamrinConfigFolder();
// The folder of a CSIDL id (flags stripped), empty when it has none.
std::string SpecialFolderPath(int folder);
// Creates the folder and its missing parents with the given mode; true when
// it exists afterwards.
bool CreateFolderTree(const std::string& path, unsigned mode);

}  // namespace plv::win32
