// Script printing: CD3DTeleprompter::PrintScript takes the default
// printer's page setup, asks the print dialog and prints the wrapped script
// re-wrapped to the paper, in the script font scaled to the printer, with
// the document name as header and "Page N" as footer, each between two
// rules. The observer sees the printout as it is drawn (tools and tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace Quelbrook {

struct ScriptPrintLayout {
  int32_t dpiX = 0, dpiY = 0;
  int32_t left = 0, top = 0, right = 0, bottomLimit = 0;
  int32_t lineHeight = 0;
};

class ScriptPrintObserver {
 public:
  virtual ~ScriptPrintObserver() = default;
  virtual void OnLayout(const ScriptPrintLayout& layout) = 0;
  virtual void OnPage(int32_t page) = 0;
  // A run of the script drawn at (x, y) in printer pixels, `width` wide.
  virtual void OnRun(int32_t page, int32_t x, int32_t y, int32_t width, std::u16string_view text) = 0;
};

// The observer of the next printouts (null: none); the caller keeps it alive.
void SetScriptPrintObserver(ScriptPrintObserver* observer);

// One printout's page and text walk over a printer DC whose document is
// started: pages begin with the header, end with the footer; text re-wraps
// at the layout's right edge and breaks pages at its bottom limit.
class ScriptPrintout {
 public:
  ScriptPrintout(HDC dc, HFONT text, HFONT small, std::u16string_view name);
  ScriptPrintLayout layout;
  void StartPage();
  // Ends the open page (nothing when none is open).
  void EndPage();
  // Whether a page holds a line of text below its header.
  bool HasTextRoom() const;
  // Characters of the script; CR and LF end a printed line.
  void PrintText(const char16_t* text, int32_t count);
  bool IsOpen() const { return open_; }
  int32_t Pages() const { return pages_; }

 private:
  int32_t Run(int32_t x, const char16_t* text, int32_t count);
  SIZE CharExtent(char16_t code);
  void Centred(std::u16string_view text, int32_t y);
  void Rule(int32_t y);

  HDC dc_;
  HFONT text_, small_;
  std::u16string name_;
  int32_t x_ = 0, y_ = 0;
  int32_t pages_ = 0;
  bool open_ = false;
  std::vector<int32_t> widths_;
  int32_t charHeight_ = 0;
};

// A break candidate of the re-wrap: ASCII spaces and punctuation, '|',
// codes up to 32 and the Unicode spaces that allow a break.
bool IsPrintBreakCandidate(char16_t code);

}  // namespace Quelbrook
