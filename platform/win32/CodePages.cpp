/*
 * Converts between UTF-16 and the supported code pages through an ICU converter opened anew for
 * each call, so threads share no converter state. Both directions check their arguments, choose a
 * callback for text that has no mapping, convert into a scratch buffer and only then count or
 * copy. A count query therefore costs a full conversion, and a destination that is too small is
 * left unwritten.
 */
#include "platform/win32/CodePages.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/KeyboardLayout.h"
#include "platform/win32/ResultCodes.h"

namespace {

struct PageName {
  UINT page;
  const char* converter;
};

// ICU's tables of the Windows pages (932 is IBM-943 with Microsoft's mappings).
constexpr PageName kPages[] = {
    {874, "windows-874-2000"},  {932, "ibm-943_P15A-2003"}, {936, "windows-936-2000"},
    {949, "windows-949-2000"},  {950, "windows-950-2000"},  {1250, "windows-1250"},
    {1251, "windows-1251"},     {1252, "windows-1252"},     {1253, "windows-1253"},
    {1254, "windows-1254"},     {1255, "windows-1255"},     {1256, "windows-1256"},
    {1257, "windows-1257"},     {1258, "windows-1258"},     {CP_UTF8, "UTF-8"},
};

struct Closer {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, Closer>;

// Null both for a page outside the table and when ICU cannot open its converter; callers cannot
// tell the two apart.
Converter Open(UINT page) {
  if (page == CP_ACP) page = CP_UTF8;
  for (const PageName& p : kPages)
    if (p.page == page) {
      UErrorCode e = U_ZERO_ERROR;
      Converter c(ucnv_open(p.converter, &e));
      if (U_FAILURE(e)) return nullptr;
      return c;
    }
  return nullptr;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Substitutes like ICU's own callback and notes that it did.
void NoteSubstitution(const void* context, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length,
                      UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* error) {
  // ICU also calls this for reset, close and clone, whose reasons lie above UCNV_IRREGULAR and
  // must not count as a substitution. The context points to the caller's local bool, which has to
  // outlive the conversion.
  if (reason <= UCNV_IRREGULAR) *static_cast<bool*>(const_cast<void*>(context)) = true;
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, codePoint, reason, error);
}

// Bytes the page lacks read as U+FFFD (ICU's own substitutes include
// control characters).
void ReplaceBytes(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                  UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  // ICU enters with the error already set. It is cleared first, because the write below does
  // nothing on a failed status and the conversion would stop.
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

}  // namespace

UINT GetACP() { return CP_UTF8; }

int GetLocaleInfoA(LCID locale, LCTYPE type, char* data, int size) {
  if (type != LOCALE_IDEFAULTANSICODEPAGE || size < 0 || (size > 0 && !data)) return Fail(ERROR_INVALID_PARAMETER);
  char digits[16];
  // The added 1 counts the terminator: page 1252 prints as four digits and gives 5.
  const int n = std::snprintf(digits, sizeof digits, "%u", AnsiCodePageOfLocale(locale)) + 1;
  if (size == 0) return n;
  if (size < n) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(data, digits, static_cast<size_t>(n));
  return n;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, WCHAR* dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) return Fail(ERROR_INVALID_PARAMETER);
  Converter c = Open(codePage);
  if (!c) return Fail(ERROR_INVALID_PARAMETER);
  // With -1 the terminator is converted and counted too: "ab" gives 3.
  const size_t n = srcLen < 0 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  UErrorCode e = U_ZERO_ERROR;
  if (flags & MB_ERR_INVALID_CHARS) ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  else ucnv_setToUCallBack(c.get(), ReplaceBytes, nullptr, nullptr, nullptr, &e);
  // Two units for each byte and two spare, so 3 bytes get room for 8 units.
  std::vector<UChar> out(2 * n + 2);
  UChar* target = out.data();
  const char* source = src;
  // ICU functions return at once when handed a failed status, so one left from setting the
  // callback must not reach the conversion.
  e = U_ZERO_ERROR;
  // The flush argument is true, so a sequence cut off at the end of the input is handled as
  // malformed instead of being held for a later call.
  ucnv_toUnicode(c.get(), &target, out.data() + out.size(), &source, src + n, nullptr, true, &e);
  if (U_FAILURE(e)) return Fail(e == U_BUFFER_OVERFLOW_ERROR ? ERROR_INSUFFICIENT_BUFFER : ERROR_NO_UNICODE_TRANSLATION);
  const int count = static_cast<int>(target - out.data());
  if (dstLen == 0) return count;
  if (count > dstLen) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(dst, out.data(), static_cast<size_t>(count) * sizeof(WCHAR));
  return count;
}

int WideCharToMultiByte(UINT codePage, DWORD, const WCHAR* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault) {
  // Cleared before the checks, so it reads FALSE after a failure as well. For UTF-8 it stays
  // FALSE.
  if (usedDefault) *usedDefault = FALSE;
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) return Fail(ERROR_INVALID_PARAMETER);
  Converter c = Open(codePage);
  if (!c) return Fail(ERROR_INVALID_PARAMETER);
  size_t n = 0;
  // The increment also runs for the terminator, so "ab" gives n = 3.
  if (srcLen < 0)
    while (src[n++]) {
    }
  else n = static_cast<size_t>(srcLen);
  UErrorCode e = U_ZERO_ERROR;
  const bool utf8 = codePage == CP_ACP || codePage == CP_UTF8;
  // If ICU refuses the byte, the status is reset below and the page's own substitute stays in
  // force.
  if (defaultChar && !utf8) ucnv_setSubstChars(c.get(), defaultChar, 1, &e);
  // Allows ICU's one-way approximate mappings. Such characters do not reach the callback and so do
  // not set usedDefault.
  ucnv_setFallback(c.get(), true);
  bool substituted = false;
  e = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c.get(), NoteSubstitution, &substituted, nullptr, nullptr, &e);
  // A single UTF-16 unit needs at most 3 bytes in UTF-8 and a surrogate pair 4, so four for each
  // unit is ample.
  std::vector<char> out(n * 4 + 4);
  char* target = out.data();
  const UChar* source = reinterpret_cast<const UChar*>(src);
  e = U_ZERO_ERROR;
  ucnv_fromUnicode(c.get(), &target, out.data() + out.size(), &source, source + n, nullptr, true, &e);
  if (U_FAILURE(e)) return Fail(ERROR_INVALID_PARAMETER);
  if (usedDefault && !utf8) *usedDefault = substituted ? TRUE : FALSE;
  const int count = static_cast<int>(target - out.data());
  if (dstLen == 0) return count;
  if (count > dstLen) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(dst, out.data(), static_cast<size_t>(count));
  return count;
}

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte) {
  // Single-byte pages and UTF-8 leave here without opening a converter; the starter table below
  // exists just for multi-byte ones.
  if (codePage != 932 && codePage != 936 && codePage != 949 && codePage != 950) return FALSE;
  Converter c = Open(codePage);
  if (!c) return FALSE;
  UBool starters[256] = {};
  UErrorCode e = U_ZERO_ERROR;
  ucnv_getStarters(c.get(), starters, &e);
  return U_SUCCESS(e) && starters[byte] ? TRUE : FALSE;
}
