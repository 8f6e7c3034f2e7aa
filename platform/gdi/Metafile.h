// Enhanced-metafile handles made from file bytes, their headers, and playing
// them into a device context.
//
// A handle holds a copy of the bytes: an enhanced metafile as it stands, or a
// Windows metafile (placeable or not) that SetWinMetaFileBits accepted. Both
// are drawn whole: the EMF through libemf2svg, the WMF through libwmf, the
// SVG they give through librsvg, composited onto the DC's picture (pixels the
// metafile does not touch keep the DC's colours, edges blend). Enumeration
// hands out the EMF's own records; a WMF handle hands out a header, one
// EMR_EXTTEXTOUTA per text record of the metafile and EMR_EOF. Playing
// records one by one draws the whole picture when the EMR_EOF record is
// played; the records before it draw nothing.
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"

struct HENHMETAFILE__;
using HENHMETAFILE = HENHMETAFILE__*;

using RECTL = RECT;
using SIZEL = SIZE;
using POINTL = POINT;

constexpr DWORD EMR_HEADER = 1;
constexpr DWORD EMR_EOF = 14;
constexpr DWORD EMR_EXTTEXTOUTA = 83;
constexpr DWORD EMR_EXTTEXTOUTW = 84;
constexpr DWORD EMR_POLYTEXTOUTA = 96;
constexpr DWORD EMR_POLYTEXTOUTW = 97;
constexpr DWORD ENHMETA_SIGNATURE = 0x464D4520;  // " EMF"

constexpr LONG MM_ISOTROPIC = 7;
constexpr LONG MM_ANISOTROPIC = 8;

struct METAFILEPICT {
  LONG mm;
  LONG xExt;
  LONG yExt;
  HANDLE hMF;
};

struct ENHMETAHEADER {
  DWORD iType;
  DWORD nSize;
  RECTL rclBounds;  // device pixels, inclusive
  RECTL rclFrame;   // 0.01 mm, inclusive
  DWORD dSignature;
  DWORD nVersion;
  DWORD nBytes;
  DWORD nRecords;
  WORD nHandles;
  WORD sReserved;
  DWORD nDescription;
  DWORD offDescription;
  DWORD nPalEntries;
  SIZEL szlDevice;       // reference device, pixels
  SIZEL szlMillimeters;  // reference device, millimetres
  DWORD cbPixelFormat;
  DWORD offPixelFormat;
  DWORD bOpenGL;
  SIZEL szlMicrometers;
};
static_assert(sizeof(ENHMETAHEADER) == 108);

struct ENHMETARECORD {
  DWORD iType;
  DWORD nSize;  // bytes, this header included
  DWORD dParm[1];
};

struct HANDLETABLE {
  HGDIOBJ objectHandle[1];
};

using ENHMFENUMPROC = int (*)(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data);

// Null when the bytes are not an enhanced metafile whose records lie within
// them.
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bytes);
// Null when libwmf cannot read the bytes as a Windows metafile. The picture's
// size is the metafile's own at 96 dots per inch (its placeable bounding box,
// else its window extent); when it has none, the picture's extent read as
// pixels.
HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* bytes, HDC reference, const METAFILEPICT* picture);
// False when libwmf's fonts (the URW base 35 Type 1 faces in `folder`, its
// built-in font folder when empty) are not installed: libwmf then reads no
// Windows metafile at all, text or not.
bool WmfFontsInstalled(const char* folder = "");
// The header's size in bytes, copied up to `size` bytes into `header`; with
// a null header only the size. 0 for a bad handle.
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header);
// The metafile's bytes (as SetEnhMetaFileBits took them; for a WMF handle,
// its records as enumerated), copied up to `size`; with null bytes the size.
UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* bytes);
// Draws the picture stretched into `rect`.
BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect);
// Calls `proc` per record until it returns 0; FALSE when it did. `dc` and
// `rect` are where PlayEnhMetaFileRecord draws.
BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE metafile, ENHMFENUMPROC proc, void* data, const RECT* rect);
BOOL PlayEnhMetaFileRecord(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, UINT objects);
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);
