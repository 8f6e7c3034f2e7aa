// A window's own scroll bars: the bars of WS_VSCROLL and WS_HSCROLL beside
// and below the client area of windows the system draws itself (controls
// keep their widgets' own bars). The data is set with SetScrollInfo; a bar
// appears when its range becomes scrollable and goes when it stops being so
// (unless SIF_DISABLENOSCROLL keeps it, disabled). The bar does not move by
// itself: its actions reach the window as WM_VSCROLL / WM_HSCROLL with a
// null bar handle, and the window sets the new position.
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

bool DrawsOwnBars(const Window* w) { return w->cls && (w->cls->kind == Kind::User || w->cls->kind == Kind::Dialog); }

constexpr DWORD kBarStyle[2] = {WS_HSCROLL, WS_VSCROLL};

bool HasBar(const Window* w, int bar) { return DrawsOwnBars(w) && (w->style & kBarStyle[bar]) != 0; }

bool Scrollable(const SCROLLINFO& s) {
  const int page = static_cast<int>(std::min<UINT>(s.nPage, 0x7FFFFFFF));
  return s.nMax - std::max(page - 1, 0) > s.nMin;
}

int MaxPos(const SCROLLINFO& s) {
  const int page = static_cast<int>(std::min<UINT>(s.nPage, 0x7FFFFFFF));
  return std::max(s.nMin, s.nMax - std::max(page - 1, 0));
}

// Sends the bar's scroll code to its window (no lock held).
void NotifyOwner(HWND hwnd, int bar, WORD code, int pos) {
  SendMessageW(hwnd, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)), 0);
}

void OwnBarAction(HWND hwnd, int bar, QScrollBar* widget, int action) {
  WORD code;
  if (!ScrollCodeForAction(action, &code)) return;
  int track = 0;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return;
    if (code == SB_THUMBTRACK) {
      w->scrollTracking[bar] = true;
      w->scrollTrackPos[bar] = widget->sliderPosition();
      track = w->scrollTrackPos[bar];
    } else {
      // Line and page actions only notify; the window moves the thumb.
      QSignalBlocker block(widget);
      widget->setSliderPosition(w->scroll[bar].nPos);
    }
  }
  NotifyOwner(hwnd, bar, code, track);
}

void OwnBarReleased(HWND hwnd, int bar) {
  int track;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !w->scrollTracking[bar]) return;
    track = w->scrollTrackPos[bar];
  }
  NotifyOwner(hwnd, bar, SB_THUMBPOSITION, track);
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return;
    w->scrollTracking[bar] = false;
    SyncOwnScrollBars(w);
  }
  NotifyOwner(hwnd, bar, SB_ENDSCROLL, 0);
}

}  // namespace

QRect ClientArea(const Window* w) {
  int width = w->rect.width(), height = std::max(0, w->rect.height() - w->menuBarHeight);
  if (HasBar(w, SB_VERT)) width = std::max(0, width - GetSystemMetrics(SM_CXVSCROLL));
  if (HasBar(w, SB_HORZ)) height = std::max(0, height - GetSystemMetrics(SM_CYHSCROLL));
  return QRect(0, 0, width, height);
}

bool UpdateOwnScrollBarStyle(Window* w, int bar, const SCROLLINFO& before, bool keepShown) {
  if (!DrawsOwnBars(w)) return false;
  const bool wasScrollable = Scrollable(before);
  const bool now = Scrollable(w->scroll[bar]);
  const DWORD flag = kBarStyle[bar];
  if (now && !wasScrollable && !(w->style & flag)) {
    w->style |= flag;
    return true;
  }
  if (!now && wasScrollable && (w->style & flag) && !keepShown) {
    w->style &= ~flag;
    return true;
  }
  return false;
}

void SyncOwnScrollBars(Window* w) {
  if (!w->frame || !IsGuiThread()) return;
  const QRect client = ClientArea(w);
  const bool topLevel = !(w->style & WS_CHILD);
  const int top = topLevel ? w->menuBarHeight : 0;
  const HWND hwnd = w->handle;
  for (int bar : {SB_HORZ, SB_VERT}) {
    QPointer<QWidget>& slot = w->scrollBar[bar];
    if (!HasBar(w, bar)) {
      if (slot) {
        slot->hide();
        slot->deleteLater();
      }
      slot = nullptr;
      continue;
    }
    auto* widget = qobject_cast<QScrollBar*>(slot.data());
    if (!widget) {
      widget = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, w->frame);
      widget->setProperty("plvOwnScrollBar", QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(hwnd)));
      widget->setFocusPolicy(Qt::NoFocus);
      QObject::connect(widget, &QAbstractSlider::actionTriggered, widget,
                       [hwnd, bar, widget](int action) { OwnBarAction(hwnd, bar, widget, action); });
      QObject::connect(widget, &QAbstractSlider::sliderReleased, widget, [hwnd, bar] { OwnBarReleased(hwnd, bar); });
      slot = widget;
    }
    const int thickness = GetSystemMetrics(bar == SB_VERT ? SM_CXVSCROLL : SM_CYHSCROLL);
    const QRect place = bar == SB_VERT ? QRect(client.width(), top, thickness, client.height())
                                       : QRect(0, top + client.height(), client.width(), thickness);
    QSignalBlocker block(widget);
    if (widget->geometry() != place) widget->setGeometry(place);
    const SCROLLINFO& s = w->scroll[bar];
    widget->setRange(s.nMin, MaxPos(s));
    widget->setPageStep(std::max<int>(1, static_cast<int>(std::min<UINT>(s.nPage, 0x7FFFFFFF))));
    widget->setSingleStep(1);
    widget->setEnabled(Scrollable(s) && !(w->style & WS_DISABLED));
    if (!w->scrollTracking[bar]) {
      widget->setValue(s.nPos);
      widget->setSliderPosition(s.nPos);
    }
    widget->raise();
    widget->setVisible(true);
  }
}

}  // namespace plvui
