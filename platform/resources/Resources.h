// Modules and resources: "loading a library" opens a resource pack (never
// code), and resources are found in a pack by (type, name) and by number.
//
// Module handles stay valid until FreeLibrary drops their last reference;
// data handed out by LockResource and by LoadStringW with a zero length lives
// as long as its module. All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/Types.h"

// Resource types.
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

// LoadLibraryExW flags; every load is a data load, so they change nothing.
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;

// Opens the pack of a module name: "Plovora30en_US.dll" (or ".pack", or no
// extension) opens "Plovora30en_US.pack", searched in the folders of
// PLOVORA_PACK_PATH (':'-separated) and then the program's folder; a folder
// in the name is ignored. Loading a loaded pack again adds a reference.
// Failures: ERROR_MOD_NOT_FOUND (not a pack name, or no such pack),
// ERROR_BAD_FORMAT (a damaged pack; the reason goes to stderr).
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// Null: the program's own module (the pack "Plovora.pack" beside the program,
// empty when there is none). A name: an already loaded pack, else null.
HMODULE GetModuleHandleW(LPCWSTR name);

// `name` and `type` are integer resources (MAKEINTRESOURCEW, or a "#<n>"
// text) or names compared without regard to case. A null module is the
// program's own module.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// String `id` of the module's string table. cch > 0: copies at most cch - 1
// units and a terminator, returns the number copied. cch == 0: stores a
// read-only pointer to the text (not terminated) in *(LPCWSTR*)buffer and
// returns its length. A missing string or block returns 0.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int cch);

// The language module from which the program loads its dialogs, menus,
// strings and pictures. SetResourceModule does not add a reference; freeing
// the module's last reference clears it.
HMODULE GetResourcePackModule();
void SetResourceModule(HMODULE module);

// Opens a pack by file path (UTF-8; a pack already loaded from that path
// gains a reference) or from bytes (read at once; each call gives a new
// module). Free with FreeLibrary. Null on failure with the last error set.
HMODULE LoadResourcePackFile(const char* path);
HMODULE LoadResourcePackMemory(const void* data, size_t size);
// Why the calling thread's last pack open failed (empty after a success).
std::string GetLastResourcePackMessage();
