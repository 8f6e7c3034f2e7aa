// CNumbersEdit: an edit that takes only digits and control characters
// (Backspace and the like) from typing; pasted text is not filtered.
#pragma once

#include "flvlib/ui/Afx.h"

namespace FLVCore {

class CNumbersEdit : public CEdit {
 public:
  ~CNumbersEdit() override { UnsubclassWindow(); }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_CHAR && wParam >= 32 && (wParam < '0' || wParam > '9')) return 0;
    return Default(msg, wParam, lParam);
  }
};

}  // namespace FLVCore
