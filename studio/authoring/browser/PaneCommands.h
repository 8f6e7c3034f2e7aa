// What a browser pane's context menu offers for a selection, and the checks
// behind its commands: which folders may be written, which files are media,
// a show's companion folder, the labels a rename accepts and the file a
// content file (".qbp") opens or imports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Types.h"
#include "studio/app/ShellItemInfo.h"

enum PaneCommand : UINT {
  kPaneCopy = 1,
  kPaneDelete = 4,
  kPaneRename = 8,
  kPanePaste = 16,
  kPaneShortcuts = 128,
  kPaneMakeHome = 256,
  kPaneResetHome = 512,
  kPaneOpen = 1024,
  kPaneImport = 2048,
  kPaneImportTitle = 8192,
};

struct PaneMenuEntry {
  UINT command = 0;  // 0: a separator
  UINT textId = 0;
  bool enabled = true;
  bool withPaneLabel = false;  // the text is a format for the pane's label
};

struct PaneMenuState {
  bool myComputer = false;        // the pane shows My Computer
  bool writable = false;          // IsWritablePaneFolder of the shown folder
  bool inFavorites = false;       // the shown folder is the favourites folder or inside it
  bool clipboardHasFiles = false;  // the clipboard holds a file list
};

// The entries in menu order.
std::vector<PaneMenuEntry> BuildPaneMenu(const std::vector<const ShellItemInfo*>& selection,
                                         const PaneMenuState& state, const std::u16string& contentFolder);

// Not My Computer, and outside the Content folder unless the path holds one
// of the two marker texts.
bool IsWritablePaneFolder(const std::u16string& folder, bool myComputer, const std::u16string& contentFolder,
                          const std::u16string& marker1, const std::u16string& marker2);
// `path` is `folder` or lies inside it.
bool IsInsideFolder(const std::u16string& path, const std::u16string& folder);

// File types 1-3, 8, 36 and 37 (video and audio), or a content file whose
// FILE_TYPE is the video or audio content type.
bool IsPaneMediaFile(const std::u16string& path);
// File type 6 (a title page).
bool IsPaneTitleFile(const std::u16string& path);

// "<folder>/<name>_files" of a ".tsh" path; empty for other paths.
std::u16string ShowCompanionFolder(const std::u16string& showPath);
// The paths in order with, after each show, its existing companion folder
// (into `companions` when given, else into the same list).
void CollectWithCompanions(const std::vector<std::u16string>& paths, std::vector<std::u16string>* list,
                           std::vector<std::u16string>* companions);

// The file name a label edit asks for: empty when the label is refused
// (empty, ".", "..", or holding a separator). A shortcut keeps ".lnk"; a
// label without a dot keeps the old extension.
std::u16string RenamedFileName(const std::u16string& oldFileName, const std::u16string& label);

// The file command 1024 or 2048 (media) or 8192 (titlePage) acts on: the
// item itself, or a content file's "PATH%S" made absolute against the
// Content folder. Empty unless it is an existing regular file of the
// command's types.
std::u16string PaneCommandTarget(const std::u16string& path, const std::u16string& contentFolder, bool titlePage);
