// Trackbars: a position within a range moved by keys, wheel and mouse;
// the parent hears TB_* codes through WM_HSCROLL or WM_VSCROLL.
#include <QSlider>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

// The span of a full 32-bit range does not fit an int: it is cut to the largest.
int TrackSpan(const ControlData& d) {
  // Widening before the subtraction avoids signed overflow: -2147483648..2147483647 has a span of
  // 4294967295, which is cut to 2147483647.
  return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(d.max) - d.min, INT32_MAX));
}
// A negative page selects the default, a fifth of the span: 20 for 0..100, and 1 rather than 0 for
// 0..3. A page of 0 counts as set.
int TrackPage(const ControlData& d) { return d.page >= 0 ? d.page : std::max(1, TrackSpan(d) / 5); }

// Copies ControlData into the slider and does nothing while there is no widget. ControlData is the
// master copy, so a change goes there first and is then mirrored here.
void TrackbarToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* slider = w ? WidgetAs<QSlider>(hwnd) : nullptr;
  if (!slider || !w->control) return;
  ControlData& d = *w->control;
  Syncing s(d);
  slider->setRange(d.min, d.max);
  slider->setSingleStep(d.line);
  slider->setPageStep(TrackPage(d));
  // During a thumb drag the slider leads. Writing pos back would move the thumb under the user's
  // mouse.
  if (!d.tracking) slider->setValue(d.pos);
  if (w->style & TBS_NOTICKS) {
    slider->setTickPosition(QSlider::NoTicks);
  } else {
    const bool vert = w->style & TBS_VERT;
    if (w->style & TBS_BOTH) slider->setTickPosition(QSlider::TicksBothSides);
    else if (w->style & TBS_TOP) slider->setTickPosition(vert ? QSlider::TicksLeft : QSlider::TicksAbove);
    else slider->setTickPosition(vert ? QSlider::TicksRight : QSlider::TicksBelow);
    // Without TBS_AUTOTICKS the interval is the whole span, so 0..100 gets marks just at its ends.
    // The floor of 1 matters because Qt takes an interval of 0 as leave to choose one itself.
    slider->setTickInterval((w->style & TBS_AUTOTICKS) ? std::max(1, d.ticFreq) : std::max(1, TrackSpan(d)));
  }
}

// Shared by keys and wheel: stores the clamped position, mirrors it, then tells the parent. The
// lock is dropped before the notification because the parent's handler runs inside it and may send
// messages back to this trackbar.
void TrackbarMove(HWND hwnd, WORD code, int newPos) {
  bool vertical;
  int pos;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control) return;
    ControlData& d = *w->control;
    // std::clamp needs min <= max. The three range messages below each restore that order before
    // they clamp.
    d.pos = std::clamp(newPos, d.min, d.max);
    pos = d.pos;
    vertical = (w->style & TBS_VERT) != 0;
  }
  TrackbarToWidget(hwnd);
  NotifyScroll(hwnd, vertical, code, pos);
}

// An empty result hands the message on to CommonProc. The snapshot is used just for its style;
// position and range are read from the live window under the lock.
std::optional<LRESULT> TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const bool vertical = (snapshot->style & TBS_VERT) != 0;
  // Runs fn under the lock and gives 0 when the window or its data is gone, so the locals a caller
  // fills through it need sensible starting values.
  auto data = [&](auto fn) -> LRESULT {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control) return 0;
    return fn(*w->control);
  };
  // The result is kept across the widget update, since the page and line size messages return the
  // old value.
  auto change = [&](auto fn) -> LRESULT {
    LRESULT r = data(fn);
    TrackbarToWidget(hwnd);
    return r;
  };
  switch (msg) {
    case TBM_GETPOS: return data([](ControlData& d) { return static_cast<LRESULT>(d.pos); });
    case TBM_GETRANGEMIN: return data([](ControlData& d) { return static_cast<LRESULT>(d.min); });
    case TBM_GETRANGEMAX: return data([](ControlData& d) { return static_cast<LRESULT>(d.max); });
    case TBM_SETPOS:
      return change([&](ControlData& d) {
        d.pos = std::clamp(static_cast<int>(lParam), d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETPOSNOTIFY: {
      change([&](ControlData& d) {
        d.pos = std::clamp(static_cast<int>(lParam), d.min, d.max);
        return LRESULT{0};
      });
      // Read back after clamping, so the parent hears the stored position: 150 on a 0..100 range
      // is reported as 100.
      const int pos = static_cast<int>(data([](ControlData& d) { return static_cast<LRESULT>(d.pos); }));
      NotifyScroll(hwnd, vertical, TB_THUMBPOSITION, pos);
      NotifyScroll(hwnd, vertical, TB_ENDTRACK, pos);
      return 0;
    }
    case TBM_SETRANGE:
      return change([&](ControlData& d) {
        // The SHORT cast restores the sign of a 16-bit limit: a low word of 0xFFF6 becomes -10,
        // not 65526.
        d.min = static_cast<SHORT>(LOWORD(lParam));
        d.max = static_cast<SHORT>(HIWORD(lParam));
        // A reversed range is turned round, so 100..0 is stored as 0..100.
        if (d.max < d.min) std::swap(d.min, d.max);
        d.pos = std::clamp(d.pos, d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETRANGEMIN:
      return change([&](ControlData& d) {
        d.min = static_cast<int>(lParam);
        // A minimum above the maximum pulls the maximum up: 150 set on 0..100 gives 150..150, and
        // the position follows.
        d.max = std::max(d.max, d.min);
        d.pos = std::clamp(d.pos, d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETRANGEMAX:
      return change([&](ControlData& d) {
        d.max = static_cast<int>(lParam);
        // The mirror case: a maximum of -5 set on 0..100 pulls the minimum down to -5.
        d.min = std::min(d.max, d.min);
        d.pos = std::clamp(d.pos, d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETTICFREQ:
      return change([&](ControlData& d) {
        d.ticFreq = std::max(1, static_cast<int>(wParam));
        return LRESULT{0};
      });
    case TBM_SETTIC: return TRUE;
    case TBM_CLEARTICS: return 0;
    case TBM_SETPAGESIZE:
      return change([&](ControlData& d) {
        // The old value is the page in effect, so with a negative page stored and a range of
        // 0..100 it is 20.
        const LRESULT old = TrackPage(d);
        d.page = std::max(0, static_cast<int>(lParam));
        return old;
      });
    case TBM_GETPAGESIZE: return data([](ControlData& d) { return static_cast<LRESULT>(TrackPage(d)); });
    case TBM_SETLINESIZE:
      return change([&](ControlData& d) {
        const LRESULT old = d.line;
        d.line = std::max(0, static_cast<int>(lParam));
        return old;
      });
    case TBM_GETLINESIZE: return data([](ControlData& d) { return static_cast<LRESULT>(d.line); });
    // Makes IsDialogMessageW dispatch the arrow keys to the trackbar instead of moving the focus
    // within the group.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      int pos = 0, line = 1, page = 1, min = 0, max = 0;
      data([&](ControlData& d) {
        pos = d.pos;
        line = d.line;
        page = TrackPage(d);
        min = d.min;
        max = d.max;
        return LRESULT{0};
      });
      WORD code;
      if (!ScrollCodeForKey(wParam, &code)) return 0;
      // The target may lie outside the range, as TrackbarMove clamps it: 95 plus a page of 20 on
      // 0..100 ends at 100. ScrollCodeForKey yields six codes, so the last branch is the bottom
      // one.
      const int target = code == TB_LINEUP     ? pos - line
                         : code == TB_LINEDOWN ? pos + line
                         : code == TB_PAGEUP   ? pos - page
                         : code == TB_PAGEDOWN ? pos + page
                         : code == TB_TOP      ? min
                                               : max;
      TrackbarMove(hwnd, code, target);
      return 0;
    }
    // Releasing a scroll key closes the run of codes its key-downs sent, however often the key
    // repeated.
    case WM_KEYUP: {
      WORD code;
      if (ScrollCodeForKey(wParam, &code))
        NotifyScroll(hwnd, vertical, TB_ENDTRACK,
                     static_cast<int>(data([](ControlData& d) { return static_cast<LRESULT>(d.pos); })));
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // Whole notches count: a delta of 240 gives 2, while 60 gives 0 and moves nothing.
      const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
      if (!notches) return 0;
      int pos = 0, line = 1;
      data([&](ControlData& d) {
        pos = d.pos;
        line = d.line;
        return LRESULT{0};
      });
      // Turning the wheel up lowers the position: two notches from 50 with a line of 5 give 40.
      TrackbarMove(hwnd, notches > 0 ? TB_LINEUP : TB_LINEDOWN, pos - notches * line);
      NotifyScroll(hwnd, vertical, TB_ENDTRACK,
                   static_cast<int>(data([](ControlData& d) { return static_cast<LRESULT>(d.pos); })));
      return 0;
    }
    case WM_LBUTTONDOWN:
      data([](ControlData& d) {
        // Cleared before the replay, so that a set flag at button-up comes from an action of this
        // press.
        d.actionInPress = false;
        return LRESULT{0};
      });
      ReplayInput(hwnd, msg);
      return 0;
    case WM_LBUTTONUP: {
      // The replay comes first because it can end a thumb drag. TrackbarReleased then clears
      // actionInPress and sends TB_ENDTRACK itself, and the test below does not send it twice.
      ReplayInput(hwnd, msg);
      bool endTrack = false;
      int pos = 0;
      data([&](ControlData& d) {
        endTrack = d.actionInPress;
        d.actionInPress = false;
        pos = d.pos;
        return LRESULT{0};
      });
      if (endTrack) NotifyScroll(hwnd, vertical, TB_ENDTRACK, pos);
      return 0;
    }
    default: break;
  }
  return std::nullopt;
}

// Qt slider actions become trackbar codes; the slider's position is the new one.
void TrackbarAction(HWND hwnd, QSlider* slider, int action) {
  WORD code;
  if (!ScrollCodeForAction(action, &code)) return;
  bool vertical;
  int pos;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    // Actions raised while ControlData is being mirrored are not the user's and must not reach the
    // parent.
    if (!w || !w->control || w->control->syncing) return;
    ControlData& d = *w->control;
    // Qt emits actionTriggered before value() changes, so value() would still give the old
    // position here.
    d.pos = std::clamp(slider->sliderPosition(), d.min, d.max);
    d.tracking = code == TB_THUMBTRACK;
    // Line and page actions get their TB_ENDTRACK at button-up; a thumb drag gets it from
    // TrackbarReleased.
    if (code != TB_THUMBTRACK) d.actionInPress = true;
    pos = d.pos;
    vertical = (w->style & TBS_VERT) != 0;
  }
  NotifyScroll(hwnd, vertical, code, pos);
}

void TrackbarReleased(HWND hwnd) {
  bool vertical;
  int pos;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || !w->control->tracking) return;
    // The flags fall before the parent is told, so a TBM_SETPOS sent from its handler moves the
    // slider again.
    w->control->tracking = false;
    w->control->actionInPress = false;
    pos = w->control->pos;
    vertical = (w->style & TBS_VERT) != 0;
  }
  NotifyScroll(hwnd, vertical, TB_THUMBPOSITION, pos);
  NotifyScroll(hwnd, vertical, TB_ENDTRACK, pos);
}

QWidget* CreateTrackbar(Window* w, QWidget* parent) {
  const HWND hwnd = w->handle;
  const DWORD style = w->style;
  auto* slider = new QSlider((style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
  // Win32 trackbars have their minimum at the top.
  if (style & TBS_VERT) slider->setInvertedAppearance(true);
  // The handlers capture the handle and look the window up on each call, so a window already gone
  // is noticed. With the slider as context, the connections end with it.
  QObject::connect(slider, &QAbstractSlider::actionTriggered, slider,
                   [hwnd, slider](int action) { TrackbarAction(hwnd, slider, action); });
  QObject::connect(slider, &QAbstractSlider::sliderReleased, slider, [hwnd] { TrackbarReleased(hwnd); });
  return slider;
}

void SyncTrackbar(Window* w, QWidget*, Qt::FocusPolicy&) { TrackbarToWidget(w->handle); }

UINT TrackbarColorMessage(const Window*) { return WM_CTLCOLORSTATIC; }

}  // namespace

extern const ControlKind kTrackbarKind = {
    .kind = Kind::Trackbar, .className = TRACKBAR_CLASSW, .classStyle = CS_DBLCLKS, .background = COLOR_3DFACE + 1,
    .proc = TrackbarProc, .create = CreateTrackbar, .sync = SyncTrackbar, .colorMessage = TrackbarColorMessage};

}  // namespace plvui
