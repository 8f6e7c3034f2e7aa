// Discarding a show the user closes without saving: the pictures made since
// it was opened, and the files of a show this run made; the clearing of the
// show for a new one.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "studio/show/ShowFolders.h"
#include "studio/show/ShowPaths.h"

namespace fs = std::filesystem;

namespace {

bool IsStillImageType(int32_t type) {
  switch (type) {
    case 4: case 5: case 6: case 7: case 12: case 19: case 20: case 41:
      return true;
    default:
      return false;
  }
}

fs::path FsPath(const std::u16string& path) {
  std::u16string p = path;
  for (char16_t& c : p)
    if (c == u'\\') c = u'/';
  return fs::path(Utf16ToUtf8(p));
}

int64_t Ticks(fs::file_time_type t) { return static_cast<int64_t>(t.time_since_epoch().count()); }

}  // namespace

int64_t CQBShow::FileClockNow() { return Ticks(fs::file_time_type::clock::now()); }

std::u16string CQBShow::ShowFilePath() const {
  if (filename_.Value().empty()) return {};
  return path_.Value() + filename_.Value() + (xmlForm_ ? u".xml" : u".tsh");
}

void CQBShow::RemoveStaleImages() {
  const std::u16string showFile = ShowFilePath();
  if (mediaFolder_.empty() || showFile.empty()) return;
  std::error_code ec;
  const fs::file_time_type saved = fs::last_write_time(FsPath(showFile), ec);
  if (ec) return;
  const int64_t after = std::max(Ticks(saved), openedAt_);
  for (fs::directory_iterator it(FsPath(mediaFolder_), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
    const std::u16string path = Utf8ToUtf16(it->path().string());
    CQBPathCString parsed(path.c_str(), 0);
    if (!IsStillImageType(parsed.GetFileType())) continue;
    const fs::file_time_type written = it->last_write_time(entryError);
    // Only pictures written since this show was opened, and after its last save.
    if (entryError || Ticks(written) <= after) continue;
    showfolders::DeleteFile(path);
  }
}

HRESULT CQBShow::DeleteFiles() {
  // Only the files of a show this run named, in an absolute folder.
  if (!ownNames_ || !IsAbsolutePathText(path_.Value()) || filename_.Value().empty()) return E_FAIL;
  DeleteRecordedMedia();
  if (!mediaFolder_.empty()) showfolders::DeleteFolder(mediaFolder_);
  showfolders::DeleteFile(ShowFilePath());
  showfolders::DeleteFile(ShowFilePath() + u".lock");  // the lock its saves took
  return 0;
}

void CQBShow::ClearForNewShow() {
  ListenToShowSet(false);
  actions_.Clear();
  publisher_ = nullptr;
  DeleteBackgrounds();
  ListenToShowSet(true);
}
