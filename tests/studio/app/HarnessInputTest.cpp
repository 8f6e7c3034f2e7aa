// The developer harness under hostile input and killed saves: every reader
// of outside files refuses FIFOs, folders and devices at once with a clean
// error, and every picture it writes is whole or not there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/studio/app/AppServicesFixture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

class HarnessInputTest : public plvtest::AppServicesTest {
 protected:
  void SetUp() override {
    AppServicesTest::SetUp();
    m_tool = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
    if (!fs::exists(m_tool)) GTEST_SKIP() << "plvtool is not built";
  }
  // Runs plvtool with a time-out of 30 s (exit 124 when it hangs); its
  // standard error goes to *err.
  int Run(const std::string& args, std::string* err = nullptr, const std::string& env = "") {
    const fs::path errFile = m_home / "stderr.txt";
    const std::string command = "cd '" + m_home.string() + "' && " + env + " timeout 30 '" + m_tool.string() + "' " +
                                args + " > /dev/null 2> '" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    if (err) *err = plvtest::ReadFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  fs::path m_tool;
};

TEST_F(HarnessInputTest, FifosFoldersAndDevicesAreRefusedAtOnce) {
  for (const char* fifo : {"f.xml", "f.qbp", "f.pack", "f.avi", "f.txt", "f.png"}) {
    ASSERT_EQ(mkfifo((m_home / fifo).c_str(), 0600), 0);
  }
  fs::create_directories(m_home / "x.xml");
  fs::create_symlink("/dev/zero", m_home / "zero.xml");
  std::ofstream(m_home / "scene.txt") << "target 4 4\ntexture a file f.png\n";
  std::ofstream(m_home / "engine.txt") << "output 64 64\nsource S image f.png\n";
  // Larger than any picture: refused before anything is read.
  std::ofstream(m_home / "huge.png").close();
  fs::resize_file(m_home / "huge.png", uintmax_t{2} << 30);
  std::ofstream(m_home / "huge.txt") << "output 64 64\nsource S image huge.png\n";
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"props set f.qbp Key 1", "cannot read f.qbp"},
      {"props convert f.xml out.qbp", "f.xml: is not a regular file"},
      {"props convert x.xml out.qbp", "x.xml: is a folder"},
      {"props convert zero.xml out.qbp", "zero.xml: is not a regular file"},
      {"pack list f.pack", "f.pack: is not a regular file"},
      {"pack string f.pack 1", "f.pack: is not a regular file"},
      {"graph play f.avi --sink null", "cannot open f.avi"},
      {"graph transcode f.avi out.avi", "cannot open f.avi"},
      {"d3d scene f.txt out.png", "cannot read f.txt"},
      {"d3d scene scene.txt out.png", "cannot read picture \"f.png\""},
      {"engine render engine.txt out.png --frames 1", "cannot read f.png"},
      {"engine render huge.txt out.png --frames 1", "cannot read huge.png"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Run(c.args, &err), 1) << c.args << ": " << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.args << ": " << err;
  }
  // A hive that is a FIFO is a hive that cannot be read: start-up goes on.
  const fs::path config = m_home / "fifo-config";
  fs::create_directories(config / "Tamrin");
  for (const char* hive : {"HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg", "HKEY_CLASSES_ROOT.reg"}) {
    ASSERT_EQ(mkfifo((config / "Tamrin" / hive).c_str(), 0600), 0);
  }
  for (const char* command : {"env", "sysinfo"}) {
    std::string err;
    const int rc = Run(command, &err, "XDG_CONFIG_HOME='" + config.string() + "'");
    EXPECT_TRUE(rc == 0 || rc == 1) << command << ": " << rc;
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << command << ": " << err;
  }
}

// XML nested 200,000 deep (made here, 14 MB) gives the reader's error, as
// `props dump` does, with no recursion that follows the depth.
TEST_F(HarnessInputTest, DeeplyNestedXmlGivesACleanError) {
  {
    std::ofstream deep(m_home / "deep.xml");
    deep << "<?xml version=\"1.0\"?>";
    for (int i = 0; i < 200000; ++i) deep << "<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY>";
    deep << "<PROPERTYSET/>";
    for (int i = 0; i < 200000; ++i) deep << "</ENTRY></PROPERTY></PROPERTYSET>";
  }
  for (const char* args : {"props convert deep.xml out.qbp", "props dump deep.xml"}) {
    std::string err;
    EXPECT_EQ(Run(args, &err), 1) << args;
    EXPECT_NE(err.find("cannot read deep.xml"), std::string::npos) << args << ": " << err;
  }
  EXPECT_FALSE(fs::exists(m_home / "out.qbp"));
}

// Screenshots killed at random moments: the picture is always the whole
// old one or the whole new one, and the next save leaves nothing beside it.
TEST_F(HarnessInputTest, AKilledShotLeavesAWholePictureAndTheNextSaveClearsUp) {
  const std::string out = (m_home / "shot.png").string();
  ASSERT_EQ(Run("ui gallery shot.png"), 0);
  std::mt19937 random(14);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (int kill = 0; kill < 30; ++kill) {
    pid_t child = 0;
    const std::string tool = m_tool.string();
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("ui"), const_cast<char*>("gallery"),
                    const_cast<char*>(out.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&child, tool.c_str(), &quiet, nullptr, argv, environ), 0);
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(20000, 260000)(random)));
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(std::system(("pngcheck -q '" + out + "' > /dev/null").c_str()), 0) << "kill " << kill;
  }
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(Run("ui gallery shot.png"), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_home)) {
    if (e.path().filename().string().rfind("shot.png", 0) == 0) names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
}

}  // namespace
