// The caret: one per thread, owned by a window of that thread. It starts
// hidden; ShowCaret and HideCaret nest (shown when each hide was matched).
// It is drawn steady (no blinking) as an inverted block over windows whose
// picture the layer shows itself; built-in edits show Qt's own cursor.
#pragma once

#include "platform/ui/UserTypes.h"

// `bitmap` is accepted and drawn as a solid block of the given size.
BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hwnd);  // null: the thread's caret wherever it is
BOOL HideCaret(HWND hwnd);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* out);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT ms);

namespace plvui {
// The caret's block in `hwnd`'s client when it is shown there (any thread).
bool VisibleCaretIn(HWND hwnd, RECT* out);
// Drops the caret a window being destroyed owns.
void ForgetCaret(HWND hwnd);
}  // namespace plvui
