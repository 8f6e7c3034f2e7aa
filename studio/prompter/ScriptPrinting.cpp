// CD3DTeleprompter::PrintScript and the printout's page and line walk.
#include "studio/prompter/ScriptPrinting.h"

#include <algorithm>
#include <string>

#include "platform/fonts/Fonts.h"
#include "platform/ui/Printing.h"
#include "platform/ui/UserDialogs.h"
#include "platform/win32/ResultCodes.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {
namespace {

// Shared by all printouts and not owned; each use checks for null.
ScriptPrintObserver* gObserver = nullptr;

// PSD_RETURNDEFAULT fills in the default printer's settings without showing a dialog. Paper and
// margins come in thousandths of an inch, hence the divisor 1000 in PrintScript.
constexpr DWORD kPageSetupFlags = PSD_RETURNDEFAULT | PSD_INTHOUSANDTHSOFINCHES | PSD_MARGINS | PSD_MINMARGINS;
constexpr LONG kMargin = 1000;  // one inch
constexpr int32_t kFirstPageTop = 59;  // the script's top margin, screen pixels

// U+2007 is left out because it is a space that forbids a break.
bool IsPrintSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == 0x1680 || (c >= 0x2000 && c <= 0x200B && c != 0x2007) || c == 0x205F ||
         c == 0x3000;
}

void ShowLastError(HWND owner) {
  char16_t text[512] = {};
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                     static_cast<DWORD>(std::size(text)), nullptr) == 0)
    text[0] = 0;
  MessageBoxW(owner, text, u"Plovora 3", MB_ICONINFORMATION);
}

// The product is formed in 64 bits so that it cannot overflow before the division: 7500
// thousandths at 600 dpi give 4500 pixels.
LONG Scale(LONG value, int32_t numerator, int32_t denominator) {
  return static_cast<LONG>(static_cast<int64_t>(value) * numerator / denominator);
}

}  // namespace

void SetScriptPrintObserver(ScriptPrintObserver* observer) { gObserver = observer; }

bool IsPrintBreakCandidate(char16_t c) {
  if (c <= 32 || c == u'|') return true;
  if (c < 128) return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') ||
                      (c >= u'{' && c <= u'~') || c == 127;
  return IsPrintSpace(c);
}

// The DC and fonts are borrowed and must outlive this object; the name is copied. The layout has
// to be filled in before the first StartPage.
ScriptPrintout::ScriptPrintout(HDC dc, HFONT text, HFONT small, std::u16string_view name)
    : dc_(dc), text_(text), small_(small), name_(name) {}

void ScriptPrintout::StartPage() {
  ::StartPage(dc_);
  open_ = true;
  ++pages_;
  if (gObserver) gObserver->OnPage(pages_);
  x_ = layout.left;
  y_ = layout.top;
  const int32_t lh = layout.lineHeight;
  SelectObject(dc_, small_);
  Centred(name_, y_ + lh / 4);
  Rule(layout.top + lh / 8);
  Rule(layout.top + lh - lh / 8);
  y_ += lh;
  // Converts from 96 dpi: at 600 dpi the extra gap of the first page is 59 * 600 / 96 = 368
  // pixels.
  if (pages_ == 1) y_ += kFirstPageTop * layout.dpiY / 96;
  // The text font must be selected again, since CharExtent and Run measure with whatever font the
  // DC holds.
  SelectObject(dc_, text_);
}

void ScriptPrintout::EndPage() {
  if (!open_) return;
  const int32_t lh = layout.lineHeight;
  SelectObject(dc_, small_);
  std::u16string footer = u"Page ";
  for (char ch : std::to_string(pages_)) footer.push_back(static_cast<char16_t>(ch));
  Centred(footer, layout.bottomLimit + lh / 4);
  Rule(layout.bottomLimit + lh / 8);
  Rule(layout.bottomLimit + lh - lh / 8);
  SelectObject(dc_, text_);
  ::EndPage(dc_);
  open_ = false;
}

// Counts the header and one line of text. With less room each PrintText call would find its page
// full and start another.
bool ScriptPrintout::HasTextRoom() const { return layout.top + 2 * layout.lineHeight <= layout.bottomLimit; }

// The pen position x_, y_ carries over between calls, so text without a line end is continued by
// the next call. Wrapping adds up single character widths and draws whole runs.
void ScriptPrintout::PrintText(const char16_t* s, int32_t n) {
  const int32_t lh = layout.lineHeight;
  if (!open_ || layout.bottomLimit < y_ + lh) {
    EndPage();
    StartPage();
  }
  if (n <= 0) return;
  // The text from runStart on is not drawn yet and will begin at runX; lastBreak is the latest
  // break candidate in it, or -1.
  int32_t runStart = 0, runX = x_, lastBreak = -1;
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c == u'\r' || c == u'\n') {
      Run(runX, s + runStart, i - runStart);
      x_ = runX = layout.left;
      y_ += lh;
      runStart = i + 1;
      lastBreak = -1;
    } else {
      if (IsPrintBreakCandidate(c)) lastBreak = i;
      const SIZE size = CharExtent(c);
      x_ += size.cx;
      if (x_ > layout.right) {
        // Up to the last break (trailing spaces are not drawn), else up to
        // this character; a printed line takes at least one character.
        int32_t cut = lastBreak >= runStart && lastBreak < i ? lastBreak + 1 : i;
        if (cut <= runStart) cut = runStart + 1;
        // In "one two", if the "w" at 5 overflows, the space at 3 makes cut 4 and drawn 3: "one"
        // is printed and the next line begins with the "t".
        int32_t drawn = cut;
        while (drawn > runStart && IsPrintSpace(s[drawn - 1])) --drawn;
        Run(runX, s + runStart, drawn - runStart);
        while (cut < n && IsPrintSpace(s[cut])) ++cut;
        x_ = runX = layout.left;
        y_ += size.cy;
        runStart = cut;
        lastBreak = -1;
        // The loop's increment resumes at cut, so characters carried over to the new line are
        // measured again from the left margin.
        i = cut - 1;
      }
    }
    if (y_ > layout.bottomLimit) {
      EndPage();
      // A new page starts here just when characters remain, so text that ends at the page's foot
      // leaves no empty page; a later call opens one if needed.
      if (i + 1 < n) StartPage();
      runX = x_;
    }
  }
  if (runStart < n) {
    const int32_t width = Run(runX, s + runStart, n - runStart);
    // The run's measured width replaces the sum of single widths as the pen position.
    x_ = runX + width;
  }
}

SIZE ScriptPrintout::CharExtent(char16_t c) {
  // The text font's extents, measured once a code.
  if (widths_.empty()) widths_.assign(65536, -1);
  // Indexed by UTF-16 unit, with -1 for one not measured yet. The cache holds for a single font,
  // so text_ must be selected on each call.
  int32_t& w = widths_[c];
  if (w < 0) {
    SIZE size{};
    GetTextExtentPoint32W(dc_, &c, 1, &size);
    w = size.cx;
    charHeight_ = size.cy;
  }
  return SIZE{w, charHeight_};
}

// Draws at the current y_ and returns the width without moving the pen; an empty run is neither
// drawn nor reported.
int32_t ScriptPrintout::Run(int32_t x, const char16_t* s, int32_t n) {
  if (n <= 0) return 0;
  SIZE size{};
  GetTextExtentPoint32W(dc_, s, n, &size);
  TextOutW(dc_, x, y_, s, n);
  if (gObserver) gObserver->OnRun(pages_, x, y_, size.cx, std::u16string_view(s, static_cast<size_t>(n)));
  return size.cx;
}

void ScriptPrintout::Centred(std::u16string_view text, int32_t y) {
  SIZE size{};
  GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
  TextOutW(dc_, layout.left + (layout.right - layout.left - size.cx) / 2, y, text.data(),
           static_cast<int>(text.size()));
}

void ScriptPrintout::Rule(int32_t y) {
  MoveToEx(dc_, layout.left, y, nullptr);
  LineTo(dc_, layout.right, y);
}

// Page setup supplies paper and margins, the print dialog the DC and orientation. The script's own
// line index then feeds ScriptPrintout, which wraps each line further where the paper is narrower.
void CD3DTeleprompter::PrintScript(bool selectionHint, const char16_t* documentName, const char16_t*) {
  const HWND owner = InputWindow();
  PAGESETUPDLGW setup{};
  setup.lStructSize = sizeof(setup);
  setup.hwndOwner = owner;
  setup.Flags = kPageSetupFlags;
  setup.rtMargin = RECT{kMargin, kMargin, kMargin, kMargin};
  setup.rtMinMargin = RECT{kMargin, kMargin, kMargin, kMargin};
  if (!PageSetupDlgW(&setup)) {
    ShowLastError(owner);
    return;
  }
  PRINTDLGEXW print{};
  print.lStructSize = sizeof(print);
  print.hwndOwner = owner;
  print.hDevMode = setup.hDevMode;
  print.hDevNames = setup.hDevNames;
  print.Flags = PD_RETURNDC | PD_NOPAGENUMS | (selectionHint ? PD_SELECTION : 0);
  print.nStartPage = START_PAGE_GENERAL;
  print.nCopies = 1;
  const HRESULT hr = PrintDlgExW(&print);
  // Every exit after the print dialog goes through this. It frees the handles from the dialog's
  // structure, not those in setup, because the dialog may have replaced them.
  auto release = [&] {
    if (print.hDevMode) GlobalFree(print.hDevMode);
    if (print.hDevNames && print.hDevNames != print.hDevMode) GlobalFree(print.hDevNames);
    if (print.hDC) DeleteDC(print.hDC);
  };
  if (FAILED(hr)) {
    ShowLastError(owner);
    release();
    return;
  }
  // Closing the dialog by cancelling, or after merely applying settings, ends here without a
  // printout.
  if (print.dwResultAction != PD_RESULT_PRINT || !print.hDC) {
    release();
    return;
  }
  // The device mode is a global memory handle and must be locked to be read; the orientation is
  // copied out before the unlock.
  const auto* devMode = static_cast<const DEVMODEW*>(GlobalLock(print.hDevMode));
  if (!devMode) {
    ShowLastError(owner);
    release();
    return;
  }
  const bool landscape = devMode->dmOrientation == DMORIENT_LANDSCAPE;
  GlobalUnlock(print.hDevMode);

  HDC dc = print.hDC;
  const int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  LOGFONTW logFont{};
  if (font_) {
    font_->GetLogFont(&logFont);
  } else {
    // Points become pixels at 96 dpi, and the negative sign asks for character height: 36 gives
    // -48. The scaling below turns that into -300 at 600 dpi, and the small font gets -150.
    logFont.lfHeight = -(height_ * 96 / 72);
    logFont.lfWeight = (flags_ & 1) ? FW_BOLD : FW_NORMAL;
    logFont.lfItalic = (flags_ & 2) ? 1 : 0;
    // One place is left for the terminating zero, which the cleared structure already holds.
    std::copy_n(face_.begin(), std::min<size_t>(face_.size(), LF_FACESIZE - 1), logFont.lfFaceName);
  }
  logFont.lfHeight = Scale(logFont.lfHeight, dpiY, 96);
  HFONT textFont = CreateFontIndirectW(&logFont);
  logFont.lfHeight /= 2;
  HFONT smallFont = CreateFontIndirectW(&logFont);
  HGDIOBJ oldFont = SelectObject(dc, textFont);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);

  POINT paper = setup.ptPaperSize;
  if (landscape) std::swap(paper.x, paper.y);
  const std::u16string name = documentName ? documentName : u"";
  DOCINFOW info{};
  info.cbSize = sizeof(info);
  info.lpszDocName = name.c_str();
  // StartDocW returns a positive job number on success; otherwise only the clean-up below runs.
  if (StartDocW(dc, &info) > 0) {
    ScriptPrintout out(dc, textFont, smallFont, name);
    ScriptPrintLayout& l = out.layout;
    l.dpiX = dpiX;
    l.dpiY = dpiY;
    l.left = Scale(setup.rtMargin.left, dpiX, 1000);
    l.top = Scale(setup.rtMargin.top, dpiY, 1000);
    l.right = Scale(paper.x - setup.rtMargin.right, dpiX, 1000);
    // The lowest top a text line may have, and the place of the footer: a margin edge at 6000 with
    // height 70 and leading 5 gives 5935.
    l.bottomLimit = Scale(paper.y - setup.rtMargin.bottom, dpiY, 1000) + tm.tmExternalLeading - tm.tmHeight;
    l.lineHeight = std::max<int32_t>(1, tm.tmHeight + tm.tmExternalLeading);
    if (gObserver) gObserver->OnLayout(l);
    out.StartPage();
    // Without room for a line below the header the page keeps its header
    // and footer only.
    if (out.HasTextRoom()) {
      const std::vector<int32_t>& lines = LineIndex();
      const char16_t* text = Text().data();
      const int32_t length = TextLength();
      std::vector<std::pair<int32_t, int32_t>> spans;
      for (size_t i = 0; i + 1 < lines.size(); ++i) spans.emplace_back(lines[i], lines[i + 1]);
      const int32_t last = lines.empty() ? 0 : lines.back();
      // Text past the last index entry is printed too, for example when the index is just {0}
      // because there is no font.
      if (last < length) spans.emplace_back(last, length);
      for (auto [from, to] : spans) {
        from = std::clamp(from, 0, length);
        to = std::clamp(to, from, length);
        out.PrintText(text + from, to - from);
        // Ends the printed line where the script's line ended, even at a mere wrap; an empty span
        // becomes a blank line. Testing to == from first keeps text[to - 1] from reading before
        // the text.
        if (to == from || text[to - 1] != u'\n') out.PrintText(u"\n", 1);
      }
    }
    out.EndPage();
    EndDoc(dc);
  }
  // GDI does not delete a font that is selected into a DC, so the old one goes back first.
  SelectObject(dc, oldFont);
  DeleteObject(textFont);
  DeleteObject(smallFont);
  release();
}

}  // namespace Quelbrook
