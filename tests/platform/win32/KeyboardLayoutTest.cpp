// The keyboard layout of the process locale and the character-set table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/KeyboardLayout.h"

namespace {

TEST(KeyboardLayout, LanguageOfTheFirstLocaleVariableSet) {
  const char* names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // Values are copied because later setenv calls may invalidate what getenv returned; had tells an
  // unset variable from an empty one when they are put back.
  std::string kept[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) kept[i] = v;
  }
  // LC_ALL goes before LC_CTYPE, and that before LANG. The first one set decides even if it names
  // no language: "C" gives 1033 although LANG says ja_JP. An unknown language also falls back to
  // 1033.
  struct Case {
    const char *all, *ctype, *lang;
    uintptr_t language;
  } cases[] = {{nullptr, "he_IL.UTF-8", nullptr, 1037}, {"ar_SA.UTF-8", "he_IL", nullptr, 1025},
               {nullptr, nullptr, "de_DE.UTF-8", 1031},  {nullptr, nullptr, nullptr, 1033},
               {"C", nullptr, "ja_JP", 1033},            {nullptr, "xx_YY@euro", nullptr, 1033}};
  for (const Case& c : cases) {
    const char* values[3] = {c.all, c.ctype, c.lang};
    for (int i = 0; i < 3; ++i) values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
    const auto layout = reinterpret_cast<uintptr_t>(GetKeyboardLayout(0));
    EXPECT_EQ(layout & 0xFFFF, c.language);
    // Both 16-bit halves carry the language, so he_IL (1037, 0x040D) gives 0x040D040D.
    EXPECT_EQ(layout >> 16 & 0xFFFF, c.language);
  }
  for (int i = 0; i < 3; ++i) had[i] ? setenv(names[i], kept[i].c_str(), 1) : unsetenv(names[i]);
}

TEST(KeyboardLayout, CharsetsCodePagesAndLocalesTranslate) {
  struct Case {
    uintptr_t value;
    DWORD flags;
    UINT charset, codePage;
  } cases[] = {{1255, TCI_SRCCODEPAGE, 177, 1255}, {178, TCI_SRCCHARSET, 178, 1256}, {1041, TCI_SRCLOCALE, 128, 932},
               {1049, TCI_SRCLOCALE, 204, 1251}, {1028, TCI_SRCLOCALE, 136, 950}, {0, TCI_SRCCHARSET, 0, 1252}};
  for (const Case& c : cases) {
    CHARSETINFO info{};
    // With these flags the pointer argument is the number itself, not an address. Only
    // TCI_SRCFONTSIG below reads through it.
    ASSERT_EQ(TranslateCharsetInfo(reinterpret_cast<DWORD*>(c.value), &info, c.flags), 1) << c.value;
    EXPECT_EQ(info.ciCharset, c.charset);
    EXPECT_EQ(info.ciACP, c.codePage);
  }
  // Bit 5 of the code page signature stands for Hebrew, character set 177.
  DWORD signature[2] = {1u << 5, 0};
  CHARSETINFO info{};
  ASSERT_EQ(TranslateCharsetInfo(signature, &info, TCI_SRCFONTSIG), 1);
  EXPECT_EQ(info.ciCharset, 177u);
  EXPECT_EQ(TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t{999}), &info, TCI_SRCCODEPAGE), 0);
  EXPECT_EQ(TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t{1252}), nullptr, TCI_SRCCODEPAGE), 0);
}

}  // namespace
