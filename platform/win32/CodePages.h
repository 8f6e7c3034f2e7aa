// Code pages of narrow text: the process's ANSI code page is UTF-8
// (CP_ACP), and the Windows ANSI pages 874, 932, 936, 949, 950 and
// 1250-1258 that text content names are converted through ICU. Any other
// page is refused (ERROR_INVALID_PARAMETER). Every function is thread-safe.
#pragma once

#include <cstdint>

#include "platform/win32/Types.h"

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;

// 65001: narrow text of the system is UTF-8.
UINT GetACP();
// LOCALE_IDEFAULTANSICODEPAGE only: the locale's ANSI code page in decimal
// digits with its terminator; the count of chars written (needed with size
// 0), 0 with ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER.
int GetLocaleInfoA(LCID locale, LCTYPE type, char* data, int size);
// srcLen -1 converts through the terminator. dstLen 0 asks for the count.
// With MB_ERR_INVALID_CHARS a byte sequence the page lacks fails with
// ERROR_NO_UNICODE_TRANSLATION; without it such bytes become U+FFFD.
// 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, WCHAR* dst, int dstLen);
// Characters the page lacks become defaultChar's first byte (or the page's
// substitute) and set *usedDefault. 0 on failure.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault);
// Whether the byte starts a two-byte character of the page (the double-byte
// pages only).
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte);
