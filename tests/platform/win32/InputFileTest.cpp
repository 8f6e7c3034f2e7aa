/*
 * Exercises how input files are opened and how saved files are replaced, using real pipes,
 * symlinks, folders and killed processes inside a temporary folder. The reading test walks a table
 * of paths that must be refused with an exact message. The saving test forks writers that are
 * killed part way, then checks both the target's bytes and the names left in the folder, since
 * leftovers matter as much as contents.
 */
#include "platform/win32/InputFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/ReplacementFile.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class InputFileTest : public plvtest::TempFolderTest {
 protected:
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Only regular files (and folders where asked) pass; nothing blocks.
TEST_F(InputFileTest, OnlyRegularFilesAndFoldersWhereAskedAreOpened) {
  Put("plain.txt", "hello");
  ASSERT_EQ(mkfifo(P("pipe").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.xml");
  // A device behind a symlink would supply bytes without end, and a pipe without a writer would
  // block a plain open, so the check has to look at what the link leads to.
  fs::create_symlink("/dev/zero", dir_ / "zero.xml");
  fs::create_symlink(dir_ / "pipe", dir_ / "to-pipe");

  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(plv::win32::ReadInputFile(P("plain.txt"), 100, &bytes, &error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
  // The limit counts bytes: "hello" has 5, so 100 lets it through and 4 does not.
  EXPECT_FALSE(plv::win32::ReadInputFile(P("plain.txt"), 4, &bytes, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"pipe", "is not a regular file"},   {"to-pipe", "is not a regular file"},
      {"zero.xml", "is not a regular file"}, {"folder.xml", "is a folder"},
      {"missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(plv::win32::ReadInputFile(P(c.name), 1 << 20, &bytes, &error)) << c.name;
    EXPECT_EQ(error, P(c.name) + ": " + c.reason) << c.name;
    EXPECT_FALSE(plv::win32::IsInputFile(P(c.name))) << c.name;
  }
  const int folder = plv::win32::OpenByRule(P("folder.xml").c_str(), O_RDONLY, 0, true);
  EXPECT_GE(folder, 0);
  if (folder >= 0) close(folder);
  // What comes back blocks again (a regular file read is never short).
  const int fd = plv::win32::OpenInputFile(P("plain.txt"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

// A save killed at random moments leaves the old file whole; the next save
// removes what the killed ones left, but never a live writer's temporary.
TEST_F(InputFileTest, KilledSavesLeaveTheTargetWholeAndTheNextSaveClearsUp) {
  const std::string target = P("picture.png");
  const std::string old(300000, 'o');
  ASSERT_TRUE(plv::win32::ReplaceFileContents(target, old.data(), old.size()));
  const std::string fresh(300000, 'n');
  srand(7);
  for (int kill = 0; kill < 30; ++kill) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never commits. It writes 300 pieces of 1000 bytes and discards them, over and
      // over, so the target must hold the old bytes whenever the kill lands.
      for (;;) {
        plv::win32::ReplacementFile file;
        if (!file.Open(target)) _exit(1);
        for (size_t i = 0; i < fresh.size(); i += 1000) file.Write(fresh.data() + i, 1000);
        file.Discard();
      }
    }
    // Waits 200 to 3199 microseconds, so kills land at different stages of a save.
    usleep(static_cast<useconds_t>(200 + rand() % 3000));
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(plvtest::ReadWholeFile(target), old);
  }
  // A live writer's temporary stays while stale ones go.
  plv::win32::ReplacementFile live;
  ASSERT_TRUE(live.Open(target));
  ASSERT_TRUE(plv::win32::ReplaceFileContents(target, fresh.data(), fresh.size()));
  EXPECT_EQ(plvtest::ReadWholeFile(target), fresh);
  // Exactly two names may remain, so everything the killed children left is gone. The list is
  // sorted, which puts the live temporary after the target.
  EXPECT_EQ(Names(), (std::vector<std::string>{"picture.png", fs::path(live.TemporaryPath()).filename().string()}));
  live.Discard();
  EXPECT_EQ(Names(), std::vector<std::string>{"picture.png"});
}

}  // namespace
