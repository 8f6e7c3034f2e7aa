// The user-interface language, from the locale environment (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG), and the locale name of the language module.
#pragma once

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

using LANGID = uint16_t;
constexpr LANGID PrimaryLanguage(LANGID id) { return static_cast<LANGID>(id & 0x3FF); }
constexpr LANGID kLangEnglish = 0x09;
constexpr LANGID kLangJapanese = 0x11;

// The language id of a locale name such as "ja_JP.UTF-8" or "de"; 0 for a
// name it does not know ("C" and "POSIX" are English, 0x0409).
LANGID LanguageIdFromLocaleName(const char* locale);
// The user's UI language: the first locale variable that names a known
// language; 0x0409 (the user default) otherwise.
LANGID GetUILanguage();

// "en_US" (S_OK) for English, "ja_JP" (S_OK) for Japanese, "en_US" and E_FAIL
// for any other language; E_INVALIDARG for a null buffer. The buffer holds 16
// units. The two names are one function.
HRESULT GetUILanguageName(WCHAR* out);
HRESULT GetUILocaleName(WCHAR* out);
// The same for a given language id (tests).
HRESULT GetUILanguageNameFor(LANGID id, WCHAR* out);
