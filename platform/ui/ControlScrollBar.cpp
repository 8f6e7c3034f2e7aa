// Scroll bar controls and the scroll bars of windows (SetScrollInfo and
// friends): range, page and position; the bar does not move by itself.
#include <QScrollBar>

#include <algorithm>
#include <optional>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

// Highest position the thumb can reach, where the last page ends at max. Range 0..99 with page 10
// gives 99 - 9 = 90; page 0 or 1 gives max itself. The page is cast to int before the subtraction
// so that an unsigned 0 does not wrap.
int ScrollMaxPos(const ControlData& d) { return d.max - std::max<int>(static_cast<int>(d.scrollPage) - 1, 0); }

void ScrollBarToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* bar = w ? WidgetAs<QScrollBar>(hwnd) : nullptr;
  if (!bar || !w->control) return;
  ControlData& d = *w->control;
  // Setting the slider can make Qt emit actionTriggered at once. ScrollBarAction returns early
  // while syncing is set, so a refresh from code does not reach the parent as a user scroll.
  Syncing s(d);
  bar->setRange(d.min, std::max(d.min, ScrollMaxPos(d)));
  bar->setPageStep(std::max<int>(1, static_cast<int>(d.scrollPage)));
  bar->setSingleStep(1);
  // During a thumb drag the slider belongs to the mouse. Range and page are still updated, but
  // writing the position would pull the thumb away from the pointer.
  if (!d.tracking) {
    bar->setValue(d.pos);
    bar->setSliderPosition(d.pos);
  }
}

int SetScrollData(ControlData& d, const SCROLLINFO& si) {
  if (si.fMask & SIF_RANGE) {
    d.min = si.nMin;
    d.max = std::max(si.nMin, si.nMax);
  }
  // The page cannot exceed the number of positions in the range: for 0..99 it is capped at 100,
  // which leaves 0 as the only position.
  if (si.fMask & SIF_PAGE) d.scrollPage = std::min<UINT>(si.nPage, static_cast<UINT>(d.max - d.min + 1));
  if (si.fMask & SIF_POS) d.pos = si.nPos;
  // The clamp runs even without SIF_POS, because a new range or page can push the old position
  // out. A range shrunk to 0..4 with a kept page of 10 makes ScrollMaxPos -5, so the max with
  // d.min keeps the bounds in order.
  d.pos = std::clamp(d.pos, d.min, std::max(d.min, ScrollMaxPos(d)));
  return d.pos;
}

void GetScrollData(const ControlData& d, SCROLLINFO* si) {
  if (si->fMask & SIF_RANGE) {
    si->nMin = d.min;
    si->nMax = d.max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = d.scrollPage;
  if (si->fMask & SIF_POS) si->nPos = d.pos;
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = d.tracking ? d.trackPos : d.pos;
}

std::optional<LRESULT> ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const bool vertical = (snapshot->style & SBS_VERT) != 0;
  // Same pattern as the progress bar: change the data under the lock, release it, then let
  // ScrollBarToWidget lock again and refresh.
  auto withData = [&](auto fn) -> LRESULT {
    LRESULT r;
    {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return 0;
      r = fn(*w->control);
    }
    ScrollBarToWidget(hwnd);
    return r;
  };
  switch (msg) {
    case SBM_SETPOS:
      return withData([&](ControlData& d) {
        const LRESULT old = d.pos;
        SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(wParam), 0};
        SetScrollData(d, si);
        return old;
      });
    case SBM_GETPOS: return withData([](ControlData& d) { return static_cast<LRESULT>(d.pos); });
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW:
      return withData([&](ControlData& d) {
        const LRESULT old = d.pos;
        SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wParam), static_cast<int>(lParam), 0, 0, 0};
        SetScrollData(d, si);
        return old;
      });
    case SBM_GETRANGE:
      return withData([&](ControlData& d) {
        if (wParam) *reinterpret_cast<int*>(wParam) = d.min;
        if (lParam) *reinterpret_cast<int*>(lParam) = d.max;
        return LRESULT{0};
      });
    case SBM_SETSCROLLINFO:
      return withData([&](ControlData& d) {
        const auto* si = reinterpret_cast<const SCROLLINFO*>(lParam);
        // Unlike SBM_SETPOS and SBM_SETRANGE, which return the old position, this returns the new
        // one after clamping. A null pointer changes nothing and yields the current position.
        return si ? static_cast<LRESULT>(SetScrollData(d, *si)) : static_cast<LRESULT>(d.pos);
      });
    case SBM_GETSCROLLINFO:
      return withData([&](ControlData& d) {
        auto* si = reinterpret_cast<SCROLLINFO*>(lParam);
        if (!si) return LRESULT{FALSE};
        GetScrollData(d, si);
        return LRESULT{TRUE};
      });
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      WORD code;
      // A key only notifies the parent; the stored position stays until the parent sets a new one.
      if (ScrollCodeForKey(wParam, &code)) NotifyScroll(hwnd, vertical, code, 0);
      return 0;
    }
    case WM_KEYUP: {
      WORD code;
      if (ScrollCodeForKey(wParam, &code)) NotifyScroll(hwnd, vertical, SB_ENDSCROLL, 0);
      return 0;
    }
    case WM_LBUTTONDOWN:
      withData([](ControlData& d) {
        // Cleared before the replay so that only an action triggered by this press counts when the
        // button comes up.
        d.actionInPress = false;
        return LRESULT{0};
      });
      ReplayInput(hwnd, msg);
      return 0;
    case WM_LBUTTONUP: {
      ReplayInput(hwnd, msg);
      bool end = false;
      withData([&](ControlData& d) {
        // Read after the replay: if that ran ScrollBarReleased, the flag is already cleared and
        // SB_ENDSCROLL has been sent, so it is not sent twice.
        end = d.actionInPress;
        d.actionInPress = false;
        return LRESULT{0};
      });
      if (end) NotifyScroll(hwnd, vertical, SB_ENDSCROLL, 0);
      return 0;
    }
    default: break;
  }
  return std::nullopt;
}

// The bar does not move by itself: line and page actions only notify.
void ScrollBarAction(HWND hwnd, QScrollBar* bar, int action) {
  WORD code;
  if (!ScrollCodeForAction(action, &code)) return;
  bool vertical;
  int track = 0;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || w->control->syncing) return;
    ControlData& d = *w->control;
    vertical = (w->style & SBS_VERT) != 0;
    if (code == SB_THUMBTRACK) {
      d.tracking = true;
      // A drag records the thumb's place in trackPos only; d.pos keeps the last position the
      // parent set.
      d.trackPos = bar->sliderPosition();
      track = d.trackPos;
    } else {
      d.actionInPress = true;
      Syncing s(d);
      // Qt emits actionTriggered after moving the slider position but before taking it over as the
      // value. Putting d.pos back at this point cancels the move.
      bar->setSliderPosition(d.pos);
    }
  }
  // Sent with the lock released, since the parent's handler will usually call back into
  // SetScrollInfo.
  NotifyScroll(hwnd, vertical, code, track);
}

void ScrollBarReleased(HWND hwnd) {
  bool vertical;
  int track;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || !w->control->tracking) return;
    vertical = (w->style & SBS_VERT) != 0;
    track = w->control->trackPos;
  }
  // tracking is still set here, so a parent asking for SIF_TRACKPOS in its handler gets the
  // dragged position and not the old one.
  NotifyScroll(hwnd, vertical, SB_THUMBPOSITION, track);
  {
    Lock lock(Mutex());
    // The window is looked up again because the parent's handler may have destroyed it.
    Window* w = W(hwnd);
    if (!w || !w->control) return;
    w->control->tracking = false;
    w->control->actionInPress = false;
  }
  NotifyScroll(hwnd, vertical, SB_ENDSCROLL, 0);
  // With tracking off, the thumb settles on d.pos. Dragged from 20 to 50, it returns to 20 unless
  // the parent has set another position.
  ScrollBarToWidget(hwnd);
}

QWidget* CreateScrollBar(Window* w, QWidget* parent) {
  const HWND hwnd = w->handle;
  const DWORD style = w->style;
  auto* bar = new QScrollBar((style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
  // The handlers capture the HWND, not the Window pointer, and look the window up under the lock
  // on each call. Using bar as context ends the connections together with the widget.
  QObject::connect(bar, &QAbstractSlider::actionTriggered, bar,
                   [hwnd, bar](int action) { ScrollBarAction(hwnd, bar, action); });
  QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [hwnd] { ScrollBarReleased(hwnd); });
  return bar;
}

void SyncScrollBar(Window* w, QWidget*, Qt::FocusPolicy&) { ScrollBarToWidget(w->handle); }

UINT ScrollBarColorMessage(const Window*) { return WM_CTLCOLORSCROLLBAR; }

}  // namespace

extern const ControlKind kScrollBarKind = {
    .kind = Kind::ScrollBar, .className = WC_SCROLLBARW, .classStyle = CS_DBLCLKS | CS_PARENTDC, .proc = ScrollBarProc,
    .create = CreateScrollBar, .sync = SyncScrollBar, .colorMessage = ScrollBarColorMessage};

}  // namespace plvui

using namespace plvui;

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!info) return 0;
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  int pos;
  bool frameChanged;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return 0;
    // A window's own bars are stored as SCROLLINFO. Copying through a temporary ControlData lets
    // them share the capping and clamping of SetScrollData with the controls.
    ControlData d;
    SCROLLINFO& s = w->scroll[bar];
    const SCROLLINFO before = s;
    d.min = s.nMin;
    d.max = s.nMax;
    d.scrollPage = s.nPage;
    d.pos = s.nPos;
    pos = SetScrollData(d, *info);
    s.nMin = d.min;
    s.nMax = d.max;
    s.nPage = d.scrollPage;
    s.nPos = d.pos;
    frameChanged = UpdateOwnScrollBarStyle(w, bar, before, (info->fMask & SIF_DISABLENOSCROLL) != 0);
  }
  // A bar that comes or goes changes the client area.
  if (frameChanged)
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  else
    SyncWidget(hwnd);
  return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (!info) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
  if (bar != SB_HORZ && bar != SB_VERT) return FALSE;
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  const SCROLLINFO& s = w->scroll[bar];
  if (info->fMask & SIF_RANGE) {
    info->nMin = s.nMin;
    info->nMax = s.nMax;
  }
  if (info->fMask & SIF_PAGE) info->nPage = s.nPage;
  if (info->fMask & SIF_POS) info->nPos = s.nPos;
  // Each of the window's two bars has its own drag state; outside a drag the track position equals
  // the normal one.
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = w->scrollTracking[bar] ? w->scrollTrackPos[bar] : s.nPos;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  // nPos starts at 0, which is what the caller gets back when the lookup fails.
  SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, bar, &old);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old.nPos;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  // Only the range is selected, so the page is kept, while the position may move: at 80, a new
  // range of 0..50 with page 1 brings it to 50.
  SCROLLINFO si{sizeof si, SIF_RANGE, min, max, 0, 0, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* min, int* max) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(hwnd, bar, &si)) return FALSE;
  // Either pointer may be null, and on failure neither output is written.
  if (min) *min = si.nMin;
  if (max) *max = si.nMax;
  return TRUE;
}
