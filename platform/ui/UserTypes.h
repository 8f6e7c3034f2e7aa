// The window layer's handle types, callbacks, parameter packing and the
// structures its calls take.
#pragma once

#include "platform/fonts/Fonts.h"
#include "platform/gdi/Gdi.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

// Never defined: the empty tag just makes menu and accelerator handles distinct pointer types, so
// passing one for the other fails to compile.
struct HMENU__;
using HMENU = HMENU__*;
struct HACCEL__;
using HACCEL = HACCEL__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

// Each half becomes a DWORD before the shift; a WORD would be promoted to int, and a high half of
// 0x8000 or more would shift into its sign bit. Low 2 and high 1 give 0x00010002.
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr LRESULT MAKELRESULT(WORD low, WORD high) {
  return static_cast<LRESULT>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
// The SHORT cast keeps the sign: 0xFFF6 is -10, a point left of the origin, as happens during
// mouse capture or on a monitor to the left. Taking the low word unsigned would give 65526.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<SHORT>(static_cast<WORD>(l & 0xFFFF)); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<SHORT>(static_cast<WORD>((l >> 16) & 0xFFFF)); }
// Signed too: a high word of 0xFF88 is -120, one notch towards the user.
constexpr SHORT GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<SHORT>(static_cast<WORD>((w >> 16) & 0xFFFF)); }
constexpr int WHEEL_DELTA = 120;

// Markers, not windows: compare a handle with them before using it as a window. HWND_TOP is the
// same value as a null handle.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<intptr_t>(0xFFFF)))
// The smallest int, a marker no real position would use. Test for it before doing arithmetic with
// a position or size.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// --- Structures ---------------------------------------------------------
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;  // the layer's own: keyboard text of a key message
};

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  // Height comes before width and y before x, the reverse of the order in WINDOWPOS; mind this
  // when filling the structure by position.
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct PAINTSTRUCT {
  HDC hdc;
  // Nonzero when the background still has to be erased by the code that paints.
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  // The handler's answer: the owner of the control fills in width and height, while the other
  // fields tell it which item is meant.
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};

struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  // The page shortens the reachable range: the last position is nMax - nPage + 1, so 0 to 99 with
  // a page of 10 stops at 90.
  UINT nPage;
  int nPos;
  int nTrackPos;
};

struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};

struct MENUITEMINFOW {
  UINT cbSize;
  // Names the fields that count in this call; the others are neither read nor filled in.
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  // When text is queried, this holds the room in dwTypeData going in and the text's length coming
  // out, so set it again before each query.
  UINT cch;
  HBITMAP hbmpItem;
};

struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
