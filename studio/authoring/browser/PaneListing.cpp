/*
 * Builds the labelled rows of a pane from two shell enumerations, folders first and then filtered
 * files. Each file's localised name goes through PaneFileLabel, and its suffix, together with the
 * set of names on disk, decides whether the row is kept for the content type. Folders skip the
 * suffix rules. The output list is cleared first and filled only after both enumerations succeed.
 */
#include "studio/authoring/browser/PaneListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "platform/win32/WideChar.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/app/ShellNamespace.h"

namespace {

constexpr const char16_t* kVideoSuffixes[] = {u"_TV", u"_NTSC", u"_PAL"};

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EndsNoCase(const std::u16string& s, std::u16string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (Lower(s[s.size() - tail.size() + i]) != Lower(tail[i])) return false;
  return true;
}

bool StartsNoCase(const std::u16string& s, std::u16string_view head) {
  if (s.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (Lower(s[i]) != Lower(head[i])) return false;
  return true;
}

// A name decoded with replacement characters names no file on disk.
bool NamesItsFile(const ShellItemInfo& item) {
  // A real name may itself contain U+FFFD, so the disk decides. lstat does not follow links, so a
  // dangling link still names its file.
  if (item.path.find(u'\uFFFD') == std::u16string::npos) return true;
  struct stat st {};
  return lstat(Utf16ToUtf8(item.path).c_str(), &st) == 0;
}

// The file name of a path (after its last separator).
std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// A suffixed variant of a plain name is among the folder's files.
bool HasVariant(const std::u16string& fileName, const std::unordered_set<std::u16string>& names) {
  // The suffix goes before the extension: "Intro.avi" looks for "Intro_TV.avi", "Intro_NTSC.avi"
  // and "Intro_PAL.avi", with exact case.
  const size_t dot = fileName.find_last_of(u'.');
  const std::u16string base = dot == std::u16string::npos ? fileName : fileName.substr(0, dot);
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : fileName.substr(dot);
  for (const char16_t* suffix : kVideoSuffixes)
    if (names.count(base + suffix + ext)) return true;
  return false;
}

}  // namespace

uint32_t PaneFillFlags(int32_t viewType, bool files) {
  // With files set, the three view types give 0x63 for thumbnails, 0xE7 for details and 0x67 for
  // the rest.
  uint32_t flags = viewType == kPaneViewThumbnails ? 3u : viewType == kPaneViewDetails ? 0x87u : 7u;
  return files ? flags | 0x60u : flags;
}

std::u16string PaneFileLabel(const std::u16string& name, bool* hadSuffix) {
  std::u16string label = name;
  bool found = false;
  for (const char16_t* suffix : kVideoSuffixes) {
    // The suffix may stand anywhere in the name and must match in case. One occurrence goes at
    // most, and the array order decides which: "Clip_PAL_TV.avi" becomes "Clip_PAL.avi".
    const size_t at = label.find(suffix);
    if (at != std::u16string::npos) {
      label.erase(at, std::char_traits<char16_t>::length(suffix));
      found = true;
      break;
    }
  }
  if (hadSuffix) *hadSuffix = found;
  // All four endings are four characters long, so one resize serves them: "Camera1.BMP" becomes
  // "Camera1", while "Photo.bmp" stays whole.
  if (EndsNoCase(label, u".lnk") || EndsNoCase(label, u".tfx") || EndsNoCase(label, u".tsh") ||
      (EndsNoCase(label, u".bmp") && StartsNoCase(label, u"Camera")))
    label.resize(label.size() - 4);
  return label;
}

HRESULT ListPaneFolder(const std::u16string& folder, const std::u16string& filter, int32_t viewType,
                       int32_t contentType, std::vector<PaneItem>* items) {
  items->clear();
  std::vector<ShellItemInfo> found;
  HRESULT hr = ShellEnumFolderByName(folder.c_str(), 1, SHELL_LIST_FOLDERS, PaneFillFlags(viewType, false), &found,
                                     nullptr);
  // The description texts are built when shown (details columns, tips), not for every listed file.
  const uint32_t fileFlags = PaneFillFlags(viewType, true) & (viewType == kPaneViewDetails ? ~0u : ~SHELL_FILL_TEXTS);
  if (SUCCEEDED(hr))
    hr = ShellEnumFolderByName(folder.c_str(), 1, SHELL_LIST_FILES, fileFlags, &found,
                               filter.empty() ? nullptr : filter.c_str());
  if (FAILED(hr)) return hr;
  // Each enumeration comes sorted, the folders first: the whole list is in order already.
  std::unordered_set<std::u16string> fileNames;
  // The set must be complete before the next loop, since a plain file may be reached before its
  // suffixed variant.
  for (const ShellItemInfo& item : found)
    if (!item.IsFolder()) fileNames.insert(NameOf(item.path));
  const ContentFolderMap::Node* firstFile = ContentFolderMap::FindNode(folder.c_str(), false);
  for (ShellItemInfo& item : found) {
    if (!NamesItsFile(item)) continue;
    PaneItem listed;
    if (item.IsFolder()) {
      std::u16string localised;
      ContentFolderMap::Localize(item.path.c_str(), &localised, nullptr, true);
      listed.text = localised.empty() ? item.displayName : localised;
    } else {
      const std::u16string fileName = NameOf(item.path);
      std::u16string localised;
      ContentFolderMap::GetLocalizedName(firstFile, fileName.c_str(), &localised);
      bool suffixed = false;
      listed.text = PaneFileLabel(localised, &suffixed);
      // With "Intro.avi" and "Intro_TV.avi" in a folder, type 0 keeps the first and any other type
      // keeps the second; either row reads "Intro.avi" unless the names are localised. A suffixed
      // file without a plain partner is still left out for type 0.
      if (contentType == 0 ? suffixed : (!suffixed && HasVariant(fileName, fileNames))) continue;
    }
    // The record is moved last, because the label and the variant test above still read its path.
    listed.info = std::move(item);
    items->push_back(std::move(listed));
  }
  return S_OK;
}
