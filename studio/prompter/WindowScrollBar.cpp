// The teleprompter window's own vertical scroll bar: its range follows the
// script's total height, its thumb the scroll position, and its actions
// scroll the script.
#include "platform/ui/Controls.h"
#include "studio/control/Controller.h"
#include "studio/prompter/TeleprompterWindow.h"

namespace Quelbrook {

namespace {
int32_t ToBarUnits(float v) { return v < 2e9f ? static_cast<int32_t>(v) : 2000000000; }
}  // namespace

void CQBTPDirWnd::UpdateScrollBar(float totalHeight, float viewHeight) {
  scrollMax_ = ToBarUnits(totalHeight + viewHeight);
  if (!m_hWnd) return;
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, scrollMax_,
                static_cast<UINT>(ToBarUnits(std::max(0.0f, viewHeight))), ToBarUnits(ScrollPosition()), 0};
  ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
}

void CQBTPDirWnd::SetScrollBarPos(float position, bool notify) {
  // No controller round trip while tiles are dragged, nor in presentation,
  // where the scroll comes from the director itself.
  if (mode_ == 6 || !editing_) notify = false;
  if (notify && Controller()) Controller()->SetStartOffset(position);
  CD3DTeleprompter::SetScrollBarPos(position, notify);
}

LRESULT CQBTPDirWnd::OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (IsReadOnly()) return 0;
  SCROLLINFO si{sizeof si, SIF_POS | SIF_TRACKPOS, 0, 0, 0, 0, 0};
  if (!::GetScrollInfo(m_hWnd, SB_VERT, &si)) return 0;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  float position = static_cast<float>(si.nPos);
  switch (LOWORD(wParam)) {
    case SB_LINEUP: position -= static_cast<float>(LineHeight()); break;
    case SB_LINEDOWN: position += static_cast<float>(LineHeight()); break;
    case SB_PAGEUP: position -= static_cast<float>(client.bottom - client.top); break;
    case SB_PAGEDOWN: position += static_cast<float>(client.bottom - client.top); break;
    case SB_TOP: position = 0; break;
    case SB_BOTTOM: position = GetTotalHeight(); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: position = static_cast<float>(si.nTrackPos); break;
    default: return 0;
  }
  SetScrollPosition(position, true);
  return 0;
}

}  // namespace Quelbrook
