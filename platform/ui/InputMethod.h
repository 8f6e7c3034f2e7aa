// The input method of a window, over Qt's (QInputMethod): a composition
// arrives as WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION (GCS_COMPSTR for the
// preedit text, GCS_RESULTSTR for the committed text) and
// WM_IME_ENDCOMPOSITION, each sent to the window while its string is current.
// A window takes part once it asked for its context (ImmGetContext); the
// context lives as long as the window. GUI thread only.
#pragma once

#include <QVariant>

#include <cstdint>
#include <string>

#include "platform/ui/UserTypes.h"
#include "platform/win32/KeyboardLayout.h"

class QInputMethodEvent;
class QWidget;

struct InputContext;
using HIMC = InputContext*;

constexpr DWORD GCS_COMPSTR = 0x0008;
constexpr DWORD GCS_CURSORPOS = 0x0080;
constexpr DWORD GCS_RESULTSTR = 0x0800;
constexpr DWORD NI_COMPOSITIONSTR = 0x0015;
constexpr DWORD CPS_COMPLETE = 0x0001;
constexpr DWORD CPS_CANCEL = 0x0004;
constexpr DWORD CFS_POINT = 0x0002;
constexpr DWORD IGP_PROPERTY = 0x0004;
constexpr DWORD IME_PROP_AT_CARET = 0x00010000;
constexpr LONG IMM_ERROR_GENERAL = -2;

struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};

// The window's context (made on first use); null for no window.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// Bytes of the string asked for; with a buffer, copies at most `bytes` of it.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bytes);
// CPS_COMPLETE commits the composition, CPS_CANCEL drops it.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// Where the composition shows (Qt::ImCursorRectangle, client coordinates).
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* comp, DWORD compBytes, const void* read,
                              DWORD readBytes);
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
// IGP_PROPERTY: IME_PROP_AT_CARET (the composition shows where the window draws it).
DWORD ImmGetProperty(HKL layout, DWORD index);

namespace plvui {

// The window layer hands Qt's input-method events and queries of a window here.
bool RouteInputMethodEvent(HWND hwnd, QInputMethodEvent* event);
QVariant InputMethodQuery(HWND hwnd, int query);

}  // namespace plvui

// A composition step as an input method gives it (tools and tests): the
// event carries the preedit and committed text; `open` keeps the composition
// going when the preedit is empty. False when the window has no widget.
bool SendUserInputMethod(HWND hwnd, const std::u16string& preedit, const std::u16string& commit, bool open);
