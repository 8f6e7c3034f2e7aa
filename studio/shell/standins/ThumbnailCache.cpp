/*
 * Holds one process-wide record of what the thumbnail cache was started with, and opens and closes
 * the shared database for it. IconCacheStartup fills the record, GetThumbnailCacheStart exposes it
 * read-only, and IconCacheShutdown gives back the references.
 */
#include "studio/shell/standins/ThumbnailCache.h"

#include <filesystem>
#include <system_error>

#include "platform/win32/WideChar.h"
#include "studio/properties/NodeTree.h"

namespace shell {
namespace {

ThumbnailCacheStart& State() {
  static ThumbnailCacheStart state;
  return state;
}

// Null gives an empty text, which stays empty; "C:\data" becomes "C:\data/", and a folder already
// ending in either slash is unchanged.
std::u16string WithSeparator(const WCHAR* folder) {
  std::u16string text = folder ? folder : u"";
  if (!text.empty() && text.back() != u'/' && text.back() != u'\\') text.push_back(u'/');
  return text;
}

}  // namespace

HRESULT IconCacheStartup(const WCHAR* programFolder, const WCHAR* executableFolder, const WCHAR* userDataFolder,
                         IQBImageIOManager* imageIO, COLORREF background, const ThumbnailKindImage* images,
                         int32_t imageCount, const ThumbnailKindBitmap* bitmaps, int32_t bitmapCount) {
  ThumbnailCacheStart& state = State();
  // Taking the new reference first keeps the manager alive when the same one is passed again.
  if (imageIO) imageIO->AddRef();
  if (state.imageIO) state.imageIO->Release();
  state.imageIO = imageIO;
  state.background = background;
  if (!programFolder || !executableFolder) return E_FAIL;
  state.programFolder = WithSeparator(programFolder);
  state.executableFolder = WithSeparator(executableFolder);
  state.userDataFolder = WithSeparator(userDataFolder);
  // Without a user data folder the database would land in the current folder.
  if (!state.databaseOpen && !state.userDataFolder.empty()) {
    IQBDatabase* database = nullptr;
    const std::string path = Utf16ToUtf8(state.userDataFolder + u"qbdb.db");
    const std::string prebuilt = Utf16ToUtf8(state.executableFolder + u"pcqbdb.db");
    // A first start begins with the prebuilt thumbnails, as a broken file does.
    std::error_code error;
    namespace fs = std::filesystem;
    // The copy can inherit read-only permissions from the prebuilt file, so owner access is added
    // for the database to be writable.
    if (!fs::exists(path, error) && fs::is_regular_file(prebuilt, error) &&
        fs::copy_file(prebuilt, path, error))
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
    // The reference is the shared database's own, given back by ReleaseSharedDatabase.
    state.databaseOpen = SUCCEEDED(OpenSharedDatabase(path.c_str(), prebuilt.c_str(), &database)) && database;
    state.database = state.databaseOpen ? database : nullptr;
  }
  // A null table or a count of zero or less gives an empty range, which clears the earlier table.
  // The copied entries still point to the caller's name strings, which must outlive them.
  state.images.assign(images, images + (images && imageCount > 0 ? imageCount : 0));
  state.bitmaps.assign(bitmaps, bitmaps + (bitmaps && bitmapCount > 0 ? bitmapCount : 0));
  return S_OK;
}

HRESULT IconCacheShutdown() {
  ThumbnailCacheStart& state = State();
  state.images.clear();
  state.bitmaps.clear();
  if (state.imageIO) state.imageIO->Release();
  state.imageIO = nullptr;
  // The flag pairs one release with one successful open, so a second shutdown releases nothing.
  if (state.databaseOpen) ReleaseSharedDatabase();
  state.databaseOpen = false;
  state.database = nullptr;
  return 0;
}

const ThumbnailCacheStart& GetThumbnailCacheStart() { return State(); }

}  // namespace shell
