/*
 * Tests the Windows-style printf functions for wide (UTF-16) and narrow (UTF-8) output. Fixed
 * tables pin the rules where Windows differs from C, and random numbers are compared with snprintf
 * where the two agree. Another group compares the public functions, which have a fast path, with
 * the general formatter, looking at the whole buffer as well as the returned length. The rest
 * covers truncation, independence from the process locale and the parser that tells which argument
 * each conversion takes.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"

namespace {

// One row of the wide table. The arguments differ in number and type from row to row, so each row
// wraps its own call in a function instead of storing them.
struct Case {
  const char* expected;  // UTF-8
  const char* label;
  int (*run)(WCHAR* buf, size_t count);
};

// The lambda captures nothing, which lets it convert to the plain function pointer in Case.
// __VA_OPT__ drops the comma for formats without arguments, and the stringized format and
// arguments become the failure label.
#define WCASE(expected, fmt, ...) \
  Case { expected, #fmt " " #__VA_ARGS__, [](WCHAR* b, size_t n) { return FormatW(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); } }

std::string RunWide(const Case& c, int* length) {
  WCHAR buf[512];
  *length = c.run(buf, 512);
  return Utf16ToUtf8(buf);
}

TEST(Printf, WideFormatsFollowWindowsRules) {
  // Some rows worked through: "%05.2s" cuts "abcdef" to "ab" and pads it with zeros to "000ab".
  // "%hd" keeps 16 bits, so 32768 prints as -32768, and "%hhu" keeps 8, so 511 prints as 255. A
  // width of -5 taken from an argument means left-aligned in 5 columns. "%.1S" prints nothing of
  // an emoji, because that needs two UTF-16 units.
  const Case cases[] = {
      WCASE("plain text", u"plain text"),
      WCASE("100%", u"100%%"),
      // %s is wide and %S narrow in a wide format; h / l / w force the width.
      WCASE("wide|narrow", u"%s|%S", u"wide", "narrow"),
      WCASE("n|w|w", u"%hs|%ls|%ws", "n", u"w", u"w"),
      WCASE("\u00e9t\u00e9 \U0001F600", u"%S", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"),
      WCASE("(null)|(null)|(n", u"%s|%S|%.2s", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr),
            static_cast<const WCHAR*>(nullptr)),
      WCASE("   ab|ab   |000ab", u"%5.2s|%-5.2s|%05.2s", u"abcdef", u"abcdef", u"abcdef"),
      WCASE("x|y|z|\u00e9", u"%c|%C|%hc|%lc", u'x', 'y', 'z', u'\u00e9'),
      // A precision never splits a character of converted text.
      WCASE("|\U0001F600", u"%.1S|%.2S", "\xf0\x9f\x98\x80" "a", "\xf0\x9f\x98\x80" "a"),
      WCASE("\xef\xbf\xbd", u"%S", "\xff"),
      // Integers: 'l' is 32-bit, I64 / ll / I are 64-bit.
      WCASE("-1|4294967295|-1", u"%ld|%lu|%I32d", -1, -1, -1),
      WCASE("-9223372036854775808|18446744073709551615", u"%I64d|%llu", INT64_MIN, UINT64_MAX),
      WCASE("ffffffffffffffff|FFFFFFFF", u"%Ix|%X", static_cast<long long>(-1), -1),
      WCASE("-32768|255|-1", u"%hd|%hhu|%hhd", 32768, 511, 255),
      WCASE("+5| 5|00005|5    |   -5|-0005", u"%+d|% d|%05d|%-5d|%5d|%05d", 5, 5, 5, 5, -5, -5),
      WCASE("  007|007|   ", u"%5.3d|%.3d|%3.0d", 7, 7, 0),
      WCASE("0x1f|0X1F|017|0|0", u"%#x|%#X|%#o|%#x|%#o", 31, 31, 15, 0, 0),
      WCASE("0x0001f|   0x1f", u"%#07x|%#7x", 31, 31),
      WCASE("   42|42   |42", u"%*d|%-*d|%*d", 5, 42, 5, 42, -1, 42),
      WCASE("-42  |3.14", u"%*d|%.*f", -5, -42, 2, 3.14159),
      // Pointers: 16 upper-case digits.
      WCASE("00000000DEADBEEF|0000000000000000", u"%p|%p", reinterpret_cast<void*>(0xDEADBEEFu), nullptr),
      // Floating point.
      WCASE("3.141590|3.14|   3.1|3.1  |+3|0003.1", u"%f|%.2f|%6.1f|%-5.1f|%+.0f|%06.1f", 3.14159, 3.14159, 3.14159,
            3.14159, 3.14159, 3.14159),
      WCASE("1.500000e+00|1.5E-07|2.e+00", u"%e|%.1E|%#.0e", 1.5, 1.5e-7, 2.0),
      WCASE("100000|1e+06|0.0001|1e-05|1.50000|3.", u"%g|%g|%g|%g|%#g|%#.1g", 1e5, 1e6, 1e-4, 1e-5, 1.5, 3.0),
      WCASE("inf|-INF|nan|  inf", u"%f|%E|%g|%5.1f", INFINITY, -INFINITY, NAN, INFINITY),
      WCASE("0x1p+0|0X1.8P+1", u"%a|%A", 1.0, 3.0),
      WCASE("1.500000|1.500000|1.5", u"%Lf|%Ff|%Ng", 1.5, 1.5, 1.5),
      // Unknown conversions print as they stand; a format that ends inside a
      // conversion stops there.
      WCASE("%y|q", u"%%%y|q%5"),
  };
  for (const Case& c : cases) {
    int length = 0;
    std::string got = RunWide(c, &length);
    std::string want = c.expected;
    EXPECT_EQ(got, want) << c.label;
    // The returned length counts UTF-16 units, not UTF-8 bytes, so the expected text is converted
    // before it is measured; an emoji is 4 bytes but 2 units.
    EXPECT_EQ(length, static_cast<int>(Utf8ToUtf16(want).size())) << c.label;
  }
}

TEST(Printf, PercentNConsumesItsPointerAndWritesNothing) {
  int n = 77;
  WCHAR buf[32];
  // The pointer has to be taken from the argument list even though nothing is stored through it;
  // otherwise %d would read it instead of the 5.
  EXPECT_EQ(FormatW(buf, 32, u"ab%ncd%d", &n, 5), 5);
  EXPECT_EQ(Utf16ToUtf8(buf), "abcd5");
  EXPECT_EQ(n, 77);
}

TEST(Printf, TruncatesAtCountAndReturnsTheFullLength) {
  WCHAR buf[8];
  for (WCHAR& c : buf) c = u'#';
  // The full text "abcdef-12345" has 12 units. A count of 5 leaves room for four of them and the
  // terminator, which goes to buf[4].
  EXPECT_EQ(FormatW(buf, 5, u"%s-%d", u"abcdef", 12345), 12);
  EXPECT_EQ(Utf16ToUtf8(buf), "abcd");
  EXPECT_EQ(buf[5], u'#');  // nothing written past count
  // A count of 1 holds just the terminator, yet the length is still that of the full text.
  EXPECT_EQ(FormatW(buf, 1, u"%d", 5), 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(FormatW(nullptr, 0, u"%0*d", 100, 1), 100);  // measuring only
  // Padding far beyond the buffer is counted, not written.
  EXPECT_EQ(FormatW(buf, 8, u"%*s", 1000000000, u"x"), 1000000000);
  // Seven spaces and the terminator fill the buffer, so the x is counted but not stored.
  EXPECT_EQ(Utf16ToUtf8(buf), "       ");
  EXPECT_EQ(FormatW(buf, 8, nullptr), -1);
  // A null format reports -1 and still leaves an empty, terminated string.
  EXPECT_EQ(buf[0], 0);
  // A text longer than an int reports -1.
  EXPECT_EQ(FormatW(nullptr, 0, u"%*d%*d%*d", 2000000000, 1, 2000000000, 1, 2000000000, 1), -1);
}

TEST(Printf, NarrowFormatsSwapTheTextWidths) {
  char buf[64];
  // The length is in bytes: the e with an accent takes two and the euro sign three, which makes 15
  // with the five bars.
  EXPECT_EQ(FormatA(buf, sizeof buf, "%s|%S|%hs|%ls|%C|%c", "n", u"w\u00e9", "h", u"l", u'\u20ac', 'c'), 15);
  EXPECT_STREQ(buf, "n|w\xc3\xa9|h|l|\xe2\x82\xac|c");
  // Precision counts bytes of the UTF-8 output and never splits a sequence.
  FormatA(buf, sizeof buf, "[%.2S][%.3S]", u"\u00e9\u00e9", u"\u00e9\u00e9");
  EXPECT_STREQ(buf, "[\xc3\xa9][\xc3\xa9]");
  EXPECT_EQ(FormatA(buf, 4, "%s", "abcdef"), 6);
  EXPECT_STREQ(buf, "abc");
}

// Where the Windows and C rules agree, the C library is an independent oracle.
TEST(Printf, MatchesTheCLibraryForNumbers) {
  // A fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 rng(7);
  const char* intFormats[] = {"%d", "%+08d", "% -7i", "%.5u", "%#x", "%#012o", "%X", "%-+6.3d", "%#.0o", "%.0d"};
  const char* dblFormats[] = {"%f",   "%.0f",  "%#.0f", "%.10f", "%e",     "%.3E",  "%#.0e",  "%g",
                              "%.1g", "%#g",   "%G",    "%.17g", "%+012.4f", "% -14.3e", "%a",  "%.3a",
                              "%#a",  "%.0g",  "%#.3g", "%.25f", "%.30e", "%08.2f", "%.40g", "%A"};
  char ours[512];
  char theirs[512];
  for (int i = 0; i < 2000; ++i) {
    int v = static_cast<int>(rng());
    // Nearly all random 32-bit values have many digits. Every fifth one is taken from -100 to 99
    // instead, so that padding, short numbers and zero precision get exercised.
    if (i % 5 == 0) v = static_cast<int>(rng() % 200) - 100;
    for (const char* f : intFormats) {
      int a = FormatA(ours, sizeof ours, f, v);
      int b = std::snprintf(theirs, sizeof theirs, f, v);
      ASSERT_EQ(a, b) << f << " " << v;
      ASSERT_STREQ(ours, theirs) << f << " " << v;
    }
    double d;
    // Four kinds of value: 53 random bits scaled from the subnormal range up to about 2^952,
    // numbers with up to two decimals, halves times a power of ten, and negative eighths. Eighths
    // are exact in binary, so -0.125 is a true tie at two decimals. The largest has 287 digits
    // before the point, which still fits the buffers with 25 decimals.
    switch (i % 4) {
      case 0: d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 2000) - 1100); break;
      case 1: d = static_cast<double>(static_cast<int64_t>(rng()) % 100000) / 100.0; break;
      case 2: d = (static_cast<double>(rng() % 1000000) + 0.5) * std::pow(10.0, static_cast<int>(rng() % 40) - 20); break;
      default: d = -static_cast<double>(rng() % 100) / 8.0; break;
    }
    for (const char* f : dblFormats) {
      int a = FormatA(ours, sizeof ours, f, d);
      int b = std::snprintf(theirs, sizeof theirs, f, d);
      ASSERT_EQ(a, b) << f << " " << d;
      ASSERT_STREQ(ours, theirs) << f << " " << d;
    }
  }
}

TEST(Printf, VeryLongPrecisionsArePrintedExactly) {
  // The longest results come near 2000 digits: 1e308 with "%.1500f" takes 309 digits, a point and
  // 1500 decimals, so 6000 bytes are never cut.
  std::vector<char> ours(6000), theirs(6000);
  for (double d : {1e308, 4.9e-324, 0.1, 123.456}) {
    for (const char* f : {"%.1500f", "%.1200e", "%#.1000g", "%.2000g"}) {
      int a = FormatA(ours.data(), ours.size(), f, d);
      int b = std::snprintf(theirs.data(), theirs.size(), f, d);
      ASSERT_EQ(a, b) << f << " " << d;
      ASSERT_STREQ(ours.data(), theirs.data()) << f << " " << d;
    }
  }
}

// Compiles de_DE.UTF-8 (decimal comma) into a private folder and points
// LOCPATH at it, so the check does not depend on the machine's locales.
// `folder` receives the private folder (empty when none was made).
bool UseGermanNumbers(std::string* folder) {
  // An installed German locale is used directly; folder then stays empty and the caller has
  // nothing to remove.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  *folder = plvtest::MakeTempFolder("plv-locale").string();
  if (folder->empty()) return false;
  std::string target = *folder + "/de_DE.UTF-8";
  char* argv[] = {const_cast<char*>("localedef"), const_cast<char*>("-i"), const_cast<char*>("de_DE"),
                  const_cast<char*>("-f"), const_cast<char*>("UTF-8"), target.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns an error number rather than -1. On this path folder is already set, so
  // the caller still removes it.
  if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::setenv("LOCPATH", folder->c_str(), 1);
  // Whether setlocale accepts the result decides success; the exit status of localedef is not
  // consulted.
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(Printf, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied at once, because a later setlocale call may overwrite the string that was
  // returned.
  std::string saved = previous ? previous : "C";
  std::string folder;
  bool switched = UseGermanNumbers(&folder);
  char probe[16];
  // The probe and the tested text are both formatted before the old locale is restored; the probe
  // shows whether the switch took effect.
  std::snprintf(probe, sizeof probe, "%.2f", 1.25);
  WCHAR buf[32];
  FormatW(buf, 32, u"%.2f|%g", 1.25, 0.5);
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!folder.empty()) {
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
  }
  EXPECT_EQ(Utf16ToUtf8(buf), "1.25|0.5");
  // The skip comes after the main expectation, so that one is checked even where no German locale
  // could be made.
  if (!switched) GTEST_SKIP() << "no de_DE.UTF-8 locale could be made; checked in the C locale only";
  EXPECT_STREQ(probe, "1,25");  // the C library did switch
}

TEST(Printf, ParsedSpecsTellWhatEachConversionTakes) {
  struct {
    const char16_t* fmt;
    FormatArg arg;
  } wide[] = {{u"s", FormatArg::WideString},  {u"S", FormatArg::NarrowString}, {u"hs", FormatArg::NarrowString},
              {u"lS", FormatArg::WideString}, {u"c", FormatArg::WideChar},     {u"C", FormatArg::NarrowChar},
              {u"ld", FormatArg::Int32},      {u"I64d", FormatArg::Int64},     {u"Iu", FormatArg::Int64},
              {u"llx", FormatArg::Int64},     {u"Lg", FormatArg::Double},      {u"n", FormatArg::Pointer},
              {u"%", FormatArg::None}};
  for (const auto& c : wide) {
    FormatSpec spec;
    const WCHAR* end = ParseFormatSpec(c.fmt, &spec);
    EXPECT_EQ(spec.arg, c.arg) << Utf16ToUtf8(c.fmt);
    // The specs are written without their percent sign. Reaching the terminator proves that the
    // parser took in the whole spec, prefix included.
    EXPECT_EQ(*end, 0);
  }
  FormatSpec spec;
  // The char overload turns the meaning of s around: it takes narrow text here and wide text in
  // the table above.
  ParseFormatSpec("s", &spec);
  EXPECT_EQ(spec.arg, FormatArg::NarrowString);
  ParseFormatSpec("-0#*.*I64d", &spec);
  EXPECT_TRUE(spec.left && spec.zero && spec.alt && spec.widthFromArg && spec.precisionFromArg);
  EXPECT_EQ(spec.arg, FormatArg::Int64);
}

}  // namespace

namespace {

// Every flag, width and precision the fast path takes, on each conversion it
// takes, against the general path: the same units and the same length, with
// room and cut short.
template <class C, class... A>
void ExpectBothPathsAgree(const std::basic_string<C>& fmt, const std::string& label, A... args) {
  C fast[256], general[256];
  // 256 leaves room for most texts, while 4 allows three units and the terminator, so the cut
  // falls inside nearly every conversion.
  for (size_t count : {size_t{256}, size_t{4}}) {
    std::fill(fast, fast + 256, C('#'));
    std::fill(general, general + 256, C('#'));
    int a, b;
    // The branch is chosen at compile time, since the wide functions would not accept a char
    // buffer, nor the narrow ones a WCHAR buffer.
    if constexpr (std::is_same_v<C, WCHAR>) {
      a = FormatW(fast, count, fmt.c_str(), args...);
      b = FormatWGeneral(general, count, fmt.c_str(), args...);
    } else {
      a = FormatA(fast, count, fmt.c_str(), args...);
      b = FormatAGeneral(general, count, fmt.c_str(), args...);
    }
    ASSERT_EQ(a, b) << label << " count " << count;
    // All 256 units are compared, not just the text. The '#' fill shows a write past the
    // terminator or past count on either path.
    ASSERT_TRUE(std::equal(fast, fast + 256, general)) << label << " count " << count;
  }
}

template <class C>
std::basic_string<C> Widen(const std::string& s) {
  // Copies one unit per byte, which is right only for ASCII; the formats passed here are.
  return std::basic_string<C>(s.begin(), s.end());
}

template <class C>
void RunConversionTable() {
  // 4 flags, 4 widths and 9 precisions make 144 specs, and each is tried with every conversion and
  // value below.
  const char* flags[] = {"", "-", "0", "-0"};
  const char* widths[] = {"", "1", "7", "25"};
  const char* precisions[] = {"", ".", ".0", ".1", ".2", ".3", ".9", ".10", ".12"};
  const int ints[] = {0, 1, -1, 42, -42, 7, 100, 99999, 123456789, INT_MIN, INT_MAX, 0x7F};
  // Ties of the exact binary value (0.125, 2.5, 0.375...), values just off a
  // tie (1.005, 0.045), the smallest and largest the fast path takes.
  const double doubles[] = {0.0,    -0.0,  3.14159, -2.5,   0.125,         0.5,   2.5,     1.5,        0.375,
                            1.005,  0.045, 1e15,    9.999999e15, 9007199254740993.0, 1e16, 1e300, 1e-7, 5e-324,
                            2.2250738585072014e-308, 123.456, 0.0000000005, 0.9999999995, 99.995, NAN, INFINITY,
                            -INFINITY};
  const WCHAR* wideTexts[] = {u"", u"abc", u"h\u00e9llo w\u00f6rld", nullptr, u"\U0001F600x"};
  const char* narrowTexts[] = {"", "abc", "h\xc3\xa9llo", nullptr, "\xf0\x9f\x98\x80x"};
  // The 0 puts a terminator unit inside the text, so what follows it is checked by the buffer
  // comparison and the length, not by string functions.
  const int chars[] = {'a', 0xE9, 0x20AC, 0};
  for (const char* f : flags)
    for (const char* w : widths)
      for (const char* p : precisions) {
        // The angle brackets show where padding begins and ends; one finished format is
        // "<%-7.2d>".
        const std::string spec = std::string("<%") + f + w + p;
        for (const char* conv : {"d", "i", "u", "x", "X"})
          for (int v : ints) ExpectBothPathsAgree(Widen<C>(spec + conv + ">"), spec + conv + " " + std::to_string(v), v);
        for (double v : doubles) ExpectBothPathsAgree(Widen<C>(spec + "f>"), spec + "f " + std::to_string(v), v);
        for (int v : chars)
          for (const char* conv : {"c", "C"}) ExpectBothPathsAgree(Widen<C>(spec + conv + ">"), spec + conv, v);
        // s takes text of the format's width, S the other.
        const char* same = std::is_same_v<C, WCHAR> ? "s>" : "S>";
        const char* other = std::is_same_v<C, WCHAR> ? "S>" : "s>";
        for (const WCHAR* t : wideTexts) ExpectBothPathsAgree(Widen<C>(spec + same), spec + same, t);
        for (const char* t : narrowTexts) ExpectBothPathsAgree(Widen<C>(spec + other), spec + other, t);
        ExpectBothPathsAgree(Widen<C>(spec + "%>"), spec + "%");
      }
  // Conversions the fast path hands over whole.
  ExpectBothPathsAgree(Widen<C>("%+d % d %#x %5.2e %g %lld %*d %123456789.1d|"), "others", 5, 6, 255, 1.5, 0.1,
                       static_cast<long long>(-7), 4, 3, 1);
}

}  // namespace

TEST(Printf, FastPathGivesWhatTheGeneralPathGives) {
  RunConversionTable<WCHAR>();
  RunConversionTable<char>();
  // Random values over the whole range the fast %f takes, and multiples of
  // small powers of two (exact ties), at every precision it takes.
  std::mt19937_64 rng(3);
  for (int k = 0; k < 20000; ++k) {
    // 53 random bits scaled by 2^-106 to 2^3 give values from tiny fractions up to just below
    // 2^56.
    double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 110) - 106);
    // Odd rounds use multiples of 1/1024 below 98. For instance 128/1024 is exactly 0.125, a tie
    // at two decimals, where rounding mistakes would show.
    if (k % 2) v = static_cast<double>(rng() % 100000) / 1024.0;
    const int precision = static_cast<int>(rng() % 10);
    // Adding the precision to '0' gives a single digit, which holds because it stays within 0 to
    // 9.
    ExpectBothPathsAgree(std::u16string(u"%.") + static_cast<char16_t>(u'0' + precision) + u"f",
                         std::to_string(v) + " ." + std::to_string(precision), v);
  }
}
