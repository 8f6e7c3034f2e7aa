// The FTP delivery through plvtool publish upload against a real FTP server
// (pyftpdlib) on loopback: files byte-equal under their remote names, the
// unchanged re-publication, the overwrite question, the quota refusal, the
// abort's delete and a refused login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
const std::string kPython = "/usr/bin/python3";

bool HavePyftpdlib() {
  return plvtest::RunProgram({kPython, "-c", "import pyftpdlib"}) == 0;
}

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each
// run. The tests use a different seed for each file, so mixed-up or stale contents show in the
// comparison.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// File time as Win32 counts it: 100 ns units since 1601, where the constant is the distance to
// 1970. Seconds are scaled by 10000000 and nanoseconds divided by 100, so one second after 1970 is
// 116444736010000000.
uint64_t FileTimeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return 116444736000000000ULL + static_cast<uint64_t>(info.st_mtim.tv_sec) * 10000000ULL +
         static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// SetUp starts a server on the root folder inside the temporary folder, with user u and password
// secret. Upload runs the tool against it and returns the printed lines. The tests judge the
// outcome by those lines, by the files under root and, where it matters what was sent, by the
// server's log.
class FtpUpload : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    if (!HavePyftpdlib()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    fs::create_directories(dir_ / "root" / "videos");
    fs::create_directories(dir_ / "root" / "progressive");
    port_ = plvtest::FreeLoopbackPort();
    ASSERT_TRUE(server_.Start({kPython, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port_), "-w", "-d",
                               (dir_ / "root").string(), "-u", "u", "-P", "secret"},
                              port_, (dir_ / "server.log").string()));
  }

  std::string ServerLog() const { return plvtest::ReadWholeFile(dir_ / "server.log"); }

  // Runs the upload; the printed lines.
  std::vector<std::string> Upload(std::vector<std::string> args, const std::string& password = "secret") {
    std::vector<std::string> argv = {kTool, "publish", "upload"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& a : {std::string("--host"), "127.0.0.1:" + std::to_string(port_), std::string("--login"),
                                 std::string("u"), std::string("--password"), password})
      argv.push_back(a);
    const std::string out = (dir_ / "out.txt").string();
    // The tool is expected to exit with 0 even after a refused login or an abort, as those tests
    // come through here too; the outcome is in the "result" line, not in the status.
    EXPECT_EQ(0, plvtest::RunProgram(argv, out));
    std::vector<std::string> lines;
    std::istringstream in(plvtest::ReadWholeFile(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Matches whole lines, so "progress 10" is not satisfied by "progress 100".
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static std::vector<int> Progress(const std::vector<std::string>& lines) {
    std::vector<int> values;
    for (const std::string& l : lines)
      if (l.rfind("progress ", 0) == 0) values.push_back(std::stoi(l.substr(9)));
    return values;
  }

  int port_ = 0;
  plvtest::LoopbackServer server_;
};

TEST_F(FtpUpload, FilesLandUnderTheirRemoteNamesAndAnUnchangedFileIsNotSentAgain) {
  const std::string show = RandomBytes(300000, 1), thumb = RandomBytes(5000, 2);
  Put("show.flv", show);
  Put("show.jpg", thumb);
  auto lines = Upload({(dir_ / "show.flv").string(), (dir_ / "show.jpg").string(), "--remote", "videos"});
  EXPECT_TRUE(Has(lines, "result 0x00000000"));
  EXPECT_EQ(show, plvtest::ReadWholeFile(dir_ / "root" / "videos" / "show.flv"));
  EXPECT_EQ(thumb, plvtest::ReadWholeFile(dir_ / "root" / "videos" / "show.jpg"));
  const std::vector<int> progress = Progress(lines);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(100, progress.back());
  // Per file the percentage only rises.
  for (size_t i = 1; i < progress.size(); ++i) {
    // A value of 0 starts the next file, so only there may the number fall: 0, 60, 100, 0, 100
    // passes, while 0, 60, 40 does not.
    if (progress[i] != 0) {
      EXPECT_GE(progress[i], progress[i - 1]);
    }
  }
  // With the thumbnails' folder the picture goes there, the video stays.
  lines = Upload({(dir_ / "show.jpg").string(), "--thumbs", "progressive", "--skip-check"});
  EXPECT_TRUE(Has(lines, "result 0x00000000"));
  EXPECT_EQ(thumb, plvtest::ReadWholeFile(dir_ / "root" / "progressive" / "show.jpg"));

  // The same file again with its stored write time: nothing is sent.
  const size_t stores = Count(ServerLog(), "STOR ");
  // The time given is that of show.flv, the first file. The picture travels in the same call, so
  // the unchanged STOR count below shows that it was not sent either.
  lines = Upload({(dir_ / "show.flv").string(), (dir_ / "show.jpg").string(), "--remote", "videos", "--last-write",
                  std::to_string(FileTimeOf(dir_ / "show.flv"))});
  EXPECT_TRUE(Has(lines, "status 14164"));
  EXPECT_TRUE(Has(lines, "progress 100"));
  EXPECT_TRUE(Has(lines, "result 0x00000000"));
  EXPECT_EQ(stores, Count(ServerLog(), "STOR "));

  // Another write time: the question, No sends nothing.
  lines = Upload({(dir_ / "show.flv").string(), "--remote", "videos\\", "--last-write", "5", "--answer", "7"});
  // The second number is the answer given to the box, in Win32 numbering: 7 is No and 6 is Yes. A
  // write time of 5 cannot match the file's, and the trailing backslash of the remote folder must
  // still lead to the file already there.
  EXPECT_TRUE(Has(lines, "box 14080 7"));
  EXPECT_TRUE(Has(lines, "result 0xC6720004"));
  EXPECT_EQ(stores, Count(ServerLog(), "STOR "));
}

TEST_F(FtpUpload, QuotaRefusalLeavesTheEarlierFileWhole) {
  const std::string earlier = RandomBytes(2000, 3);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // upload looks at it.
  std::ofstream(dir_ / "root" / "clip.flv", std::ios::binary) << earlier;
  Put("clip.flv", RandomBytes(1000, 4));
  // Answer 6 accepts the overwriting, so that the upload gets as far as the quota. The old and new
  // contents differ in size and bytes, so replacing, truncating or deleting the earlier file would
  // fail the last check.
  const auto lines = Upload({(dir_ / "clip.flv").string(), "--quota", "1000000", "960000", "--answer", "6"});
  EXPECT_TRUE(Has(lines, "box 14080 6"));
  EXPECT_TRUE(Has(lines, "box 14244 1"));
  EXPECT_TRUE(Has(lines, "result 0xC6720006"));
  EXPECT_EQ(earlier, plvtest::ReadWholeFile(dir_ / "root" / "clip.flv"));
}

TEST_F(FtpUpload, AbortDeletesThePartialFile) {
  Put("big.flv", RandomBytes(2000000, 5));
  // The abort comes after 40000 of 2000000 bytes, well inside the transfer. The deletion is then
  // checked in the tool's line, in the server's DELE and on the disk; the result code is the same
  // as for answering No above.
  const auto lines = Upload({(dir_ / "big.flv").string(), "--abort-after", "40000"});
  EXPECT_TRUE(Has(lines, "deleted /big.flv"));
  EXPECT_TRUE(Has(lines, "result 0xC6720004"));
  EXPECT_NE(std::string::npos, ServerLog().find("DELE " + (dir_ / "root" / "big.flv").string()));
  EXPECT_FALSE(fs::exists(dir_ / "root" / "big.flv"));
}

TEST_F(FtpUpload, RefusedLoginShowsTheServersReply) {
  Put("show.flv", "x");
  const auto lines = Upload({(dir_ / "show.flv").string(), "--answer", "2"}, "wrong");
  EXPECT_TRUE(Has(lines, "box 14244 2"));
  EXPECT_TRUE(Has(lines, "result 0xC6720005"));
  bool reply = false;
  // 530 is FTP's reply to a failed login; it has to appear in a printed log line, so that the
  // server's own words reach the user.
  for (const std::string& l : lines) reply = reply || (l.rfind("log ", 0) == 0 && l.find("530") != std::string::npos);
  EXPECT_TRUE(reply);
  // The password must not appear in any printed line, the logged ones included.
  for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("wrong")) << l;
}

// A whole publication of type 3: rendered, uploaded under the remote folder,
// the password stored sealed, the link mailed through xdg-email.
TEST_F(FtpUpload, PublicationIsUploadedAndItsLinkMailed) {
  const std::string p = dir_.string() + "/";
  ASSERT_EQ(0, plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x48",
                                    "-frames:v", "1", p + "pic.png"}));
  ASSERT_EQ(0, plvtest::RunProgram({kTool, "studio", "make-show", p + "show.tsh", "--speed", "10", p + "pic.png@5"},
                                   p + "make.txt"));
  fs::create_directories(dir_ / "bin");
  // This script takes the place of the desktop's mail helper: it writes its arguments one to a
  // line into the file named by PLV_MAIL_LOG, so no mail program opens and the test can read what
  // was passed.
  std::ofstream(dir_ / "bin" / "xdg-email") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$PLV_MAIL_LOG\"\n";
  fs::permissions(dir_ / "bin" / "xdg-email", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The folder goes first in PATH so that the script is found before an installed xdg-email. The
  // old value was copied into a string because getenv's pointer may not survive setenv.
  setenv("PATH", (p + "bin:" + oldPath).c_str(), 1);
  setenv("PLV_MAIL_LOG", (p + "mail.txt").c_str(), 1);
  setenv("XDG_DATA_HOME", (p + "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (p + "config").c_str(), 1);
  const int status = plvtest::RunProgram(
      {kTool, "studio", "publish", p + "show.tsh", "--out", p + "out", "--set", "WhatIndex%i", "2", "--set",
       "AviProfileIndex%i", "3", "--set", "PublishType%i", "3", "--set", "Host%S", "127.0.0.1:" + std::to_string(port_),
       "--set", "Login%S", "u", "--set", "RemotePath%S", "videos", "--set", "ELink%b", "1", "--ftp-password", "secret"},
      p + "out.txt");
  // The environment is put back before the first assertion on the result, since a failing ASSERT
  // returns at once and would leave the changes to later tests.
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("PLV_MAIL_LOG");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  const std::string out = plvtest::ReadWholeFile(p + "out.txt");
  ASSERT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("status 14164\n"));
  EXPECT_NE(std::string::npos, out.find("result 0x00000000"));
  // Only a video-hosting publication ends with the links.
  EXPECT_EQ(std::string::npos, out.find("vlog "));
  const std::string rendered = plvtest::ReadWholeFile(dir_ / "out" / "show.avi");
  ASSERT_FALSE(rendered.empty());
  EXPECT_EQ(rendered, plvtest::ReadWholeFile(dir_ / "root" / "videos" / "show.avi"));
  // The three thumbnails beside the movie go up after it; the description stays local.
  for (const char* name : {"show_320x240.jpg", "show_240x180.jpg", "show_160x120.jpg"}) {
    const std::string thumbnail = plvtest::ReadWholeFile(dir_ / "out" / name);
    // FF D8 FF opens a JPEG file, so the comparison below is made on real pictures and not on
    // empty reads.
    ASSERT_EQ(0, thumbnail.compare(0, 3, "\xFF\xD8\xFF")) << name;
    EXPECT_EQ(thumbnail, plvtest::ReadWholeFile(dir_ / "root" / "videos" / name)) << name;
  }
  EXPECT_TRUE(fs::exists(dir_ / "out" / "show.avi.xml"));
  EXPECT_FALSE(fs::exists(dir_ / "root" / "videos" / "show.avi.xml"));
  const std::string mail = plvtest::ReadWholeFile(p + "mail.txt");
  EXPECT_NE(std::string::npos, mail.find("--subject")) << mail;
  EXPECT_EQ(std::string::npos, mail.find("--attach"));
  // The stored settings hold the password sealed only.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "data"))
    if (entry.path().filename() == "PubSettings.qbp") {
      EXPECT_EQ(std::string::npos, plvtest::ReadWholeFile(entry.path()).find("secret"));
    }
}

// PublishType 6: the account of "Vlogger" uploads the movie, its thumbnails
// go under the account's thumbnail path, and only a successful publication
// ends with the main view's link step.
TEST_F(FtpUpload, VideoHostingPublicationEndsWithTheLinkStep) {
  const std::string p = dir_.string() + "/";
  ASSERT_EQ(0, plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x48",
                                    "-frames:v", "1", p + "pic.png"}));
  ASSERT_EQ(0, plvtest::RunProgram({kTool, "studio", "make-show", p + "show.tsh", "--speed", "10", p + "pic.png@5"},
                                   p + "make.txt"));
  // The thumbnails are looked for in the account's remote path below progressive, while the movie
  // goes to videos directly under the root.
  fs::create_directories(dir_ / "root" / "progressive" / "videos");
  setenv("XDG_DATA_HOME", (p + "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (p + "config").c_str(), 1);
  // out names both the result folder and the text file with the output. Only three kinds of line
  // are kept, so comparing the whole list fixes their order and rules out a link step after a
  // refusal.
  const auto publish = [&](const std::string& password, const std::string& out) {
    const int status = plvtest::RunProgram(
        {kTool, "studio", "publish", p + "show.tsh", "--out", p + out, "--set", "WhatIndex%i", "2", "--set",
         "AviProfileIndex%i", "3", "--set", "PublishType%i", "6", "--set", "Vlogger.Host%S",
         "127.0.0.1:" + std::to_string(port_), "--set", "Vlogger.Login%S", "u", "--set", "Vlogger.Password%S", password,
         "--set", "Vlogger.RemotePath%S", "/videos"},
        p + out + ".txt");
    std::vector<std::string> lines;
    std::istringstream in(plvtest::ReadWholeFile(p + out + ".txt"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("vlog ", 0) == 0 || line.rfind("result ", 0) == 0 || line == "status 14161") lines.push_back(line);
    return std::make_pair(status, lines);
  };
  using L = std::vector<std::string>;
  // A refused login must leave the result line alone, with neither status 14161 nor the link step.
  const auto refused = publish("wrong", "refused");
  EXPECT_EQ(refused.second, (L{"result 0xC6720005"}));
  const auto good = publish("secret", "out");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(0, good.first);
  EXPECT_EQ(good.second, (L{"status 14161", "vlog show-links", "result 0x00000000"}));
  EXPECT_EQ(plvtest::ReadWholeFile(dir_ / "out" / "show.avi"), plvtest::ReadWholeFile(dir_ / "root" / "videos" / "show.avi"));
  for (const char* name : {"show_320x240.jpg", "show_240x180.jpg", "show_160x120.jpg"})
    EXPECT_EQ(plvtest::ReadWholeFile(dir_ / "out" / name),
              plvtest::ReadWholeFile(dir_ / "root" / "progressive" / "videos" / name))
        << name;
}

}  // namespace
