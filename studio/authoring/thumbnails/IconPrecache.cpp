// Building the prebuilt thumbnails of the program's own content: every file
// below "<program folder>Content/" and "<program folder>Projects/", filed
// under the prebuilt key, with a log beside the program.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ui/UserConstants.h"
#include "platform/ui/UserDialogs.h"
#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconCache.h"

namespace {

namespace fs = std::filesystem;

std::u16string LowerExtension(const std::u16string& name) {
  const size_t dot = name.find_last_of(u'.');
  return dot == std::u16string::npos ? std::u16string() : LowerKey(name.substr(dot));
}

void Log(std::FILE* log, const std::string& text) {
  if (log) std::fputs(text.c_str(), log);
}

}  // namespace

HRESULT CQBIconCache::BuildPreCache() {
  const std::string logPath = Utf16ToUtf8(programFolder_ + u"icon-precache.log");
  std::FILE* log = std::fopen(logPath.c_str(), "w");
  // Without a log the thumbnails are still built.
  MessageBoxW(nullptr, u"Ready to create the pre-Icon Cache...\nClick OK to start.", u"Pre-Icon Cache", MB_OK);
  PrecacheFolder(log, (programFolder_ + u"Content/").c_str());
  PrecacheFolder(log, (programFolder_ + u"Projects/").c_str());
  if (log) std::fclose(log);
  MessageBoxW(nullptr, u"Done with Icon Cache...", u"Pre-Icon Cache", MB_OK);
  return log ? S_OK : S_FALSE;
}

HRESULT CQBIconCache::PrecacheFolder(std::FILE* log, const WCHAR* folderText) {
  if (!folderText) return E_FAIL;
  std::u16string folder(folderText);
  if (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\')) folder.push_back(u'/');
  Log(log, "=========================== Folder [" + Utf16ToUtf8(folder) + "]\n");
  // Listed by path: the current directory is the process's, and worker threads run meanwhile.
  std::vector<std::u16string> files, folders;
  std::error_code error;
  for (fs::directory_iterator it(Utf16ToUtf8(folder), error), end; !error && it != end; it.increment(error)) {
    const std::u16string name = Utf8ToUtf16(it->path().filename().string());
    if (name == u"." || name == u"..") continue;
    std::error_code kindError;
    if (it->is_directory(kindError)) folders.push_back(name);
    else files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::u16string& name : files) {
    const std::u16string path = folder + name;
    if (LowerExtension(name) == u".scc") continue;
    const std::u16string folderKey = PrebuiltFolderKey(folder, programFolder_);
    const std::u16string nameKey = LowerKey(name);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes);
    std::string line = "[" + Utf16ToUtf8(folderKey) + "]\\[" + Utf16ToUtf8(nameKey) + "] ";
    Gdiplus::Bitmap* found = nullptr;
    if (store_ && SUCCEEDED(store_->Get(folderKey, nameKey, nullptr, {}, 64, 48, &found)) && found) {
      delete found;
      line += "already exists?!?!?";
    } else {
      line += "extracting [" + Utf16ToUtf8(name) + "]\\[" + Utf16ToUtf8(path) + "] ... ";
      Gdiplus::Bitmap* made = nullptr;
      const std::u16string filter = LowerExtension(name).empty() ? std::u16string() : LowerExtension(name) + u";";
      if (FAILED(Extract(path, filter, ThumbSize{64, 48}, -1.0, &made)) || !made) {
        line += "failure";
      } else {
        bool tooLarge = false;
        const bool saved =
            store_ && SUCCEEDED(store_->PutRecord(folderKey, nameKey, &attributes, {}, made, &tooLarge));
        delete made;
        line += std::string("saving ... ") + (saved ? "success" : "failure");
      }
    }
    Log(log, line + "\n");
  }
  for (const std::u16string& name : folders) PrecacheFolder(log, (folder + name + u"/").c_str());
  return S_OK;
}
