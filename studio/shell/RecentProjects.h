// The recent-projects list: up to 11 show paths, newest first, kept in the
// Application group as MRUProjectPath[0..n-1] (each at most 259 characters;
// reading stops at the first missing or unusable entry). Saving writes the
// list and removes the stored entries past its end, so a shortened list
// never brings old entries back. Paths compare exactly.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace shell {

constexpr size_t kRecentProjectsMax = 11;
constexpr UINT kRecentProjectFirstId = 40000;
constexpr UINT kRecentProjectsMenuId = 4096;

using RecentProjectList = std::vector<std::u16string>;

RecentProjectList ReadRecentProjects(IQBPropertySet* application);
// S_OK, or the result of the first write the set refused (a read-only set).
HRESULT SaveRecentProjects(IQBPropertySet* application, const RecentProjectList& list);
// Puts the path first (moved when it is already listed); the oldest falls
// off past 11. False when nothing changed (it was first already).
bool AddRecentProject(RecentProjectList* list, const std::u16string& path);
// Removes the first equal entry; false when there was none.
bool RemoveRecentProject(RecentProjectList* list, const std::u16string& path);

// The popup of the list: "&N path" with ids 40000 + index, or one item
// "<Empty>" (id 40000) for an empty list.
HMENU BuildRecentProjectsMenu(const RecentProjectList& list);
// In the first top-level menu: the item whose text begins with "Recent
// Projects" gets the popup of the list (replacing the one it had); false
// when there is no such item.
bool ReplaceRecentProjectsMenu(HMENU menuBar, const RecentProjectList& list);

}  // namespace shell
