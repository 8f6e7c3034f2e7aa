// East Asian text entry: the composition is shown selected in the script and
// replaced by each new one without undo; only the final result is one
// undoable insert.
#include <algorithm>

#include "platform/ui/InputMethod.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {
namespace {

// The buffer the composition strings are read into.
constexpr DWORD kImeBufferBytes = 512;

// ImmGetCompositionStringW returns a byte count, or a negative code on failure, so zero and below
// give an empty string. The result is not terminated; its length comes from the count alone, and
// 512 bytes hold at most 256 UTF-16 units.
std::u16string ReadString(HIMC context, DWORD index) {
  char16_t buffer[kImeBufferBytes / sizeof(char16_t)];
  const LONG n = ImmGetCompositionStringW(context, index, buffer, kImeBufferBytes);
  if (n <= 0) return {};
  // Cut at a character boundary: a lone high surrogate at the end goes.
  size_t units = std::min<size_t>(static_cast<size_t>(n), kImeBufferBytes) / sizeof(char16_t);
  if (units > 0 && buffer[units - 1] >= 0xD800 && buffer[units - 1] < 0xDC00) --units;
  return std::u16string(buffer, units);
}

}  // namespace

// Languages without a case give 0. Kind 3 matters to CompleteComposition, which does not force a
// completion for it.
int32_t CD3DTeleprompter::ImeKindOfLanguage(uint16_t language) {
  switch (language) {
    case 1028: return 1;
    case 1041: return 2;
    case 1042: return 3;
    case 2052: return 4;
    default: return 0;
  }
}

void CD3DTeleprompter::DetectImeKind() {
  HKL layout = GetKeyboardLayout(0);
  // The low word of a keyboard layout handle is its language identifier. Kind and properties are
  // cached here, so after a layout change they are stale until this runs again.
  imeKind_ = ImeKindOfLanguage(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(layout) & 0xFFFF));
  imeProperty_ = ImmGetProperty(layout, IGP_PROPERTY);
}

void CD3DTeleprompter::UpdateImeWindow() {
  // With this property the composition is drawn in the script itself and OnImeComposition places
  // the window, so there is nothing to do here.
  if (imeProperty_ & IME_PROP_AT_CARET) return;
  HWND w = InputWindow();
  HIMC context = ImmGetContext(w);
  if (!context) return;
  if (anchor_ == caret_) {
    ImmSetCompositionStringW(context, 0x0009, u"", 0, nullptr, 0);
    ImmSetOpenStatus(context, TRUE);
    float x = 0, y = 0;
    PointFromChar(caret_, &x, &y);
    COMPOSITIONFORM form{CFS_POINT, {static_cast<LONG>(x), static_cast<LONG>(y)}, {0, 0, 0, 0}};
    ImmSetCompositionWindow(context, &form);
  } else {
    // While a range is selected the input method is closed; the branch above opens it again once
    // the selection is empty.
    ImmSetOpenStatus(context, FALSE);
  }
  ImmReleaseContext(w, context);
}

void CD3DTeleprompter::OnImeStartComposition() {
  composing_ = true;
  // Selected text goes first, so that the composition starts at a bare caret.
  DeleteSelection();
}

// False is returned just when a composition string arrives and the input method does not draw at
// the caret; the string is then left out of the script. A result takes precedence when both flags
// are set.
bool CD3DTeleprompter::OnImeComposition(uint32_t flags) {
  HWND w = InputWindow();
  HIMC context = ImmGetContext(w);
  if (!context) return true;
  if (flags & GCS_RESULTSTR) {
    const std::u16string result = ReadString(context, GCS_RESULTSTR);
    if (!result.empty()) {
      const bool was = recording_;
      recording_ = false;
      DeleteRange(std::min(anchor_, caret_), std::max(anchor_, caret_), false);
      // Recording is restored between the two edits: removing the provisional text leaves no undo
      // step, while the insert of the result does.
      recording_ = was;
      InsertText(result.data(), static_cast<int32_t>(result.size()), true);
    }
    compositionLength_ = 0;
  } else if (flags & GCS_COMPSTR) {
    if (!(imeProperty_ & IME_PROP_AT_CARET)) {
      ImmReleaseContext(w, context);
      return false;
    }
    const std::u16string comp = ReadString(context, GCS_COMPSTR);
    if (!comp.empty()) {
      const bool was = recording_;
      recording_ = false;
      InsertText(comp.data(), static_cast<int32_t>(comp.size()), true);
      recording_ = was;
      // The selection marks the provisional text for the next step. With 3 units inserted and the
      // caret at 10 it spans 7 to 10, the range that the result branch or OnImeEndComposition
      // deletes.
      SetSelectionByIndex(caret_ - static_cast<int32_t>(comp.size()), caret_);
    }
    // The input method's own lists open where the composition is.
    float x = 0, y = 0;
    PointFromChar(std::min(anchor_, caret_), &x, &y);
    // A factor of zero or less counts as 1, which keeps the divisions below defined.
    const float fx = FactorX() > 0 ? FactorX() : 1, fy = FactorY() > 0 ? FactorY() : 1;
    COMPOSITIONFORM form{CFS_POINT, {static_cast<LONG>(x / fx), static_cast<LONG>(y / fy)}, {0, 0, 0, 0}};
    ImmSetCompositionWindow(context, &form);
    compositionLength_ = static_cast<int32_t>(comp.size());
  } else {
    compositionLength_ = 0;
  }
  ImmReleaseContext(w, context);
  return true;
}

void CD3DTeleprompter::OnImeEndComposition() {
  // A selection still present here is taken as composition text without a result and removed
  // without an undo step.
  if (anchor_ != caret_) {
    const bool was = recording_;
    recording_ = false;
    DeleteRange(std::min(anchor_, caret_), std::max(anchor_, caret_), true);
    recording_ = was;
  }
  composing_ = false;
  SendRefresh();
}

void CD3DTeleprompter::CompleteComposition() {
  if (composing_ && imeKind_ != 3) {
    HWND w = InputWindow();
    if (HIMC context = ImmGetContext(w)) {
      ImmNotifyIME(context, NI_COMPOSITIONSTR, 0, CPS_COMPLETE);
      ImmReleaseContext(w, context);
    }
  }
  // Collapsed last, because anchor_ and caret_ are how the result branch finds the composition it
  // must delete.
  SetSelectionByIndex(caret_, caret_);
}

}  // namespace Quelbrook
