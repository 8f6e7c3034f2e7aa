// The UTF-16 C runtime: length, comparison, search, case, numbers and the
// UTF-8 <-> UTF-16 conversions. Narrow ("ANSI") text is UTF-8 throughout.
// Every function takes 0-terminated text unless a count is given; none of them
// accepts null text except where stated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win32/Types.h"

size_t WcsLen(const WCHAR* s);
// Length, but at most max units are read.
size_t WcsNLen(const WCHAR* s, size_t max);

// Code-unit comparisons: negative, 0 or positive.
int WcsCmp(const WCHAR* a, const WCHAR* b);
int WcsNCmp(const WCHAR* a, const WCHAR* b, size_t n);
// Without regard to case: both sides are lower-cased (ToWLower) before comparing.
int WcsICmp(const WCHAR* a, const WCHAR* b);
int WcsNICmp(const WCHAR* a, const WCHAR* b, size_t n);
// Narrow text without regard to ASCII case (the C runtime's _stricmp, _strnicmp).
int StrICmpA(const char* a, const char* b);
int StrNICmpA(const char* a, const char* b, size_t n);

// Searches; null when absent. WcsChr and WcsRChr find the terminator for ch 0.
const WCHAR* WcsChr(const WCHAR* s, WCHAR ch);
WCHAR* WcsChr(WCHAR* s, WCHAR ch);
const WCHAR* WcsRChr(const WCHAR* s, WCHAR ch);
WCHAR* WcsRChr(WCHAR* s, WCHAR ch);
// An empty needle matches at s.
const WCHAR* WcsStr(const WCHAR* s, const WCHAR* needle);
WCHAR* WcsStr(WCHAR* s, const WCHAR* needle);
// First character of s that occurs in set.
const WCHAR* WcsPBrk(const WCHAR* s, const WCHAR* set);
WCHAR* WcsPBrk(WCHAR* s, const WCHAR* set);
// Length of the leading run of s made of characters in set (WcsSpn) / not in set (WcsCSpn).
size_t WcsSpn(const WCHAR* s, const WCHAR* set);
size_t WcsCSpn(const WCHAR* s, const WCHAR* set);

// Copies at most destCount - 1 units of src and always terminates (when
// destCount > 0); returns dest.
WCHAR* WcsCpyN(WCHAR* dest, const WCHAR* src, size_t destCount);

// Unicode white space (tab, line feed, vertical tab, form feed, carriage return,
// space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsWSpace(WCHAR ch);
// Simple case mapping of one code unit (surrogates are returned unchanged).
WCHAR ToWLower(WCHAR ch);
WCHAR ToWUpper(WCHAR ch);

// Number parsing as the C runtime does it: leading white space, an optional sign,
// base 0 detects "0x" (16) and a leading 0 (8); base 16 accepts a "0x" prefix.
// *end (when end is not null) receives the first unparsed unit, or s when no
// digits were found. Values out of range saturate.
int32_t WcsToL(const WCHAR* s, WCHAR** end, int base);
// A leading '-' negates modulo 2^32, as strtoul does.
uint32_t WcsToUL(const WCHAR* s, WCHAR** end, int base);
int64_t WcsToI64(const WCHAR* s, WCHAR** end, int base);
// Decimal or hexadecimal floating point, "inf", "infinity", "nan", always in
// the C locale.
double WcsToD(const WCHAR* s, WCHAR** end);
// WcsToL with base 10 and no end.
int32_t WToI(const WCHAR* s);

// UTF-8 <-> UTF-16. Ill-formed input becomes U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Buffer forms: dest must hold at least text.size() units (UTF-8 -> UTF-16 never
// grows) or 3 * text.size() bytes (UTF-16 -> UTF-8). Return the units written;
// no terminator is written.
size_t Utf8ToUtf16(const char* text, size_t bytes, WCHAR* dest);
size_t Utf16ToUtf8(const WCHAR* text, size_t units, char* dest);
// Units (bytes) the conversions produce, without converting.
size_t Utf8ToUtf16Length(const char* text, size_t bytes);
size_t Utf16ToUtf8Length(const WCHAR* text, size_t units);

// Step decoders: read one scalar value at text[i] and advance i. A well-formed
// sequence never reaches past a 0 unit, so n may be SIZE_MAX for 0-terminated text.
// Ill-formed input gives U+FFFD and advances by one unit.
char32_t DecodeUtf8At(const char* text, size_t n, size_t& i);
char32_t DecodeUtf16At(const WCHAR* text, size_t n, size_t& i);
// Writes the UTF-8 form of cp (1..4 bytes, U+FFFD for surrogates) and returns its length.
size_t EncodeUtf8(char32_t cp, char* out);
