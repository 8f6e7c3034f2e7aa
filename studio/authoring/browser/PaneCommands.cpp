/*
 * Decides what a browser pane may do with its selection: it builds the context menu from the
 * pane's state, classifies paths by file type and works out the paths that commands act on. Folder
 * containment and file types are judged on slashed copies, so both separator styles match. The
 * checks for media, companion folders and command targets may also go to the disk. A refused name
 * or target comes back as an empty string.
 */
#include "studio/authoring/browser/PaneCommands.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconContentFile.h"
#include "studio/core/Path.h"
#include "studio/properties/PropertySetFileFields.h"

namespace {

// The loop keeps at least one character, so the root stays "/", while "a\b\\" becomes "a/b".
std::u16string Slashed(std::u16string path) {
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

// The file-type id of a path by its name and extension.
int32_t TypeOf(const std::u16string& path) {
  const std::u16string p = Slashed(path);
  const size_t slash = p.find_last_of(u'/');
  const std::u16string name = slash == std::u16string::npos ? p : p.substr(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  // A name without a dot is type 0; otherwise the extension is passed on with its dot.
  if (dot == std::u16string::npos) return 0;
  return GetFileTypeId(name.substr(0, dot).c_str(), name.substr(dot).c_str());
}

bool IsMediaType(int32_t type) { return (type >= 1 && type <= 3) || type == 8 || type == 36 || type == 37; }

bool IsContentFile(const std::u16string& path) { return TypeOf(path) == 39; }

// stat follows symbolic links, so a link to a regular file passes and a dangling one does not.
bool IsRegularFile(const std::u16string& path) {
  struct stat st {};
  return stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folds only the ASCII letters A to Z; other characters must match exactly.
bool EndsNoCase(const std::u16string& s, std::u16string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char16_t a = s[s.size() - tail.size() + i], b = tail[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

std::vector<PaneMenuEntry> BuildPaneMenu(const std::vector<const ShellItemInfo*>& selection,
                                         const PaneMenuState& state, const std::u16string& contentFolder) {
  std::vector<PaneMenuEntry> menu;
  auto add = [&menu](UINT command, UINT textId, bool enabled, bool withLabel = false) {
    menu.push_back(PaneMenuEntry{command, textId, enabled, withLabel});
  };
  auto separator = [&menu] { menu.push_back(PaneMenuEntry{}); };
  if (!selection.empty()) {
    const bool one = selection.size() == 1;
    const bool oneMedia = one && !selection[0]->IsFolder() && IsPaneMediaFile(selection[0]->path);
    const bool oneTitle = one && !selection[0]->IsFolder() && IsPaneTitleFile(selection[0]->path);
    // Open is listed for each non-empty selection and merely greyed when it does not apply,
    // whereas the two import entries appear only when they do.
    add(kPaneOpen, 13106, oneMedia && !state.myComputer);
    if (oneMedia) add(kPaneImport, 13881, true);
    if (oneTitle) add(kPaneImportTitle, 13893, true);
    separator();
    add(kPaneCopy, 12835, !state.myComputer);
    if (state.writable) {
      add(kPaneDelete, 12837, true);
      add(kPaneRename, 12836, one);
    }
    separator();
    add(kPaneShortcuts, 12838, !state.inFavorites);
  } else {
    add(kPanePaste, 12843, !state.myComputer && state.clipboardHasFiles);
    separator();
    add(kPaneMakeHome, 12847, true, true);
    add(kPaneResetHome, 12848, true, true);
  }
  (void)contentFolder;
  return menu;
}

bool IsInsideFolder(const std::u16string& path, const std::u16string& folder) {
  const std::u16string p = Slashed(path), f = Slashed(folder);
  // With an empty folder the test below would find p[0] == '/' and take each absolute path as
  // inside.
  if (f.empty()) return false;
  // The character after the prefix must be a separator: "/a/bc" is not inside "/a/b", since p[4]
  // is 'c'. The root needs its own case because its slash is already part of the prefix.
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (p[f.size()] == u'/' || f == u"/"));
}

bool IsWritablePaneFolder(const std::u16string& folder, bool myComputer, const std::u16string& contentFolder,
                          const std::u16string& marker1, const std::u16string& marker2) {
  if (myComputer) return false;
  if (!IsInsideFolder(folder, contentFolder)) return true;
  // An empty marker would be found in every path and make the whole Content folder writable, so it
  // is skipped.
  return (!marker1.empty() && folder.find(marker1) != std::u16string::npos) ||
         (!marker2.empty() && folder.find(marker2) != std::u16string::npos);
}

bool IsPaneMediaFile(const std::u16string& path) {
  if (IsMediaType(TypeOf(path))) return true;
  if (!IsContentFile(path)) return false;
  GUID type{};
  if (FAILED(ReadFileTypeGuid(path.c_str(), &type, nullptr))) return false;
  return type == kContentVideoType || type == kContentAudioType;
}

bool IsPaneTitleFile(const std::u16string& path) { return TypeOf(path) == 6; }

std::u16string ShowCompanionFolder(const std::u16string& showPath) {
  if (!EndsNoCase(showPath, u".tsh")) return {};
  // The 4 is the length of ".tsh": "/a/My.tsh" gives "/a/My_files".
  return showPath.substr(0, showPath.size() - 4) + u"_files";
}

void CollectWithCompanions(const std::vector<std::u16string>& paths, std::vector<std::u16string>* list,
                           std::vector<std::u16string>* companions) {
  for (const std::u16string& path : paths) {
    list->push_back(path);
    const std::u16string folder = ShowCompanionFolder(path);
    // With the error_code overload a missing or unreadable folder counts as absent instead of
    // throwing.
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_directory(std::filesystem::path(Utf16ToUtf8(folder)), error))
      (companions ? companions : list)->push_back(folder);
  }
}

std::u16string RenamedFileName(const std::u16string& oldFileName, const std::u16string& label) {
  if (label.empty() || label == u"." || label == u".." || label.find_first_of(u"/\\") != std::u16string::npos ||
      label.find(u'\0') != std::u16string::npos)
    return {};
  // This comes before the dot test, so a shortcut labelled "v1.2" becomes "v1.2.lnk".
  if (EndsNoCase(oldFileName, u".lnk")) return label + u".lnk";
  // For "a.bmp", the label "b.png" is taken as it stands and "b" becomes "b.bmp".
  if (label.find(u'.') != std::u16string::npos) return label;
  const size_t dot = oldFileName.find_last_of(u'.');
  return dot == std::u16string::npos ? label : label + oldFileName.substr(dot);
}

std::u16string PaneCommandTarget(const std::u16string& path, const std::u16string& contentFolder, bool titlePage) {
  std::u16string target = path;
  if (IsContentFile(path)) {
    double inPoint = -1;
    if (FAILED(ResolveContentFile(path, contentFolder, &target, &inPoint))) return {};
    // Normalising folds the parts of the resolved path: "/c/x/../y.avi" becomes "/c/y.avi".
    target = Utf8ToUtf16(std::filesystem::path(Utf16ToUtf8(target)).lexically_normal().string());
  }
  const int32_t type = TypeOf(target);
  if (titlePage ? type != 6 : !IsMediaType(type)) return {};
  return IsRegularFile(target) ? target : std::u16string();
}
