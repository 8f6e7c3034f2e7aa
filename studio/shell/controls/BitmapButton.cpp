/*
 * Keeps a subclassed, owner-drawn button's state in a few flag bits and draws the picture that
 * fits. Handle updates the pressed, over and focus flags and repaints at once; CurrentState folds
 * them, the forced state and the enabled bit into one state, which Draw and FillBackground work
 * out afresh on each call. Attach has to run first, because Handle passes over messages while
 * m_button is null. In hover mode the code takes the mouse capture and sends the click itself;
 * otherwise the button's own procedure does both through CallDefault. Holding the capture is the
 * sign that a mouse press is still going on.
 */
#include "studio/shell/controls/BitmapButton.h"

#include "platform/gdi/FrameControl.h"
#include "platform/ui/Tooltip.h"

namespace {

// (delay + 1) x 250 ms; 250 when it cannot be read.
UINT RepeatDelay() {
  // Windows reports the delay as a step from 0 to 3, so the result runs from 250 to 1000 ms.
  int delay = 0;
  return SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0) ? static_cast<UINT>((delay + 1) * 250) : 250;
}

// 10000 / (speed x 10 + 25) ms; 250 when it cannot be read.
UINT RepeatPeriod() {
  // The speed runs from 0 to 31: 0 gives 10000 / 25 = 400 ms and 31 gives 10000 / 335 = 29 ms. The
  // added 25 also keeps the divisor above zero.
  DWORD speed = 0;
  return SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0) ? 10000 / (speed * 10 + 25) : 250;
}

}  // namespace

BitmapButtonCore::BitmapButtonCore(DWORD style, HIMAGELIST images)
    : m_style(style),
      m_images(images),
      m_pushedColor(GetSysColor(COLOR_BTNSHADOW)),
      m_hoverColor(GetSysColor(COLOR_3DLIGHT)),
      m_normalColor(GetSysColor(COLOR_BTNFACE)) {}

BitmapButtonCore::~BitmapButtonCore() {
  // Shared pictures stay with their owner: the list is left alone, and the strip is let go so that
  // its unique_ptr does not delete it.
  if (!(m_style & BMPBTN_SHAREIMAGES)) {
    if (m_images) ImageList_Destroy(m_images);
  } else {
    (void)m_strip.release();
  }
  if (m_theme) CloseThemeData(m_theme);
}

// The previous list is handed back undestroyed, so it is the caller's to deal with from then on.
HIMAGELIST BitmapButtonCore::SetImageList(HIMAGELIST images) {
  HIMAGELIST old = m_images;
  m_images = images;
  if ((m_style & BMPBTN_AUTOSIZE) && m_button) SizeToImage();
  return old;
}

void BitmapButtonCore::SetImageStrip(Gdiplus::Bitmap* strip, int count) {
  // A shared strip has to be let go first, or the reset below would delete a bitmap that belongs
  // to someone else.
  if (m_style & BMPBTN_SHAREIMAGES) (void)m_strip.release();
  m_strip.reset(strip);
  // The count is set before sizing because SizeToImage divides the strip's width by it;
  // SetImageCount keeps it at 1 or more.
  SetImageCount(count);
  if ((m_style & BMPBTN_AUTOSIZE) && m_button) SizeToImage();
}

void BitmapButtonCore::SetImages(int normal, int pushed, int focusOrHover, int disabled, int fifth) {
  m_index[kNormal] = normal;
  m_index[kPushed] = pushed;
  m_index[kHover] = focusOrHover;
  m_index[kDisabled] = disabled;
  m_index[kFifth] = fifth;
  if (m_button) ::InvalidateRect(m_button, nullptr, TRUE);
}

// Any value but -1 overrides the live state. The flags are still tracked meanwhile, so setting -1
// again returns to whatever the mouse and focus say by then.
void BitmapButtonCore::SetForcedState(int state) {
  m_forced = state;
  if (m_button) RedrawNow();
}

// Text given before the tooltip window exists is only stored; Attach registers it later.
void BitmapButtonCore::SetToolTipText(const WCHAR* text) {
  m_tipText = text ? text : u"";
  if (m_tooltip && !m_tipText.empty()) AddTool();
}

void BitmapButtonCore::AddTool() {
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = m_button;
  info.uId = reinterpret_cast<UINT_PTR>(m_button);
  // The tool is identified by its window and id, so the same structure first removes an earlier
  // registration and then adds the new text without leaving a duplicate.
  SendMessageW(m_tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  info.lpszText = m_tipText.data();
  SendMessageW(m_tooltip, TTM_ACTIVATE, TRUE, 0);
  SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

bool BitmapButtonCore::SizeToImage() {
  if (!m_button) return false;
  int cx = 0, cy = 0;
  if (m_style & BMPBTN_IMAGESTRIP) {
    if (!m_strip || m_strip->GetLastStatus() != Gdiplus::Ok) return false;
    // A strip 96 pixels wide with 4 cells gives a picture 24 pixels wide.
    cx = m_strip->GetWidth() / m_count;
    cy = m_strip->GetHeight();
  } else if (!m_images || !ImageList_GetIconSize(m_images, &cx, &cy)) {
    return false;
  }
  RECT window, client;
  ::GetWindowRect(m_button, &window);
  ::GetClientRect(m_button, &client);
  // The borders are added so that the client area, not the window, matches the picture: a 30-pixel
  // window with a 26-pixel client area keeps 4 extra, and a 24-pixel picture makes it 28.
  const int extraX = (window.right - window.left) - client.right, extraY = (window.bottom - window.top) - client.bottom;
  return ::SetWindowPos(m_button, nullptr, 0, 0, cx + extraX, cy + extraY,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

// The first match wins: forced, pressed, hover or focus, and only then disabled or normal.
int BitmapButtonCore::CurrentState() const {
  if (m_forced != -1) return m_forced;
  if (m_flags & kPressedFlag) return kPushed;
  // Hover and focus share one state; the style decides which of the two flags counts.
  if ((m_style & BMPBTN_HOVER) ? (m_flags & kOverFlag) : (m_flags & kFocusFlag)) return kHover;
  return m_button && !::IsWindowEnabled(m_button) ? kDisabled : kNormal;
}

// An unknown forced state takes the normal picture, while a known state without a picture yields
// -1, which Draw has to handle.
int BitmapButtonCore::ImageIndex(int state) const {
  switch (state) {
    case kPushed: return m_index[kPushed];
    case kHover: return m_index[kHover];
    case kDisabled: return m_index[kDisabled];
    case kFifth: return m_index[kFifth];
    default: return m_index[kNormal];
  }
}

void BitmapButtonCore::Attach(HWND hwnd) {
  // Set before anything else, since AddTool and SizeToImage below work on m_button.
  m_button = hwnd;
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
  ::SetWindowLongPtrW(hwnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
  // The theme may fail to open and stay null; Draw then falls back to classic edges.
  if (m_style & BMPBTN_THEMED) m_theme = OpenThemeData(hwnd, u"Button");
  RegisterTooltipClass();
  m_tooltip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, hwnd, nullptr,
                                nullptr, nullptr);
  if (m_tooltip && !m_tipText.empty()) AddTool();
  if (m_style & BMPBTN_AUTOSIZE) SizeToImage();
}

void BitmapButtonCore::RedrawNow() {
  ::InvalidateRect(m_button, nullptr, TRUE);
  ::UpdateWindow(m_button);
}

// The notification is sent, not posted, so the parent has handled the click before this returns.
void BitmapButtonCore::Click() {
  ::SendMessageW(::GetParent(m_button), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(::GetDlgCtrlID(m_button)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(m_button));
}

void BitmapButtonCore::FillBackground(HDC dc) {
  RECT r;
  ::GetClientRect(m_button, &r);
  COLORREF colour = m_normalColor;
  // Only pushed and hover have colours of their own; disabled and the fifth state use the normal
  // one.
  if (m_colorByState) {
    const int state = CurrentState();
    if (state == kPushed) colour = m_pushedColor;
    else if (state == kHover) colour = m_hoverColor;
  }
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void BitmapButtonCore::Draw(HDC dc) {
  RECT r;
  ::GetClientRect(m_button, &r);
  const int state = CurrentState();
  int index = ImageIndex(state);
  const bool pressed = state == kPushed;
  const bool hover = m_style & BMPBTN_HOVER;
  const bool edges3d = m_style & (BMPBTN_3D | BMPBTN_3D_DOUBLE);
  const bool themedStyle = m_style & BMPBTN_THEMED;
  if (themedStyle && m_theme) {
    // Without hover mode the hot look marks the focus, because kHover then stands for it.
    const int part = pressed ? PBS_PRESSED : state == kHover ? PBS_HOT : state == kDisabled ? PBS_DISABLED : PBS_NORMAL;
    DrawThemeBackground(m_theme, dc, BP_PUSHBUTTON, part, &r, nullptr);
  } else if (themedStyle || edges3d) {
    RECT edge = r;
    if (pressed) {
      DrawEdge(dc, &edge, BDR_SUNKENOUTER | ((m_style & BMPBTN_3D_DOUBLE) ? BDR_SUNKENINNER : 0), BF_RECT);
    } else if (themedStyle && !hover) {
      DrawFrameControl(dc, &edge, DFC_BUTTON, DFCS_BUTTONPUSH);
    } else {
      DrawEdge(dc, &edge, (m_style & BMPBTN_3D) && !(m_style & BMPBTN_3D_DOUBLE) ? BDR_RAISEDINNER : EDGE_RAISED,
               BF_RECT);
    }
    // The focus rectangle is left out in hover mode, where focus plays no part in the state.
    if ((m_flags & kFocusFlag) && !hover) {
      RECT focus{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
      DrawFocusRect(dc, &focus);
    }
  }
  if (m_style & BMPBTN_IMAGESTRIP) {
    // The index picks a cell from the left: with 24-pixel cells, index 2 starts at x = 48. A state
    // without a picture leaves just the background and edges.
    if (index < 0 || !m_strip || m_strip->GetLastStatus() != Gdiplus::Ok || index >= m_count) return;
    const int cell = m_strip->GetWidth() / m_count;
    Gdiplus::DrawBitmapToDC(dc, m_strip.get(), 0, 0, index * cell, 0, cell, m_strip->GetHeight());
    return;
  }
  // A pushed 3D button without a pushed image shows its normal one a pixel down and right.
  int at = 0;
  if (pressed && index == -1 && edges3d) index = m_index[kNormal], at = 1;
  if (index >= 0 && m_images) ImageList_Draw(m_images, index, dc, at, at, ILD_NORMAL);
}

void BitmapButtonCore::OnPress(bool startTimer, LPARAM lParam, UINT msg, WPARAM wParam) {
  // In hover mode the button's own procedure is bypassed, so the capture is taken here; otherwise
  // that procedure takes it.
  if (m_style & BMPBTN_HOVER) ::SetCapture(m_button);
  else CallDefault(msg, wParam, lParam);
  // If the capture is already gone, the press is over, and setting the flag now would leave the
  // button looking pushed.
  if (::GetCapture() != m_button) return;
  SetFlag(kPressedFlag, true);
  RedrawNow();
  // A double click presses the button too but passes false, so it starts no auto-repeat.
  if (startTimer && (m_style & BMPBTN_AUTOREPEAT)) ::SetTimer(m_button, kDelayTimer, RepeatDelay(), nullptr);
}

// TRUE means the message is finished and `result` is its answer; FALSE lets normal processing go
// on.
BOOL BitmapButtonCore::Handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (!m_button) return FALSE;
  result = 0;
  const bool hover = m_style & BMPBTN_HOVER;
  if (msg >= WM_MOUSEMOVE && msg <= 0x020D) {
    if (m_tooltip) {
      MSG m{m_button, msg, wParam, lParam, 0, {0, 0}, 0};
      ::SendMessageW(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }
    // Windows may put the class cursor back before each mouse move, so the hand is set again every
    // time.
    if (hover && m_notifyHover && (m_flags & kOverFlag)) ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
  }
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      SetFlag(kFocusFlag, msg == WM_SETFOCUS);
      RedrawNow();
      return FALSE;
    case WM_ENABLE:
      RedrawNow();
      return FALSE;
    case WM_ERASEBKGND:
      FillBackground(reinterpret_cast<HDC>(wParam));
      result = 1;
      return TRUE;
    case WM_PRINTCLIENT:
      Draw(reinterpret_cast<HDC>(wParam));
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // RedrawNow invalidates with erasing on, so BeginPaint sends WM_ERASEBKGND and the
      // background is filled before Draw runs.
      HDC dc = ::BeginPaint(m_button, &ps);
      Draw(dc);
      ::EndPaint(m_button, &ps);
      return TRUE;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
      // The flag only changes the picture here; the key is passed on, and the button's own
      // procedure makes the click.
      if (wParam == VK_SPACE && !hover) {
        SetFlag(kPressedFlag, msg == WM_KEYDOWN);
        RedrawNow();
      }
      return FALSE;
    case WM_LBUTTONDOWN:
      OnPress(true, lParam, msg, wParam);
      return TRUE;
    case WM_LBUTTONDBLCLK:
      OnPress(false, lParam, msg, wParam);
      return TRUE;
    case WM_LBUTTONUP:
      if (!hover) result = CallDefault(msg, wParam, lParam);
      if (::GetCapture() == m_button) {
        // The click has to come before the release: ReleaseCapture sends WM_CAPTURECHANGED, which
        // clears the pressed flag. The flag is off if the mouse was dragged outside, so no click
        // follows then.
        if (hover && (m_flags & kPressedFlag)) Click();
        ::ReleaseCapture();
      }
      return TRUE;
    case WM_MOUSEMOVE: {
      if (::GetCapture() == m_button) {
        RECT r;
        ::GetClientRect(m_button, &r);
        // The casts keep the sign: 5 pixels left of the button arrives as 65531 and has to be read
        // as -5.
        const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        const bool inside = ::PtInRect(&r, p);
        // Repaints only when the pointer crosses the edge, not on each move.
        if (inside != Pressed()) {
          SetFlag(kPressedFlag, inside);
          RedrawNow();
        }
      } else if (hover && !(m_flags & kOverFlag)) {
        SetFlag(kOverFlag, true);
        RedrawNow();
        // Windows reports a leave once per request, so it is asked for again on each entry.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_button, 0};
        ::TrackMouseEvent(&track);
        if (m_notifyHover) {
          ::PostMessageW(::GetParent(m_button), WM_BMPBTN_HOVERENTER, 0, 0);
          ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        }
      }
      return FALSE;
    }
    case WM_MOUSELEAVE:
      if (m_flags & kOverFlag) {
        SetFlag(kOverFlag, false);
        RedrawNow();
        ::PostMessageW(::GetParent(m_button), WM_BMPBTN_HOVERLEAVE, 0, 0);
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
      }
      return TRUE;
    case WM_CAPTURECHANGED:
      if (Pressed()) {
        // A latched button keeps its pushed look after the capture is lost.
        if (!(m_style & BMPBTN_LATCHED)) SetFlag(kPressedFlag, false);
        RedrawNow();
      }
      return FALSE;
    case WM_TIMER:
      if (wParam == kDelayTimer) {
        ::KillTimer(m_button, kDelayTimer);
        // The first timer fires once. If the pointer is off the button at that moment, no repeat
        // starts for this press.
        if (Pressed()) {
          Click();
          ::SetTimer(m_button, kRepeatTimer, RepeatPeriod(), nullptr);
        }
        return TRUE;
      }
      if (wParam == kRepeatTimer) {
        // While the capture is held with the pointer outside, the timer runs on without clicking
        // and resumes when the pointer returns; it is stopped once the capture is gone. A latched
        // button gets the first click from the delay timer but no repeats.
        if (Pressed() && !(m_style & BMPBTN_LATCHED)) Click();
        else if (::GetCapture() != m_button) ::KillTimer(m_button, kRepeatTimer);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}
