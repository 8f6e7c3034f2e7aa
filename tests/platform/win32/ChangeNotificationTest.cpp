// Folder change notifications: which changes signal which filter, the
// subtree (new folders included, links not followed, a bound on watches),
// re-arming, a vanished folder and waits that end when a change arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "../../common/TempFolder.h"
#include "platform/win32/ChangeNotification.h"
#include "platform/win32/Files.h"
#include "platform/win32/Sync.h"

namespace {

namespace fs = std::filesystem;

// Folder names are relative to dir_: Open("tree", ...) watches dir_ / "tree", and an empty name
// watches dir_ itself.
class ChangeNotification : public plvtest::TempFolderTest {
 protected:
  HANDLE Open(const std::string& folder, bool subtree, DWORD filter) {
    HANDLE h = FindFirstChangeNotificationW(W(folder).c_str(), subtree, filter);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << folder;
    return h;
  }
  // Signalled within the wait the browser allows for a change to show.
  static bool Signalled(HANDLE h, DWORD ms = 1500) { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
};

TEST_F(ChangeNotification, EachFilterSeesItsOwnChanges) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    // Which of the three handles the change must signal. Making a file with content counts as a
    // name change and a write; a rename or a delete changes names only.
    bool names, folders, writes;  // FILE_NAME, DIR_NAME, LAST_WRITE (not subtree)
  } cases[] = {
      {"file made", [](const fs::path& d) { std::ofstream(d / "new.avi") << "x"; }, true, false, true},
      {"file renamed", [](const fs::path& d) { fs::rename(d / "old.txt", d / "renamed.txt"); }, true, false, false},
      {"file deleted", [](const fs::path& d) { fs::remove(d / "old.txt"); }, true, false, false},
      {"file written", [](const fs::path& d) { std::ofstream(d / "old.txt", std::ios::app) << "more"; }, false,
       false, true},
      {"file touched", [](const fs::path& d) {
         // Five hours back, so that the new time surely differs from the one the file got when it
         // was made moments ago.
         fs::last_write_time(d / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
       }, false, false, true},
      {"folder made", [](const fs::path& d) { fs::create_directory(d / "Sub"); }, false, true, false},
      {"folder renamed", [](const fs::path& d) { fs::rename(d / "Old", d / "New"); }, false, true, false},
      {"change deep below", [](const fs::path& d) { std::ofstream(d / "Old/inner.txt") << "x"; }, false, false,
       false},
  };
  for (const Case& c : cases) {
    // Every row works in a folder of its own, so late signals from one change cannot reach the
    // handles of the next.
    const fs::path folder = dir_ / c.what;
    // The starting content that the rows rename, delete, write to or reach below; it is made
    // before the handles are opened.
    fs::create_directories(folder / "Old");
    std::ofstream(folder / "old.txt") << "old";
    HANDLE names = Open(c.what, false, FILE_NOTIFY_CHANGE_FILE_NAME);
    HANDLE folders = Open(c.what, false, FILE_NOTIFY_CHANGE_DIR_NAME);
    HANDLE writes = Open(c.what, false, FILE_NOTIFY_CHANGE_LAST_WRITE);
    // Making the starting content must not count as a change.
    EXPECT_FALSE(Signalled(names, 0)) << c.what;
    c.change(folder);
    // The expected ones first, so that the others have had their time.
    for (auto [h, expected] : {std::pair{names, c.names}, {folders, c.folders}, {writes, c.writes}})
      if (expected) {
        EXPECT_TRUE(Signalled(h)) << c.what;
      }
    // No event marks the absence of a signal, so a wrong one gets this time to arrive before the
    // handles are polled.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (auto [h, expected] : {std::pair{names, c.names}, {folders, c.folders}, {writes, c.writes}})
      if (!expected) {
        EXPECT_FALSE(Signalled(h, 0)) << c.what;
      }
    for (HANDLE h : {names, folders, writes}) EXPECT_TRUE(FindCloseChangeNotification(h));
  }
}

TEST_F(ChangeNotification, StaysSignalledUntilRearmed) {
  HANDLE h = Open("", false, FILE_NOTIFY_CHANGE_FILE_NAME);
  Put("a.txt", "a");
  // Fatal, because the checks on re-arming mean nothing unless the first change was seen.
  ASSERT_TRUE(Signalled(h));
  EXPECT_TRUE(Signalled(h, 0));  // a wait does not reset it
  EXPECT_TRUE(FindNextChangeNotification(h));
  // Re-arming must drop the signal of a.txt and not report it a second time.
  EXPECT_FALSE(Signalled(h, 100));
  Put("b.txt", "b");
  EXPECT_TRUE(Signalled(h));
  EXPECT_TRUE(FindCloseChangeNotification(h));
  // Closing ends the handle's life, so re-arming it fails with an error instead of bringing it
  // back.
  EXPECT_FALSE(FindNextChangeNotification(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ChangeNotification, AWaitEndsWhenAnotherThreadChangesTheFolder) {
  HANDLE h = Open("", false, FILE_NOTIFY_CHANGE_FILE_NAME);
  std::thread writer([this] {
    // The delay lets the main thread enter its wait first, so the change has to wake a waiting
    // thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Put("late.txt", "x");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  // Well under the 5000 ms timeout, which shows that the change ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  // The thread uses the fixture through this, so it must finish before the test does.
  writer.join();
  FindCloseChangeNotification(h);
}

TEST_F(ChangeNotification, TheSubtreeFollowsNewFoldersButNoLinks) {
  fs::create_directories(dir_ / "tree/a/b");
  fs::create_directories(dir_ / "outside/x");
  // The link exists before the handle is opened, so the first scan of the tree already meets it.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/link");
  HANDLE h = Open("tree", true, FILE_NOTIFY_CHANGE_DIR_NAME);
  EXPECT_TRUE(ChangeNotificationIsComplete(h));
  // A folder renamed through the link is outside the tree.
  fs::rename(dir_ / "outside/x", dir_ / "outside/y");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Signalled(h, 0));
  // This folder does not exist when the handle is opened; the step after next makes another one
  // inside it.
  fs::create_directory(dir_ / "tree/a/b/c");
  ASSERT_TRUE(Signalled(h));
  // Without re-arming, the signal for c would still stand and the check for d would pass without
  // proving anything.
  FindNextChangeNotification(h);
  // The folder made after the start is watched too.
  fs::create_directory(dir_ / "tree/a/b/c/d");
  EXPECT_TRUE(Signalled(h));
  FindNextChangeNotification(h);
  // A folder moved out of the tree is no longer watched.
  fs::rename(dir_ / "tree/a", dir_ / "moved");
  // The move out is itself a folder name change in the tree, so it signals once more.
  ASSERT_TRUE(Signalled(h));
  FindNextChangeNotification(h);
  // Folder b was watched under its old path; a watch still held on it would signal now.
  fs::create_directory(dir_ / "moved/b/other");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Signalled(h, 0));
  FindCloseChangeNotification(h);
}

TEST_F(ChangeNotification, AVanishedFolderSignalsAndTooManyFoldersAreReported) {
  fs::create_directories(dir_ / "gone");
  HANDLE h = Open("gone", false, FILE_NOTIFY_CHANGE_LAST_WRITE);
  fs::remove(dir_ / "gone");
  // The filter asks for writes only, yet the loss of the watched folder itself must end a wait
  // too.
  EXPECT_TRUE(Signalled(h));
  FindCloseChangeNotification(h);

  // Three more subfolders than there may be watches, so the limit is passed even before the top
  // folder is counted.
  for (size_t i = 0; i < kMaxChangeWatches + 3; ++i) fs::create_directories(dir_ / "wide" / std::to_string(i));
  HANDLE wide = Open("wide", true, FILE_NOTIFY_CHANGE_DIR_NAME);
  EXPECT_FALSE(ChangeNotificationIsComplete(wide));
  // Without the subtree the many subfolders need no watches, so the same folder is completely
  // covered.
  HANDLE flat = Open("wide", false, FILE_NOTIFY_CHANGE_DIR_NAME);
  EXPECT_TRUE(ChangeNotificationIsComplete(flat));
  // The top folder is always watched.
  fs::create_directory(dir_ / "wide/more");
  EXPECT_TRUE(Signalled(wide));
  FindCloseChangeNotification(wide);
  FindCloseChangeNotification(flat);
}

TEST_F(ChangeNotification, NoHandleForWhatIsNoFolder) {
  Put("file.txt", "x");
  struct Case {
    std::u16string path;
    DWORD filter, error;
  } cases[] = {
      {W("missing"), FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
      {W("file.txt"), FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_DIRECTORY},
      {W(""), 0, ERROR_INVALID_PARAMETER},
      {u"", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstChangeNotificationW(c.path.c_str(), FALSE, c.filter), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A valid handle of another kind: both calls must check the type, not just that the handle
  // exists.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(FindCloseChangeNotification(event));  // not a change handle
  EXPECT_FALSE(ChangeNotificationIsComplete(event));
  CloseHandle(event);
}

}  // namespace
