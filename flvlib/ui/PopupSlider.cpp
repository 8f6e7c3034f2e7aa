/*
 * Shows a small slider in a popup window beneath a button, with one open at a time. Open creates
 * the object and its window, places the thumb under the mouse and captures it; Handle then turns
 * mouse and key messages into values. The owner hears ValueChanging during a drag and ValueChanged
 * for a final value, and can adjust either through the pointer. The object belongs to its window
 * and deletes itself in WM_NCDESTROY. The button opens the popup and forwards mouse moves to it.
 */
#include "flvlib/ui/PopupSlider.h"

#include <algorithm>

#include "platform/resources/Resources.h"

namespace FLVCore {
namespace {

// Byte-aligned client area: no meaning on this window layer, kept in the class style.
constexpr UINT kByteAlignClient = 0x1000;
constexpr const WCHAR* kClass = u"FlvPopupSlider";
constexpr const WCHAR* kObject = u"flv.popup.object";
// The one open popup; set by Open and cleared by the destructor.
CPopupSlider* gOpen = nullptr;

bool RegisterPopupClass() {
  // Registration is tried once and its result kept, including a failure.
  static const bool done = [] {
    WNDCLASSW wc{};
    wc.style = kByteAlignClient | CS_SAVEBITS | CS_HREDRAW | CS_VREDRAW;
    // Messages sent during creation get default handling; Proc is installed only after the object
    // is attached to the window.
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      return DefWindowProcW(h, m, w, l);
    });
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }();
  return done;
}

}  // namespace

CPopupSlider* CPopupSlider::Current() { return gOpen; }

// Returns null when a popup is already open, an argument is missing or the window cannot be made.
// The caller must not delete the result.
CPopupSlider* CPopupSlider::Open(IPopupSliderOwner* owner, HWND button, bool vertical) {
  if (gOpen || !owner || !button || !RegisterPopupClass()) return nullptr;
  auto* popup = new CPopupSlider(owner, ::GetDlgCtrlID(button), vertical);
  owner->GetRange(popup->id_, &popup->min_, &popup->max_, &popup->value_);
  RECT b{};
  ::GetWindowRect(button, &b);
  const int w = vertical ? 16 : 120, h = vertical ? 120 : 16;
  HWND hwnd = ::CreateWindowExW(WS_EX_TOPMOST, kClass, u"", WS_POPUP, b.right - w, b.bottom, w, h, button, nullptr,
                                nullptr, nullptr);
  if (!hwnd) {
    // Without a window there is no WM_NCDESTROY to free the object.
    delete popup;
    return nullptr;
  }
  gOpen = popup;
  popup->m_hWnd = hwnd;
  ::SetPropW(hwnd, kObject, popup);
  ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPopupSlider::Proc));
  // The thumb's centre under the mouse, along the axis.
  POINT mouse{};
  ::GetCursorPos(&mouse);
  // Thumb position in the client area, which equals the window as it has no frame. In a vertical
  // range of 0 to 100, value 50 lies at 60, so the window's top goes 60 above the mouse.
  const POINT thumb = popup->ThumbCentre(popup->value_);
  int x = b.right - w, y = b.bottom;
  if (vertical) y = mouse.y - thumb.y;
  else x = mouse.x - thumb.x;
  ::SetWindowPos(hwnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  ::ShowWindow(hwnd, SW_SHOW);
  ::SetCapture(hwnd);
  return popup;
}

CPopupSlider::~CPopupSlider() {
  if (gOpen == this) gOpen = nullptr;
}

RECT CPopupSlider::Track() const {
  RECT c{};
  ::GetClientRect(m_hWnd, &c);
  if (vertical_) return RECT{6, c.top + 5, 12, c.bottom - 5};
  return RECT{c.left + 5, 4, c.right - 5, 10};
}

// Maps a value to pixels; vertical sliders grow upwards. Horizontally 25 of 0 to 100 gives 5 + 110
// * 25 / 100 = 32. An empty range puts the thumb at the minimum end.
POINT CPopupSlider::ThumbCentre(int v) const {
  const RECT t = Track();
  const int span = max_ - min_;
  if (vertical_) {
    int pos = span ? t.bottom - (t.bottom - t.top) * (v - min_) / span : t.bottom;
    pos = std::clamp(pos, int(t.top), int(t.bottom));
    return POINT{(t.left + t.right) / 2, pos};
  }
  int pos = span ? t.left + (t.right - t.left) * (v - min_) / span : t.left;
  pos = std::clamp(pos, int(t.left), int(t.right));
  return POINT{pos, (t.top + t.bottom) / 2};
}

RECT CPopupSlider::ThumbRect() const {
  const RECT t = Track();
  const POINT c = ThumbCentre(value_);
  if (vertical_) return RECT{t.left - 1, c.y - 3, t.right + 3, c.y + 3};
  return RECT{c.x - 3, t.top - 1, c.x + 4, t.bottom + 3};
}

// The inverse of ThumbCentre, but both round down: 25 is drawn at 32, and 32 reads back as 24.
int CPopupSlider::ValueAt(int c) const {
  const RECT t = Track();
  int v;
  if (vertical_) v = t.bottom == t.top ? min_ : min_ + (t.bottom - c) * (max_ - min_) / (t.bottom - t.top);
  else v = t.right == t.left ? min_ : min_ + (max_ - min_) * (c - t.left) / (t.right - t.left);
  // Under capture the mouse can be far outside the track. The min and max calls also allow a range
  // given in reverse.
  return std::clamp(v, std::min(min_, max_), std::max(min_, max_));
}

// Stores the value and repaints just the old and new thumb areas, with a margin for the drawing
// around them. The owner is not told; callers do that.
void CPopupSlider::SetValue(int v) {
  RECT old = ThumbRect();
  InflateRect(&old, 3, 3);
  ::InvalidateRect(m_hWnd, &old, FALSE);
  value_ = v;
  RECT now = ThumbRect();
  InflateRect(&now, 3, 3);
  ::InvalidateRect(m_hWnd, &now, FALSE);
}

void CPopupSlider::Paint() {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT c{};
  ::GetClientRect(m_hWnd, &c);
  FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
  RECT frame = c;
  DrawEdge(dc, &frame, BDR_RAISEDOUTER, BF_RECT);
  RECT track = Track();
  DrawEdge(dc, &track, EDGE_SUNKEN, BF_RECT);
  RECT thumb = ThumbRect();
  HICON icon = LoadIconW(GetResourcePackModule(), MAKEINTRESOURCEW(vertical_ ? 105 : 10072));
  // Without the icon the thumb is drawn as a raised box.
  if (icon) {
    DrawIcon(dc, thumb.left, thumb.top, icon);
  } else {
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
  }
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CPopupSlider::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CPopupSlider*>(::GetPropW(hwnd, kObject));
  // The property is gone once WM_NCDESTROY has been handled, and before it is set there is no
  // object yet.
  if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->Handle(msg, wParam, lParam);
}

LRESULT CPopupSlider::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Signed client coordinates: under capture they can be negative.
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int along = vertical_ ? p.y : p.x;
  switch (msg) {
    case WM_PAINT: Paint(); return 0;
    case WM_LBUTTONDOWN: {
      if (!firstSeen_) first_ = p, firstSeen_ = true;
      RECT c{};
      ::GetClientRect(m_hWnd, &c);
      // The capture delivers clicks from outside as well; such a click commits the value and
      // closes the popup.
      if (!PtInRect(&c, p)) {
        int v = value_;
        owner_->ValueChanged(id_, &v);
        SetValue(v);
        // Marks the value as reported, so that WM_NCDESTROY does not report it again.
        lastFinal_ = value_;
        Close();
        return 0;
      }
      RECT thumb = ThumbRect();
      if (vertical_) InflateRect(&thumb, 6, 3);
      else InflateRect(&thumb, 3, 6);
      if (PtInRect(&thumb, p)) {
        dragging_ = true;
      } else {
        RECT track = Track();
        // A press on the track beside the thumb makes the thumb jump there and starts a drag from
        // that point.
        if (PtInRect(&track, p)) {
          SetValue(ValueAt(along));
          dragging_ = true;
          changed_ = true;
        }
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!firstSeen_) first_ = p, firstSeen_ = true;
      if (dragging_) {
        changed_ = true;
        int v = ValueAt(along);
        owner_->ValueChanging(id_, &v);
        SetValue(v);
      } else if (wParam & MK_LBUTTON) {
        RECT near = Track();
        if (vertical_) InflateRect(&near, 6, 0);
        else InflateRect(&near, 0, 6);
        if (PtInRect(&near, p)) {
          dragging_ = true;
          int v = value_;
          // If the mouse has not moved along the axis since the first event, the value is kept.
          // Recomputing it from the pixel could lower it by rounding, as with 25 and 24.
          if (along != (vertical_ ? first_.y : first_.x)) v = ValueAt(along);
          moved_ = true;
          owner_->ValueChanging(id_, &v);
          SetValue(v);
        }
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!dragging_) return 0;
      dragging_ = false;
      int v = value_;
      owner_->ValueChanging(id_, &v);
      SetValue(v);
      // A release commits and closes only when both flags are set; otherwise the popup stays open.
      if (moved_) {
        if (changed_) {
          v = value_;
          owner_->ValueChanged(id_, &v);
          SetValue(v);
          lastFinal_ = value_;
          Close();
        } else {
          lastFinal_ = value_;
        }
      } else {
        lastFinal_ = value_;
      }
      moved_ = false;
      return 0;
    }
    case WM_KEYDOWN:
      ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
      // All three keys just close; Escape does not bring back the earlier value.
      if (wParam == WPARAM(VK_RETURN) || wParam == WPARAM(VK_CONTROL) || wParam == WPARAM(VK_ESCAPE)) Close();
      return 0;
    case WM_KILLFOCUS: Close(); return 0;
    case WM_CLOSE: ::DestroyWindow(m_hWnd); return 0;
    case WM_DESTROY: {
      int v = value_;
      owner_->PopupClosed(id_, &v);
      changed_ = false;
      if (::GetCapture() == m_hWnd) ::ReleaseCapture();
      return 0;
    }
    case WM_NCDESTROY: {
      // Copied because the member is cleared and the object deleted before the default handler
      // still needs the handle.
      HWND hwnd = m_hWnd;
      ::RemovePropW(hwnd, kObject);
      m_hWnd = nullptr;
      // A value not yet reported as final is reported now, whatever closed the popup.
      if (value_ != lastFinal_) {
        int v = value_;
        owner_->ValueChanged(id_, &v);
      }
      delete this;
      return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    default: return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
  }
}

void CPopupSliderButton::ModifyOwnerDraw() {
  // The low four bits hold the button type; they are replaced and the other styles kept.
  const LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, (style & ~LONG_PTR(0xF)) | BS_OWNERDRAW);
}

void CPopupSliderButton::DrawItem(const DRAWITEMSTRUCT* item) {
  RECT r = item->rcItem;
  InflateRect(&r, -1, -1);
  FillRect(item->hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
  HBITMAP glyph = LoadBitmapW(GetResourcePackModule(), MAKEINTRESOURCEW(kGlyph));
  BITMAP info{};
  if (glyph && GetObjectW(glyph, sizeof info, &info)) {
    // The height is made positive before it is used for centring and copying.
    const int w = info.bmWidth, h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    HDC memory = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(memory, glyph);
    // Pure green in the glyph counts as transparent, so the button face shows through.
    TransparentBlt(item->hDC, r.left + (r.right - r.left - w) / 2, r.top + (r.bottom - r.top - h) / 2, w, h, memory, 0,
                   0, w, h, RGB(0, 255, 0));
    // The glyph must be out of the context before it can be deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  if (glyph) DeleteObject(glyph);
  DrawEdge(item->hDC, &r, EDGE_RAISED, BF_RECT);
}

LRESULT CPopupSliderButton::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN: {
      SetFocus();
      // If the focus could not be taken, no popup is opened.
      if (::GetFocus() != m_hWnd) return 0;
      SendMessage(BM_SETSTATE, TRUE);
      if (CPopupSlider* popup = CPopupSlider::Open(owner_, m_hWnd, vertical_)) popup->StartDragging();
      SendMessage(BM_SETSTATE, FALSE);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (CPopupSlider* popup = CPopupSlider::Current()) {
        // Moves that reach the button are translated to the popup's coordinates, so that it sees
        // them as its own.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ::MapWindowPoints(m_hWnd, popup->m_hWnd, &p, 1);
        return ::SendMessageW(popup->m_hWnd, msg, wParam, MAKELPARAM(WORD(p.x), WORD(p.y)));
      }
      break;
    case WM_KEYDOWN:
      // The keys also work while the focus is on the button. The close is posted, so it happens
      // after this handler has returned.
      if ((wParam == WPARAM(VK_RETURN) || wParam == WPARAM(VK_ESCAPE)) && CPopupSlider::Current()) {
        ::PostMessageW(CPopupSlider::Current()->m_hWnd, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    default: break;
  }
  return Default(msg, wParam, lParam);
}

}  // namespace FLVCore
