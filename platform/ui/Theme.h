// Visual styles. The window layer draws without them: OpenThemeData answers
// no theme, so every caller takes its unthemed drawing path (edges, frame
// controls and system colours). SetWindowTheme is accepted and changes nothing.
#pragma once

#include "platform/gdi/Gdi.h"
#include "platform/ui/User.h"

struct HTHEME__;
using HTHEME = HTHEME__*;

constexpr int BP_PUSHBUTTON = 1;
constexpr int PBS_NORMAL = 1;
constexpr int PBS_HOT = 2;
constexpr int PBS_PRESSED = 3;
constexpr int PBS_DISABLED = 4;
constexpr int PBS_DEFAULTED = 5;

// Null: no theme for the window's class list.
HTHEME OpenThemeData(HWND hwnd, LPCWSTR classList);
HRESULT CloseThemeData(HTHEME theme);
BOOL IsThemeActive();
// Without a theme there is nothing to draw: E_HANDLE.
HRESULT DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip);
HRESULT SetWindowTheme(HWND hwnd, LPCWSTR subAppName, LPCWSTR subIdList);
