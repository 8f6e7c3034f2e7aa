// CGFileSys: the title engine's gateway to files and folders. Paths are
// UTF-8 ('\' and '/' both separate); results over 260 bytes are refused.
// Nothing here changes the process's current folder: folders are enumerated
// by full path. One global instance, built at load, never torn down.
#pragma once

#include <cstdint>
#include <cstdio>

#include "titleengine/graphics/CGList.h"
#include "titleengine/graphics/CGString.h"

constexpr int kCGPathMax = 260;
constexpr int kEngineFolderMax = 200;

class CGFileSys {
 public:
  void Init();
  static uint32_t CodePageFromKeyboard();
  static bool IsWindowsNT();
  // The folder libZEBT.so was loaded from (case kept); else the folder named
  // by "Vorsel_CG.LOG" in the current folder; else the current folder.
  static void FindEngineFolder(char* out);
  // The folder named in the engine log's bytes: the second line from its
  // 22nd byte up to a NUL, line feed or apostrophe (at most 199 bytes).
  // False when the text stops first.
  static bool FolderFromLog(const uint8_t* bytes, size_t size, char* out);

  static FILE* OpenForWrite(const char* path);
  static FILE* CreateForWrite(const char* path) { return OpenForWrite(path); }
  // "r+b", else "rb"; the file's mode is left alone.
  static FILE* OpenForRead(const char* path);
  static int32_t Write(FILE* f, const void* data, int32_t size);
  // size when the whole block was read, else 0 (the position has moved).
  static int32_t Read(FILE* f, void* buffer, int32_t size);
  static int64_t Seek(FILE* f, int64_t offset, int origin);
  static void Close(FILE* f);
  static int FileExists(const char* path);
  static int FolderExists(const char* path);
  static int MakeFolder(const char* path);
  static int CopyFile(const char* source, const char* target);
  static int CopyFolder(const char* source, const char* target);
  // Unlinks the folder's regular files; folders stay.
  static int DeleteFolderFiles(const char* folder);
  // Names of the folder's entries matching a Windows wildcard pattern (case
  // does not matter, "*.*" is every name), in the order the system lists them.
  static int ListFiles(const char* folder, const char* pattern, CGList<CGString>** out);
  // Last-write FILETIME; 1 and result 0 when the file cannot be read.
  static int GetFileTime(const char* path, uint64_t* time);
  // Outputs of kCGPathMax bytes.
  static void SplitPath(const char* path, char* folder, char* name, char* extension);
  static int ReplaceExtension(char* path, const char* extension);
  static void GetExtension(const char* path, char* extension);
  // Windows wildcard match ('*', '?'), ASCII case ignored; "*.*" matches every name.
  static bool MatchesPattern(const char* name, const char* pattern);

  uint32_t codePage = 0;
  int32_t mode = 0;
};

CGFileSys& Engine_FileSys();
