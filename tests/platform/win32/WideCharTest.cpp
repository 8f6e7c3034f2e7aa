/*
 * Checks the UTF-16 string helpers: comparison, searching, bounded copying, number parsing and
 * conversion to and from UTF-8. Positions are tested as pointer differences, counted in code
 * units. The cases concentrate on the edges, such as terminators, overflow, partial numbers and
 * ill-formed text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/win32/WideChar.h"

namespace {

TEST(WideChar, ComparesByCodeUnitAndWithoutCase) {
  EXPECT_LT(WcsCmp(u"abc", u"abd"), 0);
  EXPECT_GT(WcsCmp(u"abc", u"ab"), 0);
  EXPECT_EQ(WcsNCmp(u"abcX", u"abcY", 3), 0);
  // 0x5A is below 0xE9; a dictionary order would put é before Z.
  EXPECT_LT(WcsCmp(u"Z", u"\u00e9"), 0);  // code units, not collation
  EXPECT_EQ(WcsICmp(u"Stra\u00dfe \u00c9T\u00c9 \u0150", u"stra\u00dfe \u00e9t\u00e9 \u0151"), 0);
  EXPECT_EQ(WcsNICmp(u"HELLO world", u"hello WORLD!", 11), 0);
  EXPECT_NE(WcsICmp(u"a", u"ab"), 0);
  EXPECT_EQ(ToWUpper(u'\u00ff'), u'\u0178');
  EXPECT_EQ(ToWLower(u'\u0130'), u'i');
  EXPECT_EQ(ToWUpper(u'\u017e'), u'\u017d');
  EXPECT_EQ(ToWLower(u'\xd83d'), u'\xd83d');  // surrogates unchanged
}

TEST(WideChar, SearchesAndCopies) {
  const WCHAR* s = u"path/to\\file.ext";
  EXPECT_EQ(WcsChr(s, u'/') - s, 4);
  EXPECT_EQ(WcsRChr(s, u'.') - s, 12);
  // Searching for zero finds the terminator, at index 16, rather than returning null.
  EXPECT_EQ(WcsChr(s, 0) - s, 16);
  EXPECT_EQ(WcsStr(s, u"file") - s, 8);
  EXPECT_EQ(WcsStr(s, u""), s);
  EXPECT_EQ(WcsStr(s, u"files"), nullptr);
  // The earliest match in the text counts, not the order of the set: the slash at 4 comes before
  // the backslash at 7.
  EXPECT_EQ(WcsPBrk(s, u"\\/") - s, 4);
  EXPECT_EQ(WcsSpn(u"  \tx", u" \t"), 3u);
  EXPECT_EQ(WcsCSpn(u"abc;d", u";,"), 3u);
  WCHAR buf[4] = {u'#', u'#', u'#', u'#'};
  // The size includes the terminator, so 4 leaves room for three characters.
  WcsCpyN(buf, u"abcdef", 4);
  EXPECT_EQ(std::u16string(buf), u"abc");
  WcsCpyN(buf, u"abcdef", 0);  // nothing written
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_TRUE(IsWSpace(u' ') && IsWSpace(u'\t') && IsWSpace(u'\u3000') && IsWSpace(u'\u00a0'));
  EXPECT_FALSE(IsWSpace(u'x') || IsWSpace(0) || IsWSpace(u'\u200b'));
}

TEST(WideChar, ParsesNumbersLikeTheCRuntime) {
  WCHAR* end = nullptr;
  struct {
    const char16_t* text;
    int base;
    int32_t value;
    // Code units consumed, including leading spaces, sign and prefix: two spaces and "-42" make 5.
    // Base 0 picks the base from the prefix, "zz" in base 36 is 35 * 36 + 35 = 1295, and "0x"
    // without digits consumes only the zero. Overflow stops at the type's limit but still consumes
    // every digit.
    int used;
  } cases[] = {
      {u"  -42xyz", 10, -42, 5}, {u"0x1F", 0, 31, 4},         {u"0x1F", 16, 31, 4}, {u"017", 0, 15, 3},
      {u"+7", 10, 7, 2},         {u"zz", 36, 1295, 2},        {u"x", 10, 0, 0},     {u"0x", 16, 0, 1},
      {u"99999999999", 10, INT32_MAX, 11}, {u"-99999999999", 10, INT32_MIN, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WcsToL(c.text, &end, c.base), c.value) << Utf16ToUtf8(c.text);
    EXPECT_EQ(end - c.text, c.used) << Utf16ToUtf8(c.text);
  }
  // The minus sign wraps the value round, whereas the next case overflows and is held at the
  // maximum; both give the same number.
  EXPECT_EQ(WcsToUL(u"-1", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(WcsToUL(u"4294967296", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(WcsToI64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
  EXPECT_EQ(WcsToI64(u"99999999999999999999", nullptr, 10), INT64_MAX);
  EXPECT_EQ(WToI(u" 123abc"), 123);
  EXPECT_DOUBLE_EQ(WcsToD(u" 1.5e3 rest", &end), 1500.0);
  EXPECT_EQ(std::u16string(end), u" rest");
  // Hexadecimal 1.8 is 1.5, doubled by the exponent.
  EXPECT_DOUBLE_EQ(WcsToD(u"0x1.8p1", nullptr), 3.0);
  EXPECT_TRUE(std::isinf(WcsToD(u"-inf", nullptr)));
  const WCHAR* none = u"abc";
  WcsToD(none, &end);
  // When nothing can be parsed, the end pointer goes back to the start of the text.
  EXPECT_EQ(end, none);
  EXPECT_DOUBLE_EQ(WcsToD(u"2,5", &end), 2.0);  // the C locale's point only
}

TEST(WideChar, ConvertsUtf8AndUtf16BothWays) {
  // Characters of one, two, three and four bytes: 10 bytes in UTF-8 and 5 units in UTF-16, where
  // the last takes a surrogate pair.
  std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  std::u16string utf16 = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(Utf8ToUtf16Length(utf8.data(), utf8.size()), utf16.size());
  EXPECT_EQ(Utf16ToUtf8Length(utf16.data(), utf16.size()), utf8.size());
  // Ill-formed input: every bad unit becomes U+FFFD, the rest survives.
  struct {
    // Each bad byte gives its own replacement, so a cut-off three-byte sequence gives two. The
    // literal is split after \xff because the following "a" would be read as another hex digit.
    std::string in;
    std::u16string out;
  } bad[] = {
      {"\xff" "a", u"\ufffd" "a"},
      {"\xc3", u"\ufffd"},
      {"\xc0\xaf", u"\ufffd\ufffd"},          // overlong
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
      {"\xe2\x82" "x", u"\ufffd\ufffd" "x"},
  };
  for (const auto& c : bad) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xd800') + u"x"), "\xef\xbf\xbdx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xdc00')), "\xef\xbf\xbd");
  // The length is passed explicitly; otherwise the string would end at the embedded zero.
  std::string nul("a\0b", 3);
  EXPECT_EQ(Utf8ToUtf16(nul), std::u16string(u"a\0b", 3));
}

}  // namespace
