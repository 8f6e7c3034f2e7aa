// The thumbnail cache's start and end: the folders it keeps, where its
// shared database goes, and what a start without folders leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/shell/standins/ThumbnailCache.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(ThumbnailCacheStart, FoldersAndTheSharedDatabase) {
  plvtest::TempFolder dir("thumbstart");
  const fs::path root = dir.path();
  fs::create_directories(root / "user");
  fs::create_directories(root / "cwd");
  // The working directory belongs to the whole process. It is put back at the end, before the
  // temporary folder that contains it goes away.
  const fs::path previous = fs::current_path();
  // A database opened without a user data folder would land here.
  fs::current_path(root / "cwd");
  const std::u16string user = Utf8ToUtf16((root / "user").string());
  // A missing program or executable folder fails the start, while an empty user data folder only
  // leaves it without a database. The rows mix paths with and without a final slash, and both
  // forms must end up with exactly one. The row that creates qbdb.db has to stay last: the file
  // outlives the shutdown and would break the checks that it does not exist.
  const struct {
    const char* name;
    const char16_t* program;
    const char16_t* bin;
    std::u16string userData;
    HRESULT result;
    bool database;
  } cases[] = {
      {"no program folder", nullptr, u"/opt/p/Bin", user, E_FAIL, false},
      {"no executable folder", u"/opt/p", nullptr, user, E_FAIL, false},
      {"no user data folder", u"/opt/p", u"/opt/p/Bin", u"", S_OK, false},
      {"all folders", u"/opt/p/", u"/opt/p/Bin", user + u"/", S_OK, true},
  };
  for (const auto& c : cases) {
    const HRESULT hr = shell::IconCacheStartup(c.program, c.bin, c.userData.c_str(), nullptr, 0x123456,
                                               shell::kThumbnailKindImages, 8, shell::kThumbnailKindBitmaps, 10);
    const shell::ThumbnailCacheStart& start = shell::GetThumbnailCacheStart();
    EXPECT_EQ(hr, c.result) << c.name;
    // The background colour is kept even when the start fails.
    EXPECT_EQ(start.background, 0x123456u) << c.name;
    EXPECT_EQ(start.databaseOpen, c.database) << c.name;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(start.programFolder, u"/opt/p/") << c.name;
      EXPECT_EQ(start.executableFolder, u"/opt/p/Bin/") << c.name;
      // An empty folder stays empty and does not turn into "/".
      EXPECT_EQ(start.userDataFolder, c.userData.empty() ? u"" : user + u"/") << c.name;
      EXPECT_EQ(start.images.size(), 8u) << c.name;
      EXPECT_EQ(start.bitmaps.size(), 10u) << c.name;
    } else {
      EXPECT_TRUE(start.images.empty() && start.bitmaps.empty()) << c.name;
    }
    EXPECT_EQ(fs::exists(root / "user" / "qbdb.db"), c.database) << c.name;
    EXPECT_TRUE(fs::is_empty(root / "cwd")) << c.name;
    // Also called after a failed start, where it must return 0 too. It leaves the cache stopped
    // for the next row.
    EXPECT_EQ(shell::IconCacheShutdown(), 0);
    EXPECT_FALSE(shell::GetThumbnailCacheStart().databaseOpen);
    EXPECT_TRUE(shell::GetThumbnailCacheStart().images.empty());
  }
  fs::current_path(previous);
}

}  // namespace
