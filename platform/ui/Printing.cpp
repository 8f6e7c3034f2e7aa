// Printing over Qt: default settings, the print dialog, printer DCs on a
// QPrinter and the message texts.
#include "platform/ui/Printing.h"

#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/gdi/GdiQt.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiCore.h"

namespace plvui {
namespace {

// Guards gDefaults, which SetDefaultPrinter writes and DefaultPrinter copies out, so callers work
// on a snapshot and never hold a reference into it.
std::mutex gDefaultsMutex;
PrinterDefaults gDefaults;

// One printer DC's job.
struct PrinterJob {
  // Declared before the painter on purpose: members are destroyed in reverse order, so the painter
  // goes while the device it paints on still exists.
  std::unique_ptr<QPrinter> printer;
  QPainter painter;
  // Pages begun in the current document. StartPage uses it to tell the first page from later ones.
  int pages = 0;
  // True from a successful StartDocW until EndDoc. The page calls fail while it is false.
  bool started = false;
};

// Guards the map only, not the jobs in it; a job's own fields rely on the rule of one thread per
// DC.
std::mutex gJobsMutex;
std::map<HDC, std::shared_ptr<PrinterJob>> gJobs;

// Null for a DC that MakePrinterDC did not make. The shared pointer keeps the job alive for the
// caller even if the DC's cleanup erases the map entry meanwhile.
std::shared_ptr<PrinterJob> JobOf(HDC dc) {
  std::lock_guard<std::mutex> lock(gJobsMutex);
  auto it = gJobs.find(dc);
  return it == gJobs.end() ? nullptr : it->second;
}

// Anything but Letter or A4, 0 included, falls back to the locale, so callers have just two sizes
// to handle.
int16_t ResolvePaper(int16_t paper) {
  if (paper == DMPAPER_LETTER || paper == DMPAPER_A4) return paper;
  return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? DMPAPER_LETTER : DMPAPER_A4;
}

const char16_t kDriver[] = u"winspool";
const char16_t kDevice[] = u"Plovora PDF";
const char16_t kPort[] = u"FILE:";

// The returned block belongs to the caller. It is zero-filled, so fields not set here read as 0,
// and a failed lock returns the block unfilled.
HGLOBAL MakeDevMode(const PrinterDefaults& d) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DEVMODEW));
  auto* dm = static_cast<DEVMODEW*>(GlobalLock(block));
  if (!dm) return block;
  // std::end includes the terminating null; the 12 characters fit the 32 of dmDeviceName.
  std::copy(std::begin(kDevice), std::end(kDevice), dm->dmDeviceName);
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION;
  dm->dmOrientation = d.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  dm->dmPaperSize = ResolvePaper(d.paper);
  dm->dmCopies = 1;
  dm->dmPrintQuality = static_cast<int16_t>(d.dpi);
  dm->dmYResolution = static_cast<int16_t>(d.dpi);
  GlobalUnlock(block);
  return block;
}

// Lays the three names out behind the record. Offsets count characters from the start of the
// block: the record takes 8 bytes, so the driver is at 4, the device at 4 + 9 = 13 and the port at
// 13 + 12 = 25, ending at 31 characters or 62 bytes. The sizes include each terminating null.
HGLOBAL MakeDevNames() {
  const size_t chars = std::size(kDriver) + std::size(kDevice) + std::size(kPort);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DEVNAMES) + chars * sizeof(char16_t));
  auto* names = static_cast<DEVNAMES*>(GlobalLock(block));
  if (!names) return block;
  auto* text = reinterpret_cast<char16_t*>(names);
  WORD at = sizeof(DEVNAMES) / sizeof(char16_t);
  names->wDriverOffset = at;
  std::copy(std::begin(kDriver), std::end(kDriver), text + at);
  at = static_cast<WORD>(at + std::size(kDriver));
  names->wDeviceOffset = at;
  std::copy(std::begin(kDevice), std::end(kDevice), text + at);
  at = static_cast<WORD>(at + std::size(kDevice));
  names->wOutputOffset = at;
  std::copy(std::begin(kPort), std::end(kPort), text + at);
  names->wDefault = 1;
  GlobalUnlock(block);
  return block;
}

// A printer DC for the settings, writing `file` as PDF (or to the named printer).
HDC MakePrinterDC(const DEVMODEW& dm, const PrintChoice& choice) {
  auto job = std::make_shared<PrinterJob>();
  job->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  QPrinter& p = *job->printer;
  // A file name wins over a printer name.
  if (!choice.file.empty()) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(ToQString(choice.file));
  } else {
    p.setPrinterName(ToQString(choice.printer));
  }
  // Zero or negative values count as unset: x falls back to 300 and y to x. The result is held
  // within 72 to 2400, so 5000 becomes 2400.
  const int dpiX = std::clamp<int>(dm.dmPrintQuality > 0 ? dm.dmPrintQuality : 300, 72, 2400);
  const int dpiY = std::clamp<int>(dm.dmYResolution > 0 ? dm.dmYResolution : dpiX, 72, 2400);
  p.setResolution(dpiY);
  const bool letter = ResolvePaper(dm.dmPaperSize) == DMPAPER_LETTER;
  const bool landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  p.setPageLayout(QPageLayout(QPageSize(letter ? QPageSize::Letter : QPageSize::A4),
                              landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  // With full page and zero margins the painter's origin is the corner of the paper, which matches
  // bounds starting at 0, 0.
  p.setFullPage(true);
  POINT paper = PaperSizeThousandths(letter ? DMPAPER_LETTER : DMPAPER_A4);
  if (landscape) std::swap(paper.x, paper.y);
  // Thousandths of an inch times dpi, truncated to whole dots: portrait Letter at 300 dpi gives
  // 2550 x 3300, landscape 3300 x 2550.
  const QRect bounds(0, 0, static_cast<int>(static_cast<int64_t>(paper.x) * dpiX / 1000),
                     static_cast<int>(static_cast<int64_t>(paper.y) * dpiY / 1000));
  PrinterJob* raw = job.get();
  // The cleanup finds its entry by job pointer because the DC handle does not exist yet when the
  // callback is built. Erasing the entry normally drops the last reference and destroys the
  // painter and the printer, so the painter is ended first.
  HDC dc = plvgdi::CreatePainterDC(&job->painter, bounds, dpiX, dpiY, [raw] {
    // A document still open is closed as it stands; the job goes with its DC.
    if (raw->painter.isActive()) raw->painter.end();
    std::lock_guard<std::mutex> lock(gJobsMutex);
    for (auto it = gJobs.begin(); it != gJobs.end(); ++it)
      if (it->second.get() == raw) {
        gJobs.erase(it);
        break;
      }
  });
  std::lock_guard<std::mutex> lock(gJobsMutex);
  gJobs[dc] = job;
  return dc;
}

}  // namespace

void SetDefaultPrinter(const PrinterDefaults& defaults) {
  std::lock_guard<std::mutex> lock(gDefaultsMutex);
  gDefaults = defaults;
}

PrinterDefaults DefaultPrinter() {
  std::lock_guard<std::mutex> lock(gDefaultsMutex);
  return gDefaults;
}

// A4 in inches is 210 / 25.4 = 8.268 by 297 / 25.4 = 11.693.
POINT PaperSizeThousandths(int16_t paper) {
  // A4 is 210 x 297 mm.
  return ResolvePaper(paper) == DMPAPER_LETTER ? POINT{8500, 11000} : POINT{8268, 11693};
}

}  // namespace plvui

using namespace plvui;

BOOL PageSetupDlgW(PAGESETUPDLGW* setup) {
  // Accepts a structure up to two pointers shorter than the full one.
  if (!setup || setup->lStructSize < sizeof(PAGESETUPDLGW) - 2 * sizeof(void*)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Handles passed in are refused instead of overwritten, so a caller's block is not lost.
  if (!(setup->Flags & PSD_RETURNDEFAULT) || setup->hDevMode || setup->hDevNames) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // One snapshot serves both the settings block and the paper size, so they agree even if the
  // defaults change during the call.
  const PrinterDefaults d = DefaultPrinter();
  setup->hDevMode = MakeDevMode(d);
  setup->hDevNames = MakeDevNames();
  POINT paper = PaperSizeThousandths(d.paper);
  // Hundredths of a millimetre: Letter is 215.9 x 279.4 mm, hence 21590 x 27940. Without this flag
  // the size stays in thousandths of an inch.
  if (setup->Flags & PSD_INHUNDREDTHSOFMILLIMETERS)
    paper = ResolvePaper(d.paper) == DMPAPER_LETTER ? POINT{21590, 27940} : POINT{21000, 29700};
  setup->ptPaperSize = paper;
  // Margins given by the caller (PSD_MARGINS, PSD_MINMARGINS) are kept.
  if (!(setup->Flags & PSD_MARGINS)) setup->rtMargin = RECT{1000, 1000, 1000, 1000};
  if (!(setup->Flags & PSD_MINMARGINS)) setup->rtMinMargin = RECT{0, 0, 0, 0};
  return TRUE;
}

HRESULT PrintDlgExW(PRINTDLGEXW* print) {
  if (!print || print->lStructSize < sizeof(PRINTDLGEXW) - 6 * sizeof(void*)) return E_INVALIDARG;
  // Set before the dialog runs, so a dismissed dialog returns S_OK with the cancel result and no
  // DC.
  print->dwResultAction = PD_RESULT_CANCEL;
  print->hDC = nullptr;
  PrintRequest request;
  request.owner = print->hwndOwner;
  request.selection = (print->Flags & PD_SELECTION) != 0;
  PrintChoice choice;
  if (!GetDialogService()->ChoosePrinter(request, &choice)) return S_OK;
  if (choice.selection) print->Flags |= PD_SELECTION;
  else print->Flags &= ~PD_SELECTION;
  if (!choice.file.empty()) print->Flags |= PD_PRINTTOFILE;
  print->dwResultAction = PD_RESULT_PRINT;
  // Blocks supplied by the caller are kept, so settings from PageSetupDlgW carry through to the
  // DC. Missing ones are made from the defaults and left to the caller to free.
  if (!print->hDevMode) print->hDevMode = MakeDevMode(DefaultPrinter());
  if (!print->hDevNames) print->hDevNames = MakeDevNames();
  if (print->Flags & PD_RETURNDC) {
    const auto* dm = static_cast<const DEVMODEW*>(GlobalLock(print->hDevMode));
    if (!dm) return E_HANDLE;
    // Copied so that the block can be unlocked before the DC is made.
    DEVMODEW copy = *dm;
    GlobalUnlock(print->hDevMode);
    print->hDC = MakePrinterDC(copy, choice);
  }
  return S_OK;
}

// Opens one document at a time on a DC; a second call before EndDoc fails, while one after it may
// start another.
int StartDocW(HDC dc, const DOCINFOW* info) {
  std::shared_ptr<PrinterJob> job = JobOf(dc);
  if (!job || job->started) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (info && info->lpszDocName) job->printer->setDocName(ToQString(info->lpszDocName));
  // An output path given here replaces the destination chosen in the dialog. The name and
  // destination must be set before the painter begins, since the printer takes them when printing
  // starts.
  if (info && info->lpszOutput && *info->lpszOutput) {
    job->printer->setOutputFormat(QPrinter::PdfFormat);
    job->printer->setOutputFileName(ToQString(info->lpszOutput));
  }
  // On failure started stays false, so the page calls keep failing and StartDocW can be tried
  // again.
  if (!job->painter.begin(job->printer.get())) {
    SetLastError(ERROR_OPEN_FAILED);
    return 0;
  }
  job->started = true;
  job->pages = 0;
  // Shared by all DCs and atomic, so ids stay distinct across threads; the first is 1.
  static std::atomic<int> nextJob{0};
  return ++nextJob;
}

int StartPage(HDC dc) {
  std::shared_ptr<PrinterJob> job = JobOf(dc);
  if (!job || !job->started) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The painter's begin opened the first page.
  if (job->pages > 0 && !job->printer->newPage()) {
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  ++job->pages;
  return 1;
}

// Only checks the state. The page break waits for the next StartPage, so the last page is not
// followed by a blank one.
int EndPage(HDC dc) {
  std::shared_ptr<PrinterJob> job = JobOf(dc);
  if (!job || !job->started) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

int EndDoc(HDC dc) {
  std::shared_ptr<PrinterJob> job = JobOf(dc);
  if (!job || !job->started) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Cleared before the painter ends, so the document counts as closed even when ending fails. The
  // job stays in the map until its DC is deleted.
  job->started = false;
  if (!job->painter.end()) {
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  return 1;
}

// Looks the code up in a fixed English table; the source, language and insert arguments are
// ignored.
DWORD FormatMessageW(DWORD flags, const void*, DWORD id, DWORD, LPWSTR buffer, DWORD size, void*) {
  static const std::pair<DWORD, const char16_t*> kTexts[] = {
      {ERROR_SUCCESS, u"The operation completed successfully."},
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
      {ERROR_ACCESS_DENIED, u"Access is denied."},
      {ERROR_INVALID_HANDLE, u"The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
      {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
      {ERROR_NOT_SUPPORTED, u"The request is not supported."},
      {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
      {ERROR_OPEN_FAILED, u"The system cannot open the device or file specified."},
      {ERROR_CANCELLED, u"The operation was canceled by the user."},
      {ERROR_INVALID_PRINTER_NAME, u"The printer name is invalid."},
  };
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const auto& [code, text] : kTexts) {
    if (code != id) continue;
    std::u16string line = std::u16string(text) + u"\r\n";
    // The terminating null needs room but is not counted in the result: "Access is denied." is 17
    // characters, 19 with the line break, so it needs a size of at least 20 and returns 19.
    if (line.size() + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::copy(line.begin(), line.end(), buffer);
    buffer[line.size()] = 0;
    return static_cast<DWORD>(line.size());
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}
