/*
 * Checks LoadStringW against one pack built in memory: which ids load, how text is cut to the
 * buffer, how bad arguments fail and whether reads hold while other modules load and unload. The
 * pack's bytes are built once and shared by the suite, while each test loads its own module from
 * them. Strings sit in blocks of sixteen consecutive ids, and the chosen ids lie on both sides of
 * such borders.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/ResultCodes.h"
#include "tests/platform/resources/PackFixture.h"

namespace {

using packtest::PackOf;
using packtest::ScopedModule;

class LoadStringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::u16string longText(300, u'x');
    longText[299] = u'!';
    bytes_ = new std::vector<uint8_t>(PackOf({{0, u"zero"},
                                              {1, u"Hello"},
                                              {2, u""},
                                              {15, u"end of block"},
                                              {17, u"Second block"},
                                              {40, longText},
                                              {41, u"G\u00e9n\u00e9ral \U0001F3AC"},
                                              {65535, u"last"}}));
  }
  static void TearDownTestSuite() { delete bytes_; }
  void SetUp() override { ASSERT_NE(module_.get(), nullptr) << GetLastResourcePackMessage(); }

  std::u16string Load(UINT id, int cch = 512) {
    // One unit more than cch, so the last '#' gives away a write past the limit. A failed load has
    // n at 0 and comes back as an empty string.
    std::vector<WCHAR> buffer(static_cast<size_t>(cch) + 1, u'#');
    int n = LoadStringW(module_.get(), id, buffer.data(), cch);
    EXPECT_EQ(buffer[static_cast<size_t>(cch)], u'#') << "wrote past cch";
    EXPECT_EQ(buffer[static_cast<size_t>(n)], 0);
    return std::u16string(buffer.data(), static_cast<size_t>(n));
  }

  static std::vector<uint8_t>* bytes_;
  // Loaded while the fixture is constructed, after SetUpTestSuite has filled bytes_; SetUp stops
  // the test if the load gave null.
  ScopedModule module_{*bytes_};
};
std::vector<uint8_t>* LoadStringTest::bytes_ = nullptr;

TEST_F(LoadStringTest, LoadsStringsOfEveryBlockAndIndex) {
  EXPECT_EQ(Load(0), u"zero");
  EXPECT_EQ(Load(1), u"Hello");
  EXPECT_EQ(Load(15), u"end of block");
  EXPECT_EQ(Load(17), u"Second block");
  EXPECT_EQ(Load(40).size(), 300u);
  EXPECT_EQ(Load(41), u"G\u00e9n\u00e9ral \U0001F3AC");
  EXPECT_EQ(Load(65535), u"last");
}

TEST_F(LoadStringTest, MissingAndEmptyStringsGiveZero) {
  // The block is id / 16: 3 shares block 0 with "zero" and 65520 shares block 4095 with "last", so
  // just the text is absent. 100 falls in block 6 and 65519 in block 4094, which hold no strings
  // at all.
  struct Case {
    UINT id;
    DWORD error;  // 0: an empty string of an existing block, no error asked
  } cases[] = {{2, 0}, {3, 0}, {16, 0}, {100, ERROR_RESOURCE_NAME_NOT_FOUND}, {65520, 0}, {65519, ERROR_RESOURCE_NAME_NOT_FOUND}};
  for (const Case& c : cases) {
    WCHAR buffer[8] = {u'#', u'#'};
    SetLastError(0);
    EXPECT_EQ(LoadStringW(module_.get(), c.id, buffer, 8), 0) << c.id;
    EXPECT_EQ(buffer[0], 0) << c.id;
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.id;
    }
  }
}

TEST_F(LoadStringTest, TruncatesToTheBufferAndAlwaysTerminates) {
  struct Case {
    int cch;
    std::u16string text;
  } cases[] = {{1, u""}, {2, u"H"}, {5, u"Hell"}, {6, u"Hello"}, {7, u"Hello"}, {100, u"Hello"}};
  for (const Case& c : cases) EXPECT_EQ(Load(1, c.cch), c.text) << c.cch;
  // The 300 units need 301 with the terminator: at 300 the final '!' is lost, at 301 it fits.
  EXPECT_EQ(Load(40, 300), std::u16string(299, u'x'));
  EXPECT_EQ(Load(40, 301).back(), u'!');
}

TEST_F(LoadStringTest, ZeroLengthHandsOutTheTextInPlace) {
  const WCHAR* text = nullptr;
  // With cch 0 the buffer argument is the address of a pointer to fill, and the result is the
  // text's length, which bounds the read below.
  ASSERT_EQ(LoadStringW(module_.get(), 17, reinterpret_cast<LPWSTR>(&text), 0), 12);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 12), u"Second block");
  const WCHAR* again = nullptr;
  EXPECT_EQ(LoadStringW(module_.get(), 17, reinterpret_cast<LPWSTR>(&again), 0), 12);
  EXPECT_EQ(again, text);
  EXPECT_EQ(LoadStringW(module_.get(), 2, reinterpret_cast<LPWSTR>(&text), 0), 0);
}

TEST_F(LoadStringTest, RefusesBadArguments) {
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module_.get(), 1, nullptr, 10), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  WCHAR buffer[4] = {u'#'};
  // A negative size leaves the buffer untouched, while the bad module below still empties it.
  EXPECT_EQ(LoadStringW(module_.get(), 1, buffer, -1), 0);
  EXPECT_EQ(buffer[0], u'#');
  int notAModule = 0;
  EXPECT_EQ(LoadStringW(reinterpret_cast<HMODULE>(&notAModule), 1, buffer, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(LoadStringTest, ReadsFromManyThreadsWhileModulesComeAndGo) {
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        WCHAR buffer[16];
        if (LoadStringW(module_.get(), 17, buffer, 16) != 12) wrong = true;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ScopedModule other(*bytes_);
    WCHAR buffer[8];
    if (LoadStringW(other.get(), 1, buffer, 8) != 5) wrong = true;
  }
  // The readers use this test's locals and module_ in place, so they must end before either goes
  // away.
  for (auto& t : readers) t.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
