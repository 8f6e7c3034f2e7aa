/*
 * Carries out a pane's copy, delete and rename, and converts between path lists and CF_HDROP
 * blocks. The shell operations go through Run, which builds the path lists and tells the observer.
 * Delete and rename make their checks before the first change, then treat a show's companion
 * folder as a second step that depends on the first. gObserver is the one piece of shared state.
 */
#include "studio/authoring/browser/PaneFileOps.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/ui/DropFilesBlock.h"
#include "platform/ui/ShellDrop.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ShellFileOperation.h"
#include "studio/app/ShellNamespace.h"
#include "studio/authoring/browser/DataObject.h"
#include "studio/authoring/browser/PaneCommands.h"

namespace {

namespace fs = std::filesystem;

PaneFileOpObserver gObserver = nullptr;

constexpr uint32_t kWide = SHELL_LIST_SOURCE_WIDE | SHELL_LIST_TARGET_WIDE | SHELL_LIST_WIDE_FORM;

fs::path Native(const std::u16string& path) { return fs::path(Utf16ToUtf8(path)); }

// symlink_status does not follow links, so a dangling link still counts as taking the name.
bool Exists(const std::u16string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(Native(path), error));
}

// equivalent recognises one file under two names but fails when a path is missing, so the
// normalised texts are compared as a fallback. An empty path matches nothing, which covers the
// case of no open show.
bool SamePath(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  if (fs::equivalent(Native(a), Native(b), error)) return true;
  return Native(a).lexically_normal() == Native(b).lexically_normal();
}

// Returns the shell's result, with 0 for success; an abort is reported apart in *aborted, so
// callers must look at both.
int Run(HWND owner, UINT operation, const std::vector<std::u16string>& from, const std::u16string& to,
        uint32_t flags, BOOL* aborted) {
  const std::u16string source = BuildPathList(from);
  const std::u16string target = BuildPathList({to});
  *aborted = FALSE;
  const int result = ShellFileOperation(owner, operation, source.c_str(), to.empty() ? nullptr : target.c_str(),
                                        flags, kWide, aborted);
  if (gObserver) gObserver(PaneFileOpRecord{operation, from, to, result});
  return result;
}

std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing separator, so a file name can be appended directly.
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

void SetPaneFileOpObserver(PaneFileOpObserver observer) { gObserver = observer; }

int CopyIntoPaneFolder(HWND owner, const std::vector<std::u16string>& paths, const std::u16string& folder) {
  if (paths.empty() || folder.empty()) return ERROR_INVALID_PARAMETER;
  BOOL aborted = FALSE;
  return Run(owner, FO_COPY, paths, folder, 0, &aborted);
}

int DeletePaneItems(HWND owner, const std::vector<std::u16string>& paths, const std::u16string& openShow) {
  std::vector<std::u16string> items, companions;
  CollectWithCompanions(paths, &items, &companions);
  if (items.empty()) return ERROR_INVALID_PARAMETER;
  // The whole selection is checked before anything is deleted, so one open show leaves the other
  // items in place too.
  for (const std::u16string& path : items) {
    if (SamePath(path, openShow)) return ERROR_ACCESS_DENIED;
  }
  BOOL aborted = FALSE;
  const int result = Run(owner, FO_DELETE, items, {}, FOF_NORECURSION, &aborted);
  // Companions wait until the shows are really gone; a cancelled delete keeps them. The outcome of
  // this second delete does not change the returned result.
  if (result == 0 && !aborted && !companions.empty())
    Run(owner, FO_DELETE, companions, {}, FOF_SILENT | FOF_NOCONFIRMATION, &aborted);
  return result;
}

HRESULT RenamePaneItem(HWND owner, const std::u16string& path, const std::u16string& label,
                       const std::u16string& openShow, std::u16string* newPath) {
  const std::u16string oldName = FileNameOf(path);
  const std::u16string newName = RenamedFileName(oldName, label);
  if (newName.empty()) return E_INVALIDARG;
  if (newName == oldName) return S_FALSE;
  const std::u16string target = FolderOf(path) + newName;
  const std::u16string oldCompanion = ShowCompanionFolder(path);
  std::error_code error;
  const bool moveCompanion = !oldCompanion.empty() && fs::is_directory(Native(oldCompanion), error);
  if (!oldCompanion.empty()) {
    if (SamePath(path, openShow)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    const std::u16string newCompanion = ShowCompanionFolder(target);
    // The new companion name is empty when the label drops the ".tsh" ending, as in "b.txt"; the
    // folder would then have no show to follow. Both cases are refused while nothing has moved
    // yet.
    if (moveCompanion && (newCompanion.empty() || Exists(newCompanion)))
      return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
  BOOL aborted = FALSE;
  const int result = Run(owner, FO_RENAME, {path}, target, 0, &aborted);
  // An abort can come with result 0, which would read as success, so it is given the cancelled
  // code.
  if (result != 0 || aborted) return HRESULT_FROM_WIN32(result ? static_cast<DWORD>(result) : static_cast<DWORD>(kShellOperationCancelled));
  if (moveCompanion) {
    const std::u16string newCompanion = ShowCompanionFolder(target);
    if (std::rename(Utf16ToUtf8(oldCompanion).c_str(), Utf16ToUtf8(newCompanion).c_str()) != 0) {
      // The show goes back to its old name beside its takes.
      std::rename(Utf16ToUtf8(target).c_str(), Utf16ToUtf8(path).c_str());
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
  }
  if (newPath) *newPath = target;
  return S_OK;
}

IDataObject* MakeFileListData(const std::vector<std::u16string>& paths) {
  if (paths.empty()) return nullptr;
  const std::u16string list = BuildPathList(paths);
  // The path "/a" takes two characters and two zeros, 8 bytes, after the 20-byte header: a block
  // of 28 bytes.
  std::string block(sizeof(DROPFILES), '\0');
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  block.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(char16_t));
  HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, block.size());
  if (!global) return nullptr;
  std::memcpy(GlobalLock(global), block.data(), block.size());
  GlobalUnlock(global);
  auto* data = new CIDataObject;
  data->AddRef();
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = global;
  // TRUE hands the block to the data object on success; after a failure it still belongs to this
  // function and is freed here.
  if (data->SetData(&format, &medium, TRUE) != S_OK) {
    GlobalFree(global);
    data->Release();
    return nullptr;
  }
  return data;
}

std::vector<std::u16string> DroppedFiles(HGLOBAL files) {
  std::vector<std::u16string> names;
  auto drop = reinterpret_cast<HDROP>(files);
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length query leaves out the terminator, hence the extra one; the second call's count
    // then trims it off. A five-character name uses a buffer of 6 and is cut to 5.
    std::u16string name(DragQueryFileW(drop, i, nullptr, 0) + 1, u'\0');
    name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}
