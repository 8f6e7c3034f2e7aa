// The installed faces as GDI enumerates them: one entry per face and
// character set. Face names are the Windows family names of the files (name
// ID 1), and each Windows name of the stand-in's alias table whose Linux
// face is installed is a face with that face's sets. A face's sets come from
// the OS/2 code-page bits of its files (no bits: ANSI). TrueType and CFF
// outlines are TRUETYPE_FONTTYPE. Faces added with AddFontResourceExW join
// the list (FR_PRIVATE: for this process only, the only kind there is).
#pragma once

#include "platform/fonts/FontsNarrow.h"

constexpr DWORD RASTER_FONTTYPE = 0x0001;
constexpr DWORD DEVICE_FONTTYPE = 0x0002;
constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;

constexpr DWORD NTM_ITALIC = 0x00000001;
constexpr DWORD NTM_BOLD = 0x00000020;
constexpr DWORD NTM_REGULAR = 0x00000040;
constexpr DWORD NTM_PS_OPENTYPE = 0x00020000;
constexpr DWORD NTM_TT_OPENTYPE = 0x00040000;

constexpr DWORD FR_PRIVATE = 0x10;

struct NEWTEXTMETRICA {
  TEXTMETRICA tm;
  DWORD ntmFlags;
  UINT ntmSizeEM;
  UINT ntmCellHeight;
  UINT ntmAvgWidth;
};

struct FONTSIGNATURE {
  DWORD fsUsb[4];
  DWORD fsCsb[2];
};

struct NEWTEXTMETRICEXA {
  NEWTEXTMETRICA ntmTm;
  FONTSIGNATURE ntmFontSig;
};

struct ENUMLOGFONTEXA {
  LOGFONTA elfLogFont;
  char elfFullName[64];
  char elfStyle[32];
  char elfScript[32];
};

// `font` points at an ENUMLOGFONTEXA, `metrics` at a NEWTEXTMETRICEXA.
// Returning 0 stops the enumeration.
using FONTENUMPROCA = int (*)(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD fontType, LPARAM data);

// Faces named by `filter->lfFaceName` (all when empty) in the set
// `filter->lfCharSet` (all with DEFAULT_CHARSET), sorted by name and then in
// code-page bit order. Returns the callback's last answer (1 when nothing was
// reported).
int EnumFontFamiliesExA(HDC dc, const LOGFONTA* filter, FONTENUMPROCA proc, LPARAM data, DWORD flags);

// Adds the faces of a font file; returns how many faces it holds (0 when it
// is not a font).
int AddFontResourceExW(LPCWSTR path, DWORD flags, void* reserved);

// Adds the first face of a font file held in memory (copied), listed and
// found by its family name until removed; fonts made from it stay usable
// until deleted. Null when FreeType opens no face from the bytes.
HANDLE AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* count);
BOOL RemoveFontMemResourceEx(HANDLE font);
