// The code pages against Python's codecs: every page's sample bytes decode
// to the same text and encode back to the same bytes; lead bytes, errors,
// sizes and the locales' ANSI pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "platform/win32/CodePages.h"
#include "platform/win32/ResultCodes.h"

namespace {

// page -> (UTF-16 text, the page's bytes) from Python, for text every page holds
// some of: ASCII, the page's own letters, and the euro sign where it has one.
std::map<int, std::pair<std::u16string, std::string>> PythonSamples() {
  // Prints one line a page: the number, the text as UTF-16LE in hex and the page's bytes in hex.
  // The prefix 'Ab ' puts ASCII into each sample. The shell gets the script inside double quotes,
  // so it must hold no double quote, dollar sign or backtick.
  const char* script =
      "import sys\n"
      "pages={874:'ก๑฿',932:'あア漢ｱ',936:'中文汉',949:'가한국',950:'中文繁',1250:'ŠťŽ',1251:'Жизнь',"
      "1252:'é€Ÿ',1253:'Ωλ',1254:'ğŞ',1255:'שלום',1256:'عربي',1257:'ąŲ',1258:'Đư'}\n"
      "for p,t in pages.items():\n"
      "  t='Ab '+t\n"
      "  print(p, t.encode('utf-16-le').hex(), t.encode('cp%d'%p).hex())\n";
  FILE* f = popen(("python3 -c \"" + std::string(script) + "\"").c_str(), "r");
  std::map<int, std::pair<std::u16string, std::string>> out;
  // If the pipe fails or Python prints nothing, the map is empty and the count of 14 in the test
  // below fails.
  if (!f) return out;
  char line[512];
  auto unhex = [](const std::string& h) {
    std::string b;
    // Two hex digits make a byte: "4100" gives 0x41 and 0x00, the letter A in UTF-16LE. An odd
    // digit at the end is dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
  };
  while (std::fgets(line, sizeof line, f)) {
    std::istringstream in(line);
    int page = 0;
    std::string wide, bytes;
    in >> page >> wide >> bytes;
    const std::string w = unhex(wide);
    // The bytes are taken over as they lie in memory, which matches the script's little-endian
    // output only on a little-endian host.
    out[page] = {std::u16string(reinterpret_cast<const char16_t*>(w.data()), w.size() / 2), unhex(bytes)};
  }
  pclose(f);
  return out;
}

TEST(CodePages, EveryPageConvertsBothWaysAsPythonDoes) {
  const auto samples = PythonSamples();
  ASSERT_EQ(samples.size(), 14u);
  for (const auto& [page, sample] : samples) {
    const auto& [text, bytes] = sample;
    const int n = static_cast<int>(bytes.size());
    // With no buffer and a size of 0 the call only counts the units needed. A wrong count is
    // fatal, since the buffer below is sized from the expected text.
    ASSERT_EQ(MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), n, nullptr, 0),
              static_cast<int>(text.size()))
        << page;
    std::u16string wide(text.size(), u'\0');
    EXPECT_EQ(MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), n, wide.data(), static_cast<int>(wide.size())),
              static_cast<int>(text.size()));
    EXPECT_EQ(wide, text) << page;
    // Starts as TRUE so that only the call itself can make the later check for FALSE pass.
    BOOL used = TRUE;
    std::string narrow(bytes.size(), '\0');
    EXPECT_EQ(WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, &used), n)
        << page;
    EXPECT_EQ(narrow, bytes) << page;
    EXPECT_FALSE(used) << page;
    // Lead bytes are the double-byte pages' own: the first byte of each two-byte character.
    const bool dbcs = page == 932 || page == 936 || page == 949 || page == 950;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<BYTE>(bytes[i]);
      if (b < 0x80) {
        EXPECT_FALSE(IsDBCSLeadByteEx(page, b)) << page;
      } else if (dbcs && b >= 0x81 && b != 0xA0 && (page != 932 || b < 0xA1 || b > 0xDF)) {
        EXPECT_TRUE(IsDBCSLeadByteEx(page, b)) << page << " " << int(b);
        // Skips the trail byte, which is no character of its own: on page 932 the pair 0x83 0x41
        // is one katakana, though 0x41 alone would be the letter A.
        ++i;
      } else {
        EXPECT_FALSE(IsDBCSLeadByteEx(page, b)) << page << " " << int(b);
      }
    }
  }
}

TEST(CodePages, AnsiIsUtf8AndErrorsAreReported) {
  EXPECT_EQ(GetACP(), CP_UTF8);
  // G, u with diaeresis in two bytes and an emoji in four. In UTF-16 that is 1 + 1 + 2 = 4 units,
  // the emoji being a surrogate pair, and the length -1 adds the terminator for 5.
  const std::string utf8 = "G\xC3\xBC\xF0\x9F\x98\x80";
  char16_t wide[8] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8.data(), -1, wide, 8), 5);  // the terminator counts
  EXPECT_EQ(std::u16string(wide, 4), u"G\u00FC\U0001F600");
  // 0xC3 does start a two-byte sequence in UTF-8, but lead bytes in this sense belong to
  // double-byte pages only.
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_ACP, 0xC3));
  // A lone lead byte, an undefined byte and a short buffer.
  struct Case {
    UINT page;
    std::string bytes;
    DWORD flags;
    int room;
    int result;
    DWORD error;
  } cases[] = {
      {932, "\x82", MB_ERR_INVALID_CHARS, 4, 0, ERROR_NO_UNICODE_TRANSLATION},
      {1253, "\xD2", MB_ERR_INVALID_CHARS, 4, 0, ERROR_NO_UNICODE_TRANSLATION},
      {CP_UTF8, "\xC3", MB_ERR_INVALID_CHARS, 4, 0, ERROR_NO_UNICODE_TRANSLATION},
      {1252, "abc", 0, 2, 0, ERROR_INSUFFICIENT_BUFFER},
      {437, "abc", 0, 4, 0, ERROR_INVALID_PARAMETER},
      {1253, "\xD2", 0, 4, 1, 0},
  };
  for (const Case& c : cases) {
    // Clears the error left by the row before, as the successful row expects 0.
    SetLastError(0);
    char16_t out[4] = {};
    EXPECT_EQ(MultiByteToWideChar(c.page, c.flags, c.bytes.data(), static_cast<int>(c.bytes.size()), out, c.room),
              c.result)
        << c.page << " " << c.bytes;
    EXPECT_EQ(GetLastError(), c.error) << c.page;
    if (c.result) {
      EXPECT_EQ(out[0], u'\uFFFD');
    }
  }
  // Characters a page lacks take the default character and say so.
  BOOL used = FALSE;
  char out[8] = {};
  // U+0416 is a Cyrillic letter that page 1252 lacks, so the given "#" stands in for it and the
  // flag is set.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u0416b", 3, out, 8, "#", &used), 3);
  EXPECT_EQ(std::string(out, 3), "a#b");
  EXPECT_TRUE(used);
}

TEST(CodePages, LocalesNameTheirAnsiPage) {
  const struct {
    LCID locale;
    const char* page;
  } cases[] = {{1033, "1252"}, {1041, "932"}, {2052, "936"}, {1042, "949"}, {1028, "950"}, {3076, "950"},
               {1054, "874"},  {1025, "1256"}, {1049, "1251"}, {1032, "1253"}, {1037, "1255"}, {1066, "1258"}};
  for (const auto& c : cases) {
    char digits[8] = {};
    // The returned length includes the terminator: "1252" gives 5 and "932" gives 4.
    EXPECT_EQ(GetLocaleInfoA(c.locale, LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof digits),
              static_cast<int>(std::string(c.page).size() + 1));
    EXPECT_STREQ(digits, c.page) << c.locale;
  }
  char small[2];
  // A size of 0 asks for the length needed, while a buffer that is merely too small is an error.
  EXPECT_EQ(GetLocaleInfoA(1033, LOCALE_IDEFAULTANSICODEPAGE, nullptr, 0), 5);
  EXPECT_EQ(GetLocaleInfoA(1033, LOCALE_IDEFAULTANSICODEPAGE, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
