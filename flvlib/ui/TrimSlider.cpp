/*
 * Keeps four times (current, in, out and cue), draws them as markers on a track and lets mouse and
 * arrow keys move them. Mouse input goes from WindowProc through OnButtonDown, which picks a
 * marker by setting mode_, to Drag, which converts x to a time, applies that marker's limits,
 * redraws and notifies. OnButtonUp repeats the notification as final, while KeyDown sends final
 * ones directly. Position and TimeAt hold the mapping between times and pixels that drawing and
 * hit tests share. The painted copies of the times let DrawItem leave unchanged marker strips
 * alone.
 */
#include "flvlib/ui/TrimSlider.h"

#include <algorithm>
#include <cmath>

#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"

namespace FLVCore {
namespace {

constexpr COLORREF kTrimmedRange = RGB(68, 136, 170);
constexpr COLORREF kTransparent = RGB(0, 255, 0);

// Marker bitmaps of the host module: plain and active.
constexpr int kTimeMarker = 10058, kCueMarker = 10060, kOutMarker = 10064, kInMarker = 10066;

// FillRect leaves out the right and bottom edges, so a rectangle from p to p + 1 paints one pixel
// column.
void Fill(HDC dc, int l, int t, int r, int b, COLORREF color) {
  const RECT rect{l, t, r, b};
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Draws the marker bitmap centred in (l, t)-(r, b), green as transparent;
// a plain black block stands in when the host has no such bitmap.
void Marker(HDC dc, int id, int l, int t, int r, int b) {
  HBITMAP bitmap = LoadBitmapW(GetResourcePackModule(), MAKEINTRESOURCEW(id));
  BITMAP info{};
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) {
    if (bitmap) DeleteObject(bitmap);
    Fill(dc, l + 3, t + 2, r - 3, b - 1, RGB(0, 0, 0));
    return;
  }
  const int w = info.bmWidth, h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  // A bitmap 11 pixels wide in a slot of 17 starts 3 pixels in.
  const int x = l + ((r - l) - w) / 2, y = t + ((b - t) - h) / 2;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, bitmap);
  TransparentBlt(dc, x, y, w, h, memory, 0, 0, w, h, kTransparent);
  // GDI does not delete a bitmap that is still selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
}

}  // namespace

// Slider and listener clear each other's pointers on destruction, so either may go first.
TrimSliderControlListener::~TrimSliderControlListener() {
  if (owner) owner->RemoveListener(this);
}

TrimSliderControl::~TrimSliderControl() {
  for (TrimSliderControlListener* l : listeners) l->owner = nullptr;
  listeners.clear();
}

void TrimSliderControl::AddListener(TrimSliderControlListener* listener) {
  if (!listener) return;
  // Duplicates are kept: a listener added twice is called twice, and RemoveListener takes out both
  // entries.
  listeners.push_back(listener);
  listener->owner = this;
}

void TrimSliderControl::RemoveListener(TrimSliderControlListener* listener) {
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
  if (listener) listener->owner = nullptr;
}

// The guard drops a nested notification of the same kind, so a listener that calls SetTime from
// TimeChanged does not recurse. Other kinds still get through, as each has its own guard.
void TrimSliderControl::Notify(bool& guard, void (TrimSliderControlListener::*op)(bool), bool final) {
  if (guard) return;
  guard = true;
  // Looping over a copy keeps the iteration valid when a listener adds or removes entries. One
  // added meanwhile is first called at the next notification.
  const std::vector<TrimSliderControlListener*> now = listeners;
  for (TrimSliderControlListener* l : now) (l->*op)(final);
  guard = false;
}

void TrimSliderControl::NotifyTimeChanged(bool f) { Notify(timeGuard, &TrimSliderControlListener::TimeChanged, f); }
void TrimSliderControl::NotifyCuePointTimeChanged(bool f) {
  Notify(cueGuard, &TrimSliderControlListener::CuePointTimeChanged, f);
}
void TrimSliderControl::NotifyInPointChanged(bool f) { Notify(inGuard, &TrimSliderControlListener::InPointChanged, f); }
void TrimSliderControl::NotifyOutPointChanged(bool f) {
  Notify(outGuard, &TrimSliderControlListener::OutPointChanged, f);
}

MediaSeekSlider::~MediaSeekSlider() { UnsubclassWindow(); }

// The hit-test track lies one pixel to the right of the drawn one. In a client 221 pixels wide,
// time 250 of 1000 is drawn at 10 + 0.25 * 200 = 60 and hit-tested at 61.
int MediaSeekSlider::Position(const RECT& c, uint64_t t, uint64_t d, bool hit) {
  const int x0 = c.left + (hit ? 11 : 10), x1 = c.right - (hit ? 10 : 11);
  if (d == 0) return x0;
  return x0 + int(std::floor(double(t) / double(d) * double(x1 - x0)));
}

// Inverse of the drawn mapping: with the same 221 pixels and no offset, x = 60 gives 50 / 200 of
// 1000, which is 250. Positions beyond either end clamp to 0 or the duration, which matters while
// the captured mouse is outside the window.
uint64_t MediaSeekSlider::TimeAt(const RECT& c, int x, int dragOffset, uint64_t d) {
  const int x0 = c.left + 10, x1 = c.right - 11;
  if (x1 <= x0 || d == 0) return 0;
  double e = double(x - dragOffset - x0) / double(x1 - x0);
  e = std::clamp(e, 0.0, 1.0);
  return uint64_t(e * double(d));
}

RECT MediaSeekSlider::Client() const {
  RECT r{};
  if (m_hWnd) ::GetClientRect(m_hWnd, &r);
  return r;
}

int MediaSeekSlider::Pos(uint64_t t, bool hit) const { return Position(Client(), t, duration, hit); }

void MediaSeekSlider::FullRedraw() {
  if (!m_hWnd) return;
  // The flag works because RDW_UPDATENOW paints before RedrawWindow returns; DrawItem must run
  // while it is set to repaint both marker strips.
  fullRedraw_ = true;
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  fullRedraw_ = false;
}

// Unlike the other setters, this one notifies, and as final. The early return on an equal time
// ends any echo between slider and listener. The time is stored as given, without limiting it to
// the in and out points.
void MediaSeekSlider::SetTime(uint64_t t) {
  if (t == time_) return;
  time_ = t;
  NotifyTimeChanged(true);
  FullRedraw();
}

void MediaSeekSlider::SetInPoint(uint64_t t) {
  if (t == in_) return;
  in_ = t;
  FullRedraw();
}

void MediaSeekSlider::SetOutPoint(uint64_t t) {
  if (t == out_) return;
  out_ = t;
  FullRedraw();
}

void MediaSeekSlider::SetCuePointTime(uint64_t t) {
  if (t == cue_) return;
  cue_ = t;
  FullRedraw();
}

// Selects the whole new length and drops the cue point. Listeners are not told, not even of the
// time going back to 0.
void MediaSeekSlider::SetDuration(uint64_t d) {
  TrimSliderControl::SetDuration(d);
  time_ = 0;
  in_ = 0;
  out_ = d;
  cue_ = kNone;
  FullRedraw();
}

void MediaSeekSlider::DrawItem(const DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  const RECT c = item->rcItem;
  const int L = c.left, T = c.top, R = c.right, B = c.bottom;
  const COLORREF background = GetBkColor(dc);
  // The strips above and below the track are erased and redrawn just when one of their markers
  // moved or a full redraw is on; the track itself is painted on each call.
  const bool top = time_ != paintedTime_ || fullRedraw_;
  const bool bottom = in_ != paintedIn_ || out_ != paintedOut_ || cue_ != paintedCue_ || fullRedraw_;
  if (top) Fill(dc, L, T, R, T + 10, background);
  if (bottom) Fill(dc, L, B - 11, R, B, background);
  Fill(dc, L, T + 10, L + 10, B - 10, background);
  Fill(dc, R - 11, T + 10, R, B - 10, background);
  const int x0 = L + 10, x1 = R - 11;
  const int pin = Position(c, in_, duration, false), pout = Position(c, out_, duration, false);
  const int ptime = Position(c, time_, duration, false);
  Fill(dc, x0, T + 10, pin, B - 11, RGB(255, 255, 255));
  Fill(dc, pout, T + 10, x1, B - 11, RGB(255, 255, 255));
  // The range is filled first, so that the one-pixel lines for in, out and time drawn next stay on
  // top.
  Fill(dc, pin + 1, T + 10, pout + 1, B - 11, kTrimmedRange);
  Fill(dc, pin, T + 10, pin + 1, B - 11, RGB(0, 0, 0));
  Fill(dc, pout, T + 10, pout + 1, B - 11, RGB(0, 0, 0));
  Fill(dc, ptime, T + 10, ptime + 1, B - 11, RGB(0, 0, 0));
  const bool focused = ::GetFocus() == m_hWnd;
  // Yields the offset to the active bitmap, whose id follows the plain one: 10058 becomes 10059
  // for a focused time marker.
  const auto active = [&](int mode) { return focused && mode_ == mode ? 1 : 0; };
  if (cue_ != kNone) {
    const int pcue = Position(c, cue_, duration, false);
    Fill(dc, pcue, T + 10, pcue + 1, B - 11, RGB(0, 0, 0));
    if (bottom) Marker(dc, kCueMarker + active(kModeCue), pcue - 8, B - 11, pcue + 9, B - 1);
  }
  if (top) Marker(dc, kTimeMarker + active(kModeTime), ptime - 8, 0, ptime + 9, 10);
  if (bottom) {
    Marker(dc, kOutMarker + active(kModeOut), pout, B - 11, pout + 12, B - 1);
    Marker(dc, kInMarker + active(kModeIn), pin - 10, B - 11, pin + 2, B - 1);
  }
  paintedTime_ = time_, paintedCue_ = cue_, paintedIn_ = in_, paintedOut_ = out_;
}

void MediaSeekSlider::Drag(int x) {
  const uint64_t t = TimeAt(Client(), x, dragOffset_, duration);
  switch (mode_) {
    case kModeTime: {
      // std::clamp needs its lower bound not above its upper one, hence the max for an out point
      // below the in point.
      const uint64_t nt = std::clamp(t, in_, std::max(in_, out_));
      if (nt != time_) {
        time_ = nt;
        NotifyTimeChanged(false);
        FullRedraw();
      }
      break;
    }
    case kModeCue: {
      const uint64_t c = std::clamp(t, in_, std::max(in_, out_));
      const bool cueChanged = c != cue_, changed = cueChanged || c != time_;
      cue_ = c;
      time_ = c;
      if (changed) FullRedraw();
      if (cueChanged) NotifyCuePointTimeChanged(false);
      break;
    }
    case kModeIn: {
      const uint64_t before = time_;
      in_ = t;
      time_ = t;
      // The current time follows the dragged in point. Dragged past the out point it stops 1 ms
      // before it: 900 with out at 600 gives 599.
      if (in_ > out_) in_ = time_ = out_ > 0 ? out_ - 1 : 0;
      if (time_ != before) FullRedraw();
      NotifyInPointChanged(false);
      break;
    }
    case kModeOut: {
      const uint64_t before = time_;
      out_ = t;
      time_ = t;
      // Mirror case: 300 with in at 400 gives 401.
      if (out_ < in_) out_ = time_ = in_ + 1;
      if (time_ != before) FullRedraw();
      NotifyOutPointChanged(false);
      break;
    }
    default: break;
  }
}

void MediaSeekSlider::OnButtonDown(int x, int y) {
  SetFocus();
  down_ = POINT{x, y};
  moved_ = false;
  const RECT c = Client();
  const int T = c.top, B = c.bottom;
  const auto inside = [&](int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
  const int pt = Pos(time_, true), pin = Pos(in_, true), pout = Pos(out_, true);
  const auto grab = [&](int mode, int at) {
    mode_ = mode;
    // Remembers where on the marker the press landed. TimeAt subtracts it, so the marker does not
    // jump to the mouse.
    dragOffset_ = x - at;
    ::SetCapture(m_hWnd);
    captured_ = true;
    if (mode == kModeIn || mode == kModeOut) Invalidate(FALSE);
  };
  // The first match wins, so an in or out marker takes the press where a cue marker lies under it.
  // The in box ends where the out box begins when both times are equal, so both can still be
  // grabbed.
  if (inside(pt - 9, T, pt + 9, T + 10)) return grab(kModeTime, pt);
  if (inside(pin - 12, B - 10, pin, B)) return grab(kModeIn, pin);
  if (inside(pout, B - 10, pout + 12, B)) return grab(kModeOut, pout);
  if (cue_ != kNone) {
    const int pc = Pos(cue_, true);
    if (inside(pc - 9, B - 10, pc + 9, B)) return grab(kModeCue, pc);
  }
  // A press on the bare track moves the current time there at once and goes on as a time drag.
  if (inside(c.left + 11, T + 10, c.right - 10, B - 10)) {
    dragOffset_ = 0;
    ::SetCapture(m_hWnd);
    captured_ = true;
    mode_ = kModeTime;
    Drag(x);
    return;
  }
  mode_ = kModeTime;
}

void MediaSeekSlider::OnButtonUp(int x, int y) {
  // Ignores a release whose press did not start a drag here.
  if (!captured_) return;
  captured_ = false;
  ::ReleaseCapture();
  // A plain click must not go through Drag: the one-pixel shift of the hit-test track would turn
  // 250 into about 255 on a 200-pixel track of 1000 ms.
  if (!moved_ && x == down_.x && y == down_.y) {
    Invalidate(TRUE);
    return;
  }
  Drag(x);
  switch (mode_) {
    case kModeTime: NotifyTimeChanged(true); break;
    case kModeCue: NotifyCuePointTimeChanged(true); break;
    case kModeIn:
      NotifyInPointChanged(true);
      // Moving the in or out point moved the current time too, so its listeners also get a final
      // call.
      NotifyTimeChanged(true);
      break;
    case kModeOut:
      NotifyOutPointChanged(true);
      NotifyTimeChanged(true);
      break;
    default: break;
  }
  Invalidate(TRUE);
}

bool MediaSeekSlider::KeyDown(unsigned vk) {
  uint64_t step = 1;
  const uint32_t now = timeGetTime();
  if (holdStart_ == 0) {
    // 0 means that no key is held, so a clock reading of 0 is stored as 1.
    holdStart_ = now ? now : 1;
  } else {
    const uint32_t held = now - holdStart_;
    step = held >= 10000 ? 100 : held >= 3000 ? 10 : 1;
  }
  const bool focused = m_hWnd && ::GetFocus() == m_hWnd;
  if (vk == unsigned(VK_LEFT) || vk == unsigned(VK_RIGHT)) {
    // Without a duration there is nowhere to move.
    if (duration == 0) return false;
    const bool left = vk == unsigned(VK_LEFT);
    // Stops at 0, where unsigned subtraction would wrap to a huge time.
    const auto down = [&](uint64_t v) { return v > step ? v - step : 0; };
    switch (mode_) {
      case kModeTime:
        time_ = left ? std::max(down(time_), in_) : std::min(time_ + step, out_);
        NotifyTimeChanged(true);
        break;
      case kModeCue:
        // Without a cue point the step starts from the current time, so the first press creates
        // one: at time 500, Right puts it at 501.
        cue_ = left ? std::max(down(cue_ == kNone ? time_ : cue_), in_)
                    : std::min((cue_ == kNone ? time_ : cue_) + step, out_);
        time_ = cue_;
        NotifyCuePointTimeChanged(true);
        break;
      case kModeIn:
        // The in point stays at least 1 ms below the out point, and the out point below keeps the
        // same distance: with in at 400, Left does not take it under 401.
        in_ = left ? down(in_) : std::min(in_ + step, out_ > 0 ? out_ - 1 : 0);
        time_ = in_;
        NotifyInPointChanged(true);
        break;
      case kModeOut:
        out_ = left ? std::max(down(out_), in_ + 1) : std::min(out_ + step, duration);
        time_ = out_;
        NotifyOutPointChanged(true);
        break;
      default: break;
    }
    FullRedraw();
    return true;
  }
  if ((vk == unsigned(VK_UP) || vk == unsigned(VK_DOWN)) && focused) {
    // Down goes from time to cue, in, out and back to time; Up goes the other way. Cue is left out
    // while there is no cue point.
    const bool cue = cue_ != kNone;
    if (vk == unsigned(VK_UP))
      mode_ = mode_ == kModeTime ? kModeOut : mode_ == kModeCue ? kModeTime : mode_ == kModeIn ? (cue ? kModeCue : kModeTime) : kModeIn;
    else
      mode_ = mode_ == kModeTime ? (cue ? kModeCue : kModeIn) : mode_ == kModeCue ? kModeIn : mode_ == kModeIn ? kModeOut : kModeTime;
    Invalidate(FALSE);
    return true;
  }
  return false;
}

bool MediaSeekSlider::KeyUp(unsigned vk) {
  // Ends the hold, so the next press starts again with steps of 1 ms.
  holdStart_ = 0;
  const bool focused = m_hWnd && ::GetFocus() == m_hWnd;
  const bool arrowMode = mode_ == kModeTime || mode_ == kModeIn || mode_ == kModeOut;
  if (vk == unsigned(VK_LEFT) || vk == unsigned(VK_RIGHT)) return arrowMode;
  if (vk == unsigned(VK_UP) || vk == unsigned(VK_DOWN)) return arrowMode && focused;
  return false;
}

LRESULT MediaSeekSlider::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN: OnButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_LBUTTONUP: OnButtonUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_MOUSEMOVE:
      if (captured_) {
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        // Windows can send a mouse move without any motion, which must not turn a click into a
        // drag. Once moved_ is set, coming back to the starting pixel still counts as dragging.
        if (!moved_ && x == down_.x && y == down_.y) return 0;
        moved_ = true;
        Drag(x);
      }
      return 0;
    case WM_KEYDOWN:
      if (KeyDown(unsigned(wParam))) return 0;
      break;
    case WM_KEYUP:
      if (KeyUp(unsigned(wParam))) return 0;
      break;
    // Without this the dialog manager would use the arrow keys to move between controls, and
    // KeyDown would not see them.
    case WM_GETDLGCODE: return Default(msg, wParam, lParam) | DLGC_WANTARROWS;
    default: break;
  }
  return Default(msg, wParam, lParam);
}

}  // namespace FLVCore
