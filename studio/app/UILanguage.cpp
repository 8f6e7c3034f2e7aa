/*
 * Turns the locale environment into a language id, and that id into one of the two locale names
 * the program uses. GetUILanguage tries the variables in order through LanguageIdFromLocaleName,
 * where 0 means "not recognised, try the next".
 */
#include "studio/app/UILanguage.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/WideChar.h"

namespace {

struct LanguageEntry {
  const char* code;
  LANGID id;
};

// ISO 639-1 codes of the languages the system may meet, with the user
// default id of each.
const LanguageEntry kLanguages[] = {
    {"en", 0x0409}, {"ja", 0x0411}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A}, {"it", 0x0410},
    {"nl", 0x0413}, {"pt", 0x0416}, {"sv", 0x041D}, {"da", 0x0406}, {"fi", 0x040B}, {"nb", 0x0414},
    {"pl", 0x0415}, {"cs", 0x0405}, {"ru", 0x0419}, {"ko", 0x0412}, {"zh", 0x0804}, {"tr", 0x041F},
};

}  // namespace

LANGID LanguageIdFromLocaleName(const char* locale) {
  if (!locale || !*locale) return 0;
  if (strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0 || strncmp(locale, "C.", 2) == 0) return 0x0409;
  size_t n = 0;
  while (locale[n] >= 'a' && locale[n] <= 'z') ++n;
  // Accepts exactly two lowercase letters, then the end or a separator: "ja:en" yields Japanese,
  // "english" yields 0.
  if (n != 2 || (locale[n] && locale[n] != '_' && locale[n] != '.' && locale[n] != '@' && locale[n] != ':')) return 0;
  for (const LanguageEntry& e : kLanguages) {
    if (strncmp(e.code, locale, 2) == 0) return e.id;
  }
  return 0;
}

LANGID GetUILanguage() {
  // LANGUAGE may list several languages separated by ':'; the first counts.
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    if (!v || !*v) continue;
    LANGID id = LanguageIdFromLocaleName(v);
    // An unknown language does not end the search, so LANGUAGE=xx with LANG=ja_JP still gives
    // 0x0411.
    if (id) return id;
  }
  return 0x0409;
}

HRESULT GetUILanguageNameFor(LANGID id, WCHAR* out) {
  if (!out) return E_INVALIDARG;
  // Drops the region bits: 0x0411 becomes 0x11.
  const LANGID primary = PrimaryLanguage(id);
  if (primary == kLangJapanese) {
    WcsCpyN(out, u"ja_JP", 16);
    return S_OK;
  }
  // The buffer is filled even when E_FAIL follows, leaving the caller a usable name.
  WcsCpyN(out, u"en_US", 16);
  return primary == kLangEnglish ? S_OK : E_FAIL;
}

HRESULT GetUILanguageName(WCHAR* out) { return GetUILanguageNameFor(GetUILanguage(), out); }

HRESULT GetUILocaleName(WCHAR* out) { return GetUILanguageName(out); }
