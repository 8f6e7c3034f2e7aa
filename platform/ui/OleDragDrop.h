// OLE drag and drop over Qt's: a window registered with RegisterDragDrop
// hears the desktop's drags (QDragEnterEvent ... QDropEvent) as IDropTarget
// calls with a data object offering the dragged local files as CF_HDROP;
// DoDragDrop offers a data object's CF_HDROP files to the desktop as
// "text/uri-list" through QDrag. Without a display (the offscreen platform)
// DoDragDrop ends at once with DRAGDROP_S_CANCEL. Tools replace it with a
// hook. Main (GUI) thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/OleDataTransfer.h"

// The window keeps a reference to the target until RevokeDragDrop.
HRESULT RegisterDragDrop(HWND window, IDropTarget* target);
HRESULT RevokeDragDrop(HWND window);
// DRAGDROP_S_DROP with *effect the effect done, or DRAGDROP_S_CANCEL.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);

namespace plvui {

// The target registered for a window (no reference added), or null.
IDropTarget* RegisteredDropTarget(HWND window);
// A data object (one reference) offering the paths as CF_HDROP, as a drop
// from the desktop does.
IDataObject* MakeDroppedFilesData(const std::vector<std::u16string>& paths);

using DoDragDropHook = std::function<HRESULT(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect)>;
void SetDoDragDropHook(DoDragDropHook hook);

}  // namespace plvui
