// The e-mail delivery through plvtool publish mail with a fake xdg-email
// first on PATH that records its argument vector and exits with a chosen
// code: the message's form, the attachments, the retry and the log-on path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";

class MailDelivery : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-email") << "#!/usr/bin/python3\n"
                                                 "import json, os, sys, time\n"
                                                 "with open(os.environ['PLV_MAIL_LOG'], 'a') as f:\n"
                                                 "    f.write(json.dumps([time.time()] + sys.argv[1:]) + '\\n')\n"
                                                 "sys.exit(int(os.environ.get('PLV_MAIL_EXIT', '0')))\n";
    fs::permissions(dir_ / "bin" / "xdg-email", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PLV_MAIL_LOG", (dir_ / "calls.json").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("PLV_MAIL_LOG");
    unsetenv("PLV_MAIL_EXIT");
    plvtest::TempFolderTest::TearDown();
  }

  std::vector<std::string> Mail(std::vector<std::string> args, int exitCode, bool withStarter = true) {
    setenv("PATH", withStarter ? ((dir_ / "bin").string() + ":" + oldPath_).c_str() : "/nonexistent", 1);
    setenv("PLV_MAIL_EXIT", std::to_string(exitCode).c_str(), 1);
    std::vector<std::string> argv = {kTool, "publish", "mail"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (dir_ / "out.txt").string();
    const int status = plvtest::RunProgram(argv, out);
    setenv("PATH", oldPath_.c_str(), 1);
    EXPECT_EQ(0, status);
    return Lines(out);
  }
  static std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(plvtest::ReadWholeFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The recorded calls, each parsed by python3 into "time\targ\targ..." with
  // the arguments' newlines shown as "|".
  std::vector<std::string> Calls() {
    const std::string out = (dir_ / "calls.txt").string();
    plvtest::RunProgram({"/usr/bin/python3", "-c",
                         "import json,sys\nfor l in open(sys.argv[1]):\n  v=json.loads(l)\n"
                         "  print('\\t'.join([str(v[0])]+[a.replace('\\n','|') for a in v[1:]]))",
                         (dir_ / "calls.json").string()},
                        out);
    return Lines(out);
  }
  static std::vector<std::string> Split(const std::string& call) {
    std::vector<std::string> parts;
    std::istringstream in(call);
    for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
    return parts;
  }
  std::string oldPath_;
};

TEST_F(MailDelivery, AttachmentsAndLinkMessagesHaveTheirForms) {
  std::vector<std::string> files;
  for (int i = 0; i < 9; ++i) files.push_back((dir_ / ("file " + std::to_string(i) + ".jpg")).string());
  std::vector<std::string> args = {"--what", "3"};
  args.insert(args.end(), files.begin(), files.end());
  auto lines = Mail(args, 0);
  EXPECT_EQ("result 0x00000000", lines.back());
  bool logged = false;
  for (const std::string& l : lines) logged = logged || (l.rfind("log ", 0) == 0 && l.find("file 8.jpg") != std::string::npos);
  EXPECT_TRUE(logged);
  auto calls = Calls();
  ASSERT_EQ(1u, calls.size());
  auto argv = Split(calls[0]);
  ASSERT_GE(argv.size(), 6u);
  EXPECT_EQ("--utf8", argv[1]);
  EXPECT_EQ("--subject", argv[2]);
  EXPECT_EQ("A show made with Plovora Studio", argv[3]);
  EXPECT_EQ("--body", argv[4]);
  // Greeting, attachment line, the rule, two empty format lines, footer, closing.
  EXPECT_EQ("Hello,|here is a show I made with Plovora (Plovora).|The show is attached to this mail (made with "
            "Plovora Studio).||||-----------------------------|||||||Plovora Studio - Plovora|Enjoy the show!",
            argv[5]);
  ASSERT_EQ(6u + 2 * 8, argv.size());  // the first 8 files, each its own argument
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ("--attach", argv[6 + 2 * i]);
    EXPECT_EQ(files[i], argv[7 + 2 * i]);
  }

  // Link mode: the link in the body, no attachment; WhatIndex 1's format lines.
  fs::remove(dir_ / "calls.json");
  lines = Mail({"--link", "http://example.org/u/show.flv", "--what", "1", files[0]}, 0);
  EXPECT_EQ("result 0x00000000", lines.back());
  calls = Calls();
  ASSERT_EQ(1u, calls.size());
  argv = Split(calls[0]);
  ASSERT_EQ(6u, argv.size());
  EXPECT_EQ("Hello,|here is a show I made with Plovora (Plovora).|Watch it at this address (made with Plovora):||"
            "http://example.org/u/show.flv||||-----------------------------||The show plays in RealPlayer,|which you "
            "can get free at www.real.com.||||Plovora Studio - Plovora|Enjoy the show!",
            argv[5]);
}

TEST_F(MailDelivery, FailuresAskTheUser) {
  const std::string file = (dir_ / "show.flv").string();
  // MAPI_E_FAILURE: Retry sends again about a second later, Cancel gives up.
  auto lines = Mail({"--answer", "4", "--answer", "2", file}, 4);
  EXPECT_EQ((std::vector<std::string>{"box 14241 4", "box 14241 2", "result 0x80004005"}), lines);
  auto calls = Calls();
  ASSERT_EQ(2u, calls.size());
  const double gap = std::stod(Split(calls[1])[0]) - std::stod(Split(calls[0])[0]);
  EXPECT_GE(gap, 0.9);
  EXPECT_LT(gap, 5.0);

  // The user closed the client's dialog: one box, the thread ends.
  lines = Mail({file}, 1);
  EXPECT_EQ((std::vector<std::string>{"box 14243 1", "result 0x00000000"}), lines);

  // Log-on failure: the client counts as started once, then the user is asked.
  fs::remove(dir_ / "calls.json");
  lines = Mail({file}, 3);
  EXPECT_EQ((std::vector<std::string>{"box 14242 2", "result 0x80004005"}), lines);
  EXPECT_EQ(2u, Calls().size());

  // No xdg-email at all: the log-on failure's question at once.
  lines = Mail({file}, 0, false);
  EXPECT_EQ((std::vector<std::string>{"box 14242 2", "result 0x80004005"}), lines);
}

}  // namespace
