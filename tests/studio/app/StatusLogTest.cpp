/*
 * Checks the status log's file: its exact text, its path, the cutting of long lines and the
 * arrival of lines from several threads. The fixture fixes the clock and the time zone, so the
 * whole file can be compared with a stored one. Lines are accepted between Start and Stop and
 * ignored at other times, and the file is read after Stop, when everything added has been written.
 */
#include "studio/app/StatusLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

time_t FixedTime() { return 1000000000; }  // 2001-09-09 01:46:40 UTC

class StatusLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local time would otherwise depend on the machine; tzset makes the C library take up the
    // changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    StatusLog::SetTimeSourceForTesting(&FixedTime);
    // Each test's folder carries its name, so the tests do not share files.
    m_dir = plvtest::MakeTempFolder(std::string("plv_statuslog_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    StatusLog::SetTimeSourceForTesting(nullptr);
    fs::remove_all(m_dir);
  }
  std::u16string Folder() const { return Utf8ToUtf16(m_dir.string()); }
  fs::path m_dir;
};

TEST_F(StatusLogTest, MatchesGoldenText) {
  // An old log is replaced.
  std::ofstream(m_dir / "StatusLog.txt") << "old content\n";
  StatusLog log;
  ASSERT_TRUE(log.Start(Folder().c_str()));
  log.Add(u"Initializing main program window...", u"mainfrm.h");
  log.Add(u"A line without a prefix", nullptr);
  // The last character lies beyond 16 bits and takes two UTF-16 units, so the conversion to UTF-8
  // has to join a pair.
  log.Add(u"\u00dcbersicht \u2192 \U0001F3AC", u"AppEnvironment");
  // A null text leaves no line at all, unlike a null or empty prefix, which still lets the text
  // through.
  log.Add(nullptr, u"ignored");
  log.Add(u"empty prefix", u"");
  log.Stop();
  EXPECT_FALSE(log.IsRunning());
  log.Add(u"after stop", u"x");  // ignored
  EXPECT_EQ(plvtest::ReadWholeFile(m_dir / "StatusLog.txt"), plvtest::ReadWholeFile(fs::path(PLV_SOURCE_DIR) / "tests/studio/app/golden/StatusLog.txt"));
}

TEST_F(StatusLogTest, FolderWithOrWithoutTrailingSeparatorGivesTheSamePath) {
  StatusLog a, b, c;
  std::u16string folder = Folder();
  ASSERT_TRUE(a.Start(folder.c_str()));
  ASSERT_TRUE(b.Start((folder + u"/").c_str()));
  // A backslash counts as a trailing separator too, and no second separator is added to the path.
  ASSERT_TRUE(c.Start((folder + u"\\").c_str()));
  EXPECT_EQ(a.GetPath(), b.GetPath());
  EXPECT_EQ(a.GetPath(), c.GetPath());
  EXPECT_EQ(a.GetPath(), (m_dir / "StatusLog.txt").string());
  a.Stop();
  b.Stop();
  c.Stop();
}

TEST_F(StatusLogTest, NoFolderMeansNoLog) {
  StatusLog log;
  EXPECT_FALSE(log.Start(nullptr));
  EXPECT_FALSE(log.Start(u""));
  EXPECT_FALSE(log.IsRunning());
  // Add and Stop must both be harmless on a log that never started.
  log.Add(u"text", u"p");  // nothing happens
  log.Stop();
}

TEST_F(StatusLogTest, LinesAreCutAtACharacterBoundary) {
  // Lengths just at the limit, a little over it, far over it with a prefix that also uses up room,
  // and one with a surrogate pair lying across the cut.
  struct Case {
    size_t prefixLength;
    size_t textLength;
    bool surrogateAtCut;
  } cases[] = {{0, 1023, false}, {0, 1023 + 10, false}, {20, 2000, false}, {0, 1030, true}};
  for (const Case& c : cases) {
    std::u16string prefix(c.prefixLength, u'p');
    std::u16string text(c.textLength, u'x');
    if (c.surrogateAtCut) {
      text[1022] = 0xD83C;  // a pair across the cut: units 1022 and 1023
      text[1023] = 0xDFAC;
    }
    // Length 0 passes null rather than an empty string, so these rows have no prefix at all.
    std::u16string line = StatusLog::FormatLine(text.c_str(), c.prefixLength ? prefix.c_str() : nullptr);
    ASSERT_LE(line.size(), StatusLog::kMaxLineUnits);
    EXPECT_EQ(line.back(), u'\n');
    if (c.surrogateAtCut) {
      // The high surrogate at unit 1022 would be cut from its partner: it goes.
      EXPECT_EQ(line.size(), 1023u);
      EXPECT_NE(line[line.size() - 2], 0xD83C);
    }
  }
}

TEST_F(StatusLogTest, LinesFromManyThreadsAllArriveBeforeStopReturns) {
  StatusLog log;
  ASSERT_TRUE(log.Start(Folder().c_str()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The log is shared by reference, but t is copied because the loop changes it while the
    // threads run.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) {
        std::u16string text = Utf8ToUtf16("thread " + std::to_string(t) + " line " + std::to_string(i));
        log.Add(text.c_str(), u"t");
      }
    });
  }
  // All threads must be finished before Stop, since a line added after it would be ignored.
  for (std::thread& t : threads) t.join();
  log.Stop();
  std::ifstream in(m_dir / "StatusLog.txt");
  std::string line;
  int count = 0;
  // Starts at -1 so that the first line expected from each thread is number 0.
  std::vector<int> last(4, -1);
  while (std::getline(in, line)) {
    int t, i;
    // Header lines do not yield both numbers and are skipped.
    if (sscanf(line.c_str(), "t:: thread %d line %d", &t, &i) == 2) {
      ++count;
      EXPECT_EQ(i, last[t] + 1);  // each thread's lines in order
      last[t] = i;
    }
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
