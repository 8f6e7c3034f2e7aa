/*
 * Answers theme calls as if no theme exists; closing a null theme succeeds, and SetWindowTheme
 * checks only the window handle.
 */
#include "platform/ui/Theme.h"

#include "platform/win32/ResultCodes.h"

HTHEME OpenThemeData(HWND, LPCWSTR) { return nullptr; }

HRESULT CloseThemeData(HTHEME theme) { return theme ? E_HANDLE : S_OK; }

BOOL IsThemeActive() { return FALSE; }

HRESULT DrawThemeBackground(HTHEME, HDC, int, int, const RECT*, const RECT*) { return E_HANDLE; }

HRESULT SetWindowTheme(HWND hwnd, LPCWSTR, LPCWSTR) { return IsWindow(hwnd) ? S_OK : E_HANDLE; }
