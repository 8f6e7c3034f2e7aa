/*
 * Carries the recent show paths between the Application group, a vector in memory and the
 * File-style popup of the frame's menu. The caller owns the vector: it reads the list, changes it
 * with the add or remove function, then saves it and rebuilds the menu, because an edit does
 * neither by itself. Index i is the same entry in the vector, in the stored key and in the command
 * ids, so id 40003 stands for list[3].
 */
#include "studio/shell/RecentProjects.h"

#include <algorithm>
#include <string>

#include "studio/shell/CommandLine.h"
#include "studio/shell/SettingsAccess.h"

namespace shell {
namespace {

constexpr const char* kKey = "MRUProjectPath";

// The label counts from 1 while the index counts from 0: index 0 gives "&1 path" and index 9 gives
// "&10 path", where the ampersand marks just the digit 1.
std::u16string ItemText(size_t index, const std::u16string& path) {
  std::u16string text(1, u'&');
  for (char c : std::to_string(index + 1)) text += static_cast<char16_t>(c);
  text += u' ';
  text += path;
  return text;
}

}  // namespace

RecentProjectList ReadRecentProjects(IQBPropertySet* application) {
  RecentProjectList list;
  for (uint32_t i = 0; i < kRecentProjectsMax; ++i) {
    std::optional<std::u16string> path = ReadString(application, kKey, i, kMaxShowPath);
    if (!path) break;
    list.push_back(*path);
  }
  return list;
}

HRESULT SaveRecentProjects(IQBPropertySet* application, const RecentProjectList& list) {
  if (!application) return E_POINTER;
  const size_t n = std::min(list.size(), kRecentProjectsMax);
  for (size_t i = 0; i < n; ++i) {
    const HRESULT hr = WriteString(application, kKey, static_cast<uint32_t>(i), list[i]);
    if (FAILED(hr)) return hr;
  }
  // Reached only when the writes above succeeded. With n = 3 and five stored entries it removes
  // indexes 3 and 4; an empty list has n = 0 and clears the key.
  return RemoveFrom(application, kKey, static_cast<uint32_t>(n));
}

bool AddRecentProject(RecentProjectList* list, const std::u16string& path) {
  if (!list || path.empty()) return false;
  if (!list->empty() && list->front() == path) return false;
  // The old entry goes before the insert, since inserting would invalidate the iterator.
  auto found = std::find(list->begin(), list->end(), path);
  if (found != list->end()) list->erase(found);
  list->insert(list->begin(), path);
  if (list->size() > kRecentProjectsMax) list->resize(kRecentProjectsMax);
  return true;
}

bool RemoveRecentProject(RecentProjectList* list, const std::u16string& path) {
  if (!list) return false;
  auto found = std::find(list->begin(), list->end(), path);
  if (found == list->end()) return false;
  list->erase(found);
  return true;
}

HMENU BuildRecentProjectsMenu(const RecentProjectList& list) {
  HMENU popup = CreatePopupMenu();
  if (!popup) return nullptr;
  if (list.empty()) {
    // This item shares its id with the first path, so a handler of 40000 has to check for an empty
    // list before it indexes.
    AppendMenuW(popup, MF_STRING, kRecentProjectFirstId, u"<Empty>");
    return popup;
  }
  for (size_t i = 0; i < list.size() && i < kRecentProjectsMax; ++i)
    AppendMenuW(popup, MF_STRING, kRecentProjectFirstId + i, ItemText(i, list[i]).c_str());
  return popup;
}

bool ReplaceRecentProjectsMenu(HMENU menuBar, const RecentProjectList& list) {
  HMENU first = menuBar ? GetSubMenu(menuBar, 0) : nullptr;
  if (!first) return false;
  const int count = GetMenuItemCount(first);
  for (int i = 0; i < count; ++i) {
    WCHAR text[300] = {};
    GetMenuStringW(first, static_cast<UINT>(i), text, 300, MF_BYPOSITION);
    // rfind with position 0 tests the prefix only. The buffer starts zeroed, so an item without
    // text compares as empty and is passed over.
    if (std::u16string(text).rfind(u"Recent Projects", 0) != 0) continue;
    // The old item (and its popup) goes; a plain item 4096 takes its place
    // and then carries the popup built from the list.
    DeleteMenu(first, static_cast<UINT>(i), MF_BYPOSITION);
    InsertMenuW(first, static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, kRecentProjectsMenuId, u"Recent Projects");
    HMENU popup = BuildRecentProjectsMenu(list);
    // Once attached, the popup belongs to the menu and is destroyed with it. If none could be
    // made, the plain item stays and the result is still true.
    if (popup)
      ModifyMenuW(first, kRecentProjectsMenuId, MF_BYCOMMAND | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup),
                  u"Recent Projects");
    return true;
  }
  return false;
}

}  // namespace shell
