// plvtool db in separate processes at once: readers and writers of one node
// database all succeed by waiting their turn, and a command refused because
// another program holds the database says which program that is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "studio/properties/NodeTree.h"
#include "studio/properties/PropertySet.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class DbCommands : public plvtest::TempFolderTest {
 protected:
  // The base SetUp runs first because the database path is built from dir_. When plvtool is absent
  // the test is skipped before a command is run. Otherwise each test starts with a database that
  // holds /a/b.
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    db_ = (dir_ / "d.db").string();
    ASSERT_EQ(plvtest::RunProgram({tool_, "db", "create", db_}), 0);
    ASSERT_EQ(plvtest::RunProgram({tool_, "db", "mkdir", db_, "/a/b"}), 0);
  }
  // Starts a program without waiting for it and sends its output to the file out. Each returned
  // pid should go to Wait, which collects the exit status.
  pid_t Start(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which live until the spawn call has returned. The
    // list must end with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the open action, so that descriptor 2 copies the new descriptor 1 and error
    // messages land in the same file as normal output.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and gives -1, which can match neither the 0 nor
    // the 1 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string tool_ = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
  std::string db_;
};

TEST_F(DbCommands, ReadersAndWritersAtOnceAllSucceed) {
  constexpr int kEach = 24;
  std::vector<pid_t> readers, writers;
  // All 48 processes are started before the first Wait, so they compete for the database. Each has
  // its own output file, and each writer sets its own key, K0 to K23.
  for (int i = 0; i < kEach; ++i) {
    readers.push_back(Start({tool_, "db", "ls", db_, "/a"}, (dir_ / ("ls" + std::to_string(i))).string()));
    writers.push_back(Start({tool_, "db", "set", db_, "/a/b", "K" + std::to_string(i), "v"},
                            (dir_ / ("set" + std::to_string(i))).string()));
  }
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(Wait(readers[i]), 0) << Get("ls" + std::to_string(i));
    EXPECT_EQ(Get("ls" + std::to_string(i)), "b\n");
    EXPECT_EQ(Wait(writers[i]), 0) << Get("set" + std::to_string(i));
  }
  // Runs after all writers have ended and reads every key back. A writer that overwrote another's
  // change would show up as a missing key, even though both had reported success.
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(plvtest::RunProgram({tool_, "db", "get", db_, "/a/b", "K" + std::to_string(i)}, (dir_ / "v").string()),
              0);
    EXPECT_EQ(Get("v"), "v\n") << i;
  }
}

TEST_F(DbCommands, ARefusalNamesTheProgramHoldingTheDatabase) {
  // This test's process holds the database past the commands' wait.
  IQBDatabase* held = nullptr;
  ASSERT_EQ(OpenDatabaseFile(db_.c_str(), false, &held), S_OK);
  const std::string out = (dir_ / "out").string();
  // The command must give up with exit code 1, and its message must name this test's own pid,
  // since this process is the holder.
  EXPECT_EQ(Wait(Start({tool_, "db", "set", db_, "/a/b", "K", "v"}, out)), 1);
  const std::string text = Get("out");
  EXPECT_NE(text.find("0xC6650020"), std::string::npos) << text;
  EXPECT_NE(text.find("is held by process " + std::to_string(::getpid())), std::string::npos) << text;
  held->Release();
  // The same command succeeds after the release, which shows that the held database was the cause
  // of the refusal.
  EXPECT_EQ(plvtest::RunProgram({tool_, "db", "set", db_, "/a/b", "K", "v"}), 0);
}

}  // namespace
