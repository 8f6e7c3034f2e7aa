// The teleprompter window's cursors: the cursor zone the last mouse move
// found, the I-beam anywhere over the text column.
#include "platform/resources/Resources.h"
#include "platform/ui/UserConstants.h"
#include "platform/ui/UserWindows.h"
#include "studio/prompter/TeleprompterWindow.h"

namespace Quelbrook {

HCURSOR CQBTPDirWnd::CursorForZone(int32_t zone) {
  // Loads the six cursors, resources 13115 to 13120, on first use. Slot 0 doubles as the loaded
  // mark, so if it stays null the next call loads again.
  if (!libraryCursors_[0])
    for (int32_t i = 0; i < 6; ++i)
      libraryCursors_[i] = ::LoadCursorW(GetResourcePackModule(), MAKEINTRESOURCEW(13115 + i));
  switch (zone) {
    case 1: return ::LoadCursorW(nullptr, IDC_IBEAM);
    case 5:
    case 7: return ::LoadCursorW(nullptr, IDC_SIZENS);
    case 6: return libraryCursors_[0];
    case 8: return libraryCursors_[3];
    case 9: return libraryCursors_[4];
    case 10: return libraryCursors_[1];
    default: return ::LoadCursorW(nullptr, IDC_ARROW);
  }
}

LRESULT CQBTPDirWnd::OnSetCursor(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  if (LOWORD(lParam) != HTCLIENT) {
    // Outside the client area the message goes on to default handling, which sets the border
    // cursors.
    handled = FALSE;
    return 0;
  }
  const DWORD at = ::GetMessagePos();
  // The casts to SHORT keep the sign: screen coordinates are negative on a monitor left of or
  // above the primary one.
  POINT p{static_cast<SHORT>(LOWORD(at)), static_cast<SHORT>(HIWORD(at))};
  ::ScreenToClient(m_hWnd, &p);
  float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
  ToModelPoint(&x, &y);
  const int32_t zone = x >= 20 && x < 20 + kWrapEdge ? 1 : cursorZone_;
  ::SetCursor(CursorForZone(zone));
  return TRUE;
}

}  // namespace Quelbrook
