// Menus and accelerator tables.
#pragma once

#include "platform/ui/UserTypes.h"

// --- Menus and accelerators -----------------------------------------------
HMENU CreateMenu();
HMENU CreatePopupMenu();
// In Win32 this takes the submenus along, so a popup that must survive has to be detached with
// RemoveMenu first.
BOOL DestroyMenu(HMENU menu);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);
BOOL DrawMenuBar(HWND hwnd);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR out, int count, UINT flags);
// With MF_POPUP, idOrPopup is a submenu's HMENU cast to an integer; otherwise it is the command
// id.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
// Unlike DeleteMenu, this leaves a submenu alive in Win32, and the caller must then destroy or
// reattach it.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
// Asks the dialog service which item the user picks (scripted in tests).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// In Win32 a null `out` asks for the number of entries, to size the buffer for a second call.
int CopyAcceleratorTableW(HACCEL table, ACCEL* out, int count);
// Belongs in the message loop before TranslateMessage and DispatchMessageW; a message it reports
// as handled must not go on to them.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, MSG* msg);
