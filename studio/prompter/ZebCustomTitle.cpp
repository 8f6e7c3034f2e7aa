/*
 * Works out the folder and file name offered when a title page is saved under a new name.
 * ProposeCustomTitle joins folder and name without a separator, so it relies on the closing slash
 * that CustomTitlesFolder adds.
 */
#include "studio/prompter/ZebCustomTitle.h"

#include <sys/stat.h>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"
#include "studio/properties/FormattedAccess.h"

namespace {

constexpr size_t kMaxPath = 256;

// An empty path is no folder, so an unset setting leads to the documents folder.
bool IsFolder(const std::u16string& path) {
  struct stat st{};
  return !path.empty() && stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::u16string WithSlash(std::u16string folder) {
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  return folder;
}

}  // namespace

std::u16string CustomTitlesFolder(IQBPropertySet* application) {
  std::u16string folder;
  if (application) pgetf(application, "MyCustomTitlesPath%S", &folder);
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  if (!IsFolder(folder)) folder = Utf8ToUtf16(plv::win32::SpecialFolderPath(CSIDL_PERSONAL));
  return WithSlash(folder);
}

std::u16string ProposeCustomTitle(const std::u16string& folder, const std::u16string& pagePath) {
  CQBPathCString page(pagePath.c_str(), 0);
  std::u16string name(page.GetNamePart().GetString());
  const std::u16string suffix = u"_Custom.pg";
  // Room for the folder, the suffix and a " (n)" of up to six characters.
  const size_t room = kMaxPath > folder.size() + suffix.size() + 6 ? kMaxPath - folder.size() - suffix.size() - 6 : 0;
  // With a folder of 30 characters, room is 256 - 30 - 10 - 6 = 210, so a name of 230 loses its
  // last 20.
  if (name.size() > room) name.resize(room);
  CQBPathCString proposal((folder + name + suffix).c_str(), 0);
  proposal.MakeUnique(true);
  std::u16string out(proposal.GetString());
  if (out.size() > kMaxPath) out.resize(kMaxPath);
  return out;
}
