// The input locale and character sets: GetKeyboardLayout gives the language
// of the process locale (LC_ALL, then LC_CTYPE, then LANG, as ICU's LCID of
// the name; 1033 when none is set or known) in the low word of the layout
// handle, the high word the same. TranslateCharsetInfo maps between GDI
// character sets, ANSI code pages and locales.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Types.h"

using HKL = void*;

constexpr DWORD TCI_SRCCHARSET = 1;
constexpr DWORD TCI_SRCCODEPAGE = 2;
constexpr DWORD TCI_SRCFONTSIG = 3;
constexpr DWORD TCI_SRCLOCALE = 0x1000;

struct CHARSETINFO {
  UINT ciCharset;
  UINT ciACP;
  struct {
    DWORD fsUsb[4];
    DWORD fsCsb[2];
  } fs;
};

// The thread id is not used: every thread types in one locale, the input
// language source's when one is installed and gives a language, else the
// process locale's.
HKL GetKeyboardLayout(DWORD threadId);
// The window layer's input method names the input language (0: none known).
void SetInputLanguageSource(uint16_t (*source)());
// The Windows language id of a locale name ("ja_JP" 1041) by ICU's LCID;
// 1033 when the name is empty, "C", "POSIX" or unknown.
uint16_t LanguageIdOfLocaleName(const std::string& locale);
// The ANSI code page of a locale (its language id in the low word); 1252
// for a language the table lacks.
UINT AnsiCodePageOfLocale(uint32_t locale);
// `source` holds the value itself (a character set, code page or locale)
// cast to a pointer, or for TCI_SRCFONTSIG points at the two code-page
// bitfields. FALSE, and `out` untouched, for a value the table lacks.
BOOL TranslateCharsetInfo(DWORD* source, CHARSETINFO* out, DWORD flags);
