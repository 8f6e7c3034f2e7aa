// Files, folders and overlapped transfers over POSIX.
//
// Names are UTF-16 and take '\' or '/' as separators; a leading drive ("C:")
// stands for the root. Handles are closed with CloseHandle. Only regular files
// (and, with FILE_FLAG_BACKUP_SEMANTICS, folders) are opened: a FIFO, device
// or socket is refused without blocking.
//
// Overlapped handles run every transfer on the process's I/O worker thread;
// ReadFile/WriteFile then answer FALSE with ERROR_IO_PENDING, and the request
// completes through GetOverlappedResult and the request's event.
#pragma once

#include <string>

#include "platform/win32/FileTime.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_CANNOT_MAKE = 82;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#endif

// Internal holds the state (0 done, STATUS_PENDING under way, otherwise the
// error number); InternalHigh the bytes transferred.
constexpr ULONG_PTR STATUS_PENDING = 0x103;
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// The security attributes argument is accepted and ignored.
struct SECURITY_ATTRIBUTES;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Cancels the handle's transfers that have not started; they complete with
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER move, LARGE_INTEGER* newPosition, DWORD method);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);

DWORD GetFileAttributesW(LPCWSTR name);
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, void* info);
// Only FILE_ATTRIBUTE_READONLY has an effect (the owner's write bit).
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR name, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryW(LPCWSTR name);
BOOL DeleteFileW(LPCWSTR name);
// With MOVEFILE_WRITE_THROUGH the folder entry is on disk when it returns.
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
// Puts `replacement` in the place of `replaced` (which must exist), keeping
// the replaced file's permission bits; the change is on disk when it returns.
// No backup file is made (`backup` must be null).
BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, void* exclude, void* reserved);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL PathFileExistsW(LPCWSTR name);

// Folder search. The pattern is the last component of the name: '*' and '?'
// as wildcards (matched without regard to case, "*.*" matches every name),
// several patterns joined by ';'. "." and ".." are listed like other entries.
HANDLE FindFirstFileW(LPCWSTR name, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// The stored target of a shortcut: a symbolic link stands for a ".lnk"
// file. A relative target is joined to the link's folder. False when the
// name is not a symbolic link.
bool ReadLinkTarget(LPCWSTR link, std::u16string* target);
// Makes the shortcut `link` to `target` (a symbolic link, what ReadLinkTarget
// reads back). False, with the last error set, when the link cannot be made
// (one that exists stays as it is).
bool WriteLinkTarget(LPCWSTR link, LPCWSTR target);
// The absolute path of the file `name` finally stands for, every link on the
// way followed. False when it does not exist.
bool GetFinalPath(LPCWSTR name, std::u16string* path);

// The POSIX form of a system path: UTF-8, '/' separators, a drive prefix
// dropped. Shared by every stand-in that hands a path to the file system.
std::string NativePath(LPCWSTR name);
std::string NativePath(const char* utf8Name);

// Matches a name against one find pattern ('*', '?', no ';'), without regard to case.
bool MatchFilePattern(const WCHAR* pattern, const WCHAR* name);

// The error number of the last failed system call as a Win32 error (errno mapped).
DWORD Win32ErrorFromErrno(int error);
