// Printing: the default printer's page setup (return-default mode only),
// the print dialog through the dialog service, printer device contexts that
// paint through a QPainter on a QPrinter (a "print to file" choice writes a
// PDF), the document and page calls on them, and the system's message texts
// for error codes.
// Lifecycle: PageSetupDlgW fills the settings blocks (the caller frees them
// with GlobalFree) -> PrintDlgExW makes the DC -> StartDocW, StartPage,
// drawing, EndPage ..., EndDoc -> DeleteDC. One thread per DC.
#pragma once

#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/ui/User.h"
#include "platform/win32/GlobalMemory.h"

// The printer settings block (the fields the system reads and writes).
struct DEVMODEW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  int16_t dmOrientation;
  int16_t dmPaperSize;
  int16_t dmPaperLength;  // tenths of a millimetre
  int16_t dmPaperWidth;
  int16_t dmScale;
  int16_t dmCopies;
  int16_t dmDefaultSource;
  int16_t dmPrintQuality;  // dpi x
  int16_t dmColor;
  int16_t dmDuplex;
  int16_t dmYResolution;  // dpi y
};
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr int16_t DMORIENT_PORTRAIT = 1;
constexpr int16_t DMORIENT_LANDSCAPE = 2;
constexpr int16_t DMPAPER_LETTER = 1;
constexpr int16_t DMPAPER_A4 = 9;

// Offsets (in characters) of the driver, device and port names after the record.
struct DEVNAMES {
  WORD wDriverOffset;
  WORD wDeviceOffset;
  WORD wOutputOffset;
  WORD wDefault;
};

struct PAGESETUPDLGW {
  DWORD lStructSize;
  HWND hwndOwner;
  HGLOBAL hDevMode;
  HGLOBAL hDevNames;
  DWORD Flags;
  POINT ptPaperSize;  // portrait width and height
  RECT rtMinMargin;
  RECT rtMargin;
  HINSTANCE hInstance;
  LPARAM lCustData;
  void* lpfnPageSetupHook;
  void* lpfnPagePaintHook;
  LPCWSTR lpPageSetupTemplateName;
  HGLOBAL hPageSetupTemplate;
};
constexpr DWORD PSD_MINMARGINS = 0x00000001;
constexpr DWORD PSD_MARGINS = 0x00000002;
constexpr DWORD PSD_INTHOUSANDTHSOFINCHES = 0x00000004;
constexpr DWORD PSD_INHUNDREDTHSOFMILLIMETERS = 0x00000008;
constexpr DWORD PSD_RETURNDEFAULT = 0x00000400;

// Only the return-default mode: the default printer's settings without a
// dialog. FALSE (with the last error set) for any other mode.
BOOL PageSetupDlgW(PAGESETUPDLGW* setup);

struct PRINTPAGERANGE {
  DWORD nFromPage;
  DWORD nToPage;
};

struct PRINTDLGEXW {
  DWORD lStructSize;
  HWND hwndOwner;
  HGLOBAL hDevMode;
  HGLOBAL hDevNames;
  HDC hDC;
  DWORD Flags;
  DWORD Flags2;
  DWORD ExclusionFlags;
  DWORD nPageRanges;
  DWORD nMaxPageRanges;
  PRINTPAGERANGE* lpPageRanges;
  DWORD nMinPage;
  DWORD nMaxPage;
  DWORD nCopies;
  HINSTANCE hInstance;
  LPCWSTR lpPrintTemplateName;
  void* lpCallback;
  DWORD nPropertyPages;
  void* lphPropertyPages;
  DWORD nStartPage;
  DWORD dwResultAction;
};
constexpr DWORD PD_SELECTION = 0x00000001;
constexpr DWORD PD_NOPAGENUMS = 0x00000008;
constexpr DWORD PD_PRINTTOFILE = 0x00000020;
constexpr DWORD PD_RETURNDC = 0x00000100;
constexpr DWORD START_PAGE_GENERAL = 0xFFFFFFFFu;
constexpr DWORD PD_RESULT_CANCEL = 0;
constexpr DWORD PD_RESULT_PRINT = 1;
constexpr DWORD PD_RESULT_APPLY = 2;

// S_OK when the dialog ran (dwResultAction tells the choice); with
// PD_RETURNDC and Print, hDC is the printer DC of the chosen settings.
HRESULT PrintDlgExW(PRINTDLGEXW* print);

struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
};
// A job id (> 0) or <= 0 with the last error set.
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD ERROR_OPEN_FAILED = 110;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;
// The system's text for an error code into `buffer` (size characters);
// the length written, 0 (last error ERROR_MR_MID_NOT_FOUND) for an unknown code.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments);

namespace plvui {

// The default printer the page setup reports: paper DMPAPER_LETTER or
// DMPAPER_A4 (0: by the locale, Letter where US measures are used), the
// orientation and the resolution.
struct PrinterDefaults {
  int16_t paper = 0;
  bool landscape = false;
  int dpi = 300;
};
void SetDefaultPrinter(const PrinterDefaults& defaults);
PrinterDefaults DefaultPrinter();
// The paper's portrait size in thousandths of an inch.
POINT PaperSizeThousandths(int16_t paper);

}  // namespace plvui
