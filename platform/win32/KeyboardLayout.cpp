/*
 * Works out the input language and translates between character sets, code pages, locales and font
 * code-page bits through two constant tables. The language comes from an installed callback when
 * that gives a nonzero value, otherwise from the locale environment variables by way of ICU. For a
 * locale, TranslateCharsetInfo first gets a code page from AnsiCodePageOfLocale and then looks for
 * its row in the character-set table.
 */
#include "platform/win32/KeyboardLayout.h"

#include <atomic>

#include <unicode/uloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kDefaultLanguage = 1033;

struct CharsetRow {
  UINT charset;
  UINT codePage;
  int bit;  // in fsCsb[0]
};

// The Windows ANSI sets in the order of their code-page bits.
constexpr CharsetRow kCharsets[] = {
    {0, 1252, 0},    {238, 1250, 1}, {204, 1251, 2}, {161, 1253, 3}, {162, 1254, 4}, {177, 1255, 5},
    {178, 1256, 6},  {186, 1257, 7}, {163, 1258, 8}, {222, 874, 16}, {128, 932, 17}, {134, 936, 18},
    {129, 949, 19},  {136, 950, 20}, {130, 1361, 21}, {2, 42, 31},
};

// Primary languages (the low 10 bits of a LANGID) and their ANSI code page.
struct LanguageRow {
  uint32_t primary;
  UINT codePage;
};
// Every code page here needs a row in kCharsets, or TranslateCharsetInfo finds nothing for a
// locale of that language.
constexpr LanguageRow kLanguages[] = {
    {0x01, 1256}, {0x02, 1251}, {0x04, 936},  {0x05, 1250}, {0x08, 1253}, {0x0D, 1255}, {0x0E, 1250},
    {0x11, 932},  {0x12, 949},  {0x15, 1250}, {0x18, 1250}, {0x19, 1251}, {0x1A, 1250}, {0x1B, 1250},
    {0x1C, 1250}, {0x1E, 874},  {0x1F, 1254}, {0x20, 1256}, {0x22, 1251}, {0x23, 1251}, {0x24, 1250},
    {0x25, 1257}, {0x26, 1257}, {0x27, 1257}, {0x29, 1256}, {0x2A, 1258}, {0x2C, 1254}, {0x2F, 1251},
    {0x3F, 1251}, {0x40, 1251}, {0x43, 1254}, {0x44, 1251}, {0x50, 1251}, {0x5A, 1256}, {0x63, 1256},
    {0x8C, 1256}, {0x92, 1256},
};

uint32_t LanguageOfEnvironment() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is not empty decides, so LC_ALL=C gives 1033 even when LANG names
    // another language.
    if (value && *value) return LanguageIdOfLocaleName(value);
  }
  return kDefaultLanguage;
}

std::atomic<uint16_t (*)()> g_inputLanguageSource{nullptr};

}  // namespace

// Traditional Chinese locales take Big5 rather than the primary language's set.
UINT AnsiCodePageOfLocale(uint32_t locale) {
  const uint32_t language = locale & 0xFFFF;
  if (language == 0x0404 || language == 0x0C04 || language == 0x1404) return 950;
  // 0x0411 masks to 0x11 and gives 932. 0x0404 would mask to 0x04 and give 936, so the test above
  // must come first.
  for (const LanguageRow& row : kLanguages)
    if (row.primary == (language & 0x3FF)) return row.codePage;
  return 1252;
}

uint16_t LanguageIdOfLocaleName(const std::string& name) {
  // "ja_JP.UTF-8" is cut to "ja_JP", and "C.UTF-8" to "C", which gives the default.
  const std::string locale = name.substr(0, name.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return kDefaultLanguage;
  const uint32_t lcid = uloc_getLCID(locale.c_str());
  return lcid ? static_cast<uint16_t>(lcid & 0xFFFF) : kDefaultLanguage;
}

void SetInputLanguageSource(uint16_t (*source)()) { g_inputLanguageSource.store(source); }

HKL GetKeyboardLayout(DWORD) {
  // Loaded once, so the pointer tested is the one called even if SetInputLanguageSource runs in
  // between.
  uint16_t (*source)() = g_inputLanguageSource.load();
  uintptr_t language = source ? source() : 0;
  if (language == 0) language = LanguageOfEnvironment();
  // 1041 (0x0411) gives 0x04110411.
  return reinterpret_cast<HKL>(language | (language << 16));
}

BOOL TranslateCharsetInfo(DWORD* source, CHARSETINFO* out, DWORD flags) {
  if (!out) return 0;
  const CharsetRow* found = nullptr;
  // A null `source` can be a real value: character set 0 finds code page 1252.
  const uintptr_t value = reinterpret_cast<uintptr_t>(source);
  for (const CharsetRow& row : kCharsets) {
    bool match = false;
    if (flags == TCI_SRCCHARSET) match = row.charset == value;
    else if (flags == TCI_SRCCODEPAGE) match = row.codePage == value;
    else if (flags == TCI_SRCLOCALE) match = row.codePage == AnsiCodePageOfLocale(static_cast<uint32_t>(value));
    else if (flags == TCI_SRCFONTSIG) match = source && (source[0] >> row.bit & 1) != 0;
    if (match) {
      // Rows run in bit order, so a font signature with bits 2 and 17 set yields the lower one,
      // character set 204.
      found = &row;
      break;
    }
  }
  if (!found) return 0;
  std::memset(out, 0, sizeof *out);
  out->ciCharset = found->charset;
  out->ciACP = found->codePage;
  out->fs.fsCsb[0] = 1u << found->bit;
  return 1;
}
