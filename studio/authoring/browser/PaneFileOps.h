// The file operations of a browser pane: copy into the shown folder (paste
// and drop), delete with shows' companion folders, rename with a show's
// companion folder, and the CF_HDROP data object of a selection (copy and
// drag). Operations run through the shell's file operation, which asks and
// reports itself; the show the controller has open is never renamed or
// deleted. Main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/OleDataTransfer.h"
#include "platform/ui/User.h"

constexpr uint32_t FOF_NORECURSION = 0x1000;

// Seen by tests and tools: every file operation the pane runs, as it ends.
struct PaneFileOpRecord {
  UINT operation;
  std::vector<std::u16string> from;
  std::u16string to;
  int result;
};
using PaneFileOpObserver = void (*)(const PaneFileOpRecord& record);
void SetPaneFileOpObserver(PaneFileOpObserver observer);

// FO_COPY of the paths into `folder`, no flags. The operation's result.
int CopyIntoPaneFolder(HWND owner, const std::vector<std::u16string>& paths, const std::u16string& folder);

// FO_DELETE with FOF_NORECURSION; when it succeeded and was not aborted the
// shows' companion folders go too (FOF_SILENT | FOF_NOCONFIRMATION). The
// open show refuses the whole delete (ERROR_ACCESS_DENIED, nothing deleted).
int DeletePaneItems(HWND owner, const std::vector<std::u16string>& paths, const std::u16string& openShow);

// Renames `path` after a label edit. S_OK with *newPath, S_FALSE when the
// name stays, a failure when the label is refused (see RenamedFileName), the
// item is the open show, another show's companion folder of the new name
// exists, or the rename failed; the old name then stands (the label is to be
// restored). A show's companion folder moves with one rename; when that
// fails the show is renamed back.
HRESULT RenamePaneItem(HWND owner, const std::u16string& path, const std::u16string& label,
                       const std::u16string& openShow, std::u16string* newPath);

// A data object (one reference) holding the paths as CF_HDROP: a DROPFILES
// header (files at 20, wide) and the double-zero-terminated list, in a
// movable global block owned by the object. Null for no paths.
IDataObject* MakeFileListData(const std::vector<std::u16string>& paths);
// The names of a CF_HDROP block.
std::vector<std::u16string> DroppedFiles(HGLOBAL files);
