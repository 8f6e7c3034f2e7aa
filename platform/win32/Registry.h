// The registry: keys and typed values kept in one text file per hive,
// $XDG_CONFIG_HOME/Tamrin/<hive name>.reg (HKEY_CURRENT_USER.reg,
// HKEY_LOCAL_MACHINE.reg, HKEY_CLASSES_ROOT.reg; every hive belongs to the
// user).
//
// Key and value names compare without regard to case; '\' separates the
// parts of a key path. Every change re-reads the file when another process
// changed it, applies itself under an exclusive lock of "<hive>.reg.lock" and
// writes the hive to a temporary file that is flushed and renamed over the
// old one, so the file is always whole and no change of another process is
// lost. Reads pick up the file again whenever it changed.
//
// File form (UTF-8), one key per section, sorted by name:
//   [SOFTWARE\Tamrin\Tamrin Plovora 3]
//   "Ignore32Bit"=dword:00000001
//   "Language"="en_US"
//   @="the default value"
//   "Blob"=hex:01,02,ff
//   "Other"=hex(b):00,00,00,00,00,00,00,00
// Strings are REG_SZ data ending in one 0 unit with no 0 inside; in names and
// strings '\\' and '"' are escaped, and control characters and unpaired
// surrogates are written as \uXXXX, so every value comes back unchanged. A
// file with lines that cannot be read is copied to "<hive>.reg.bad" and the
// lines that could be read are used. A hive is read in one pass, in time
// and memory linear in its size; a key line beyond the limits above is one
// that cannot be read.
#pragma once

#include <string>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define PLV_PREDEFINED_KEY(v) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(v))))
#define HKEY_CLASSES_ROOT PLV_PREDEFINED_KEY(0x80000000u)
#define HKEY_CURRENT_USER PLV_PREDEFINED_KEY(0x80000001u)
#define HKEY_LOCAL_MACHINE PLV_PREDEFINED_KEY(0x80000002u)

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The functions return an error number (ERROR_SUCCESS on success); they do
// not set the last error.
//
// Opens an existing key below `key` (an empty or null path opens `key`
// itself). ERROR_FILE_NOT_FOUND when it does not exist, ERROR_INVALID_HANDLE
// for a bad key, ERROR_BADKEY for a path part with control characters, a
// name part longer than 255 units or a path deeper than 512 levels.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens the key, creating it and its missing parents; disposition (may be
// null) tells which. Needs KEY_CREATE_SUB_KEY on `key` to create.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        void* security, PHKEY result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
// A null or empty name is the key's default value. With data null and size
// set: the size. A buffer too small: ERROR_MORE_DATA with the size needed.
// Needs KEY_QUERY_VALUE.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// Stores `size` bytes as given (REG_SZ data should include its terminator).
// Value names hold at most 16383 units (ERROR_INVALID_PARAMETER beyond).
// Needs KEY_SET_VALUE. ERROR_CANTWRITE when the hive file cannot be written
// (the value is then not changed).
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// The name of the index-th direct subkey (in name order); nameSize in
// units, terminator excluded on return. ERROR_NO_MORE_ITEMS past the end.
// The class and the last-write time are not kept (class size 0, time left).
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classSize, void* lastWriteTime);

namespace plv::win32 {

// The processor key HKLM "HARDWARE\DESCRIPTION\System\CentralProcessor\0"
// is answered, not stored: while a source is set, the key opens, its "~MHz"
// value reads as a REG_DWORD from the source, and every change is refused
// with ERROR_ACCESS_DENIED. Null removes the key.
using ProcessorMHzSource = DWORD (*)();
void SetProcessorMHzSource(ProcessorMHzSource source);

// The hive file of a predefined key ("" for others).
std::string RegistryHiveFile(HKEY root);
// Reads hive text as the registry reads its files and writes it back in the
// file form (fuzzing and tests); *clean tells whether every line was read.
std::string NormalizeRegistryHiveText(const std::string& text, bool* clean);
// Drops every hive kept in memory (tests that switch $XDG_CONFIG_HOME or
// change the files behind the registry's back with the same time stamp).
void ForgetRegistryHivesForTesting();

}  // namespace plv::win32
