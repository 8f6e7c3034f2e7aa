// Dropped files: the handle a WM_DROPFILES message carries (wParam), made
// by the window layer when files are dropped on a window that accepts them
// (WS_EX_ACCEPTFILES), or a CF_HDROP global block (DROPFILES) from the
// clipboard or a data object. The receiver reads it and ends it with
// DragFinish. A block whose list does not fit in it reads as no files.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/UserTypes.h"

struct HDROP__;
using HDROP = HDROP__*;

// 0xFFFFFFFF as the index gives the number of files; a null buffer the
// length of name `index` without its terminator; else the characters
// copied (at most size - 1, terminated).
UINT DragQueryFileW(HDROP drop, UINT index, WCHAR* buffer, UINT size);
// The drop point in the window's client coordinates; TRUE when it lies in the client area.
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);
void DragAcceptFiles(HWND hwnd, BOOL accept);

// A drop handle for the names at a client point (the window layer and tools).
HDROP CreateDropHandle(const std::vector<std::u16string>& files, POINT point);
