/*
 * Finds an extension in a ';'-terminated list by bringing it to the list's own form, so "M2T"
 * becomes ".m2t;", and comparing that at each position.
 */
#include "studio/properties/FileTypeLists.h"

#include <string>

#include "platform/win32/WideChar.h"

bool FileTypeListContains(const WCHAR* list, const WCHAR* extension) {
  if (!list || !extension || !*extension) return false;
  std::u16string wanted;
  if (*extension != u'.') wanted.push_back(u'.');
  for (const WCHAR* p = extension; *p; ++p) wanted.push_back(ToWLower(*p));
  // The closing ';' keeps ".mp" from matching inside ".mpg;".
  if (wanted.back() != u';') wanted.push_back(u';');
  // Every entry starts with its '.', so a match is a whole entry.
  size_t n = wanted.size();
  for (const WCHAR* p = list; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && ToWLower(p[i]) == wanted[i]) ++i;
    if (i == n) return true;
  }
  return false;
}
