// Progress bars: a position within a range, steps and bar colour.
#include <QProgressBar>

#include <algorithm>
#include <optional>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

// Copies the stored state into the Qt bar and takes the lock itself. ControlData stays the source
// of truth, and the bar is only written to here, never read for a position. Without a widget or
// control data it does nothing.
void ProgressToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* bar = w ? WidgetAs<QProgressBar>(hwnd) : nullptr;
  if (!bar || !w->control) return;
  const ControlData& d = *w->control;
  // For progress bars, tracking holds the marquee on/off state set by PBM_SETMARQUEE. Qt shows a
  // busy indicator when minimum and maximum are both 0; the stored range is untouched, so the
  // first sync after the marquee stops restores it.
  if (w->style & PBS_MARQUEE && d.tracking) {
    bar->setRange(0, 0);
    return;
  }
  bar->setRange(d.min, std::max(d.min, d.max));
  bar->setValue(std::clamp(d.pos, d.min, std::max(d.min, d.max)));
  if (d.barColor != CLR_DEFAULT) {
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Highlight, plvgdi::ToQColor(d.barColor));
    bar->setPalette(pal);
  }
}

// Messages handled here return a value; std::nullopt marks those this procedure leaves to its
// caller.
std::optional<LRESULT> ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window*) {
  // Runs fn on the live control data under the lock, then refreshes the widget after the inner
  // scope has released it. The result is 0 if the window or its control data is gone. Getters take
  // this path too, so they also trigger a refresh.
  auto change = [&](auto fn) -> LRESULT {
    LRESULT r;
    {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return 0;
      r = fn(*w->control);
    }
    ProgressToWidget(hwnd);
    return r;
  };
  // std::clamp needs low <= high, hence the inner max. With min 10 and max 5 the upper bound
  // becomes 10, and so does the position.
  auto clampPos = [](ControlData& d) { d.pos = std::clamp(d.pos, d.min, std::max(d.min, d.max)); };
  switch (msg) {
    case PBM_SETRANGE:
      return change([&](ControlData& d) {
        // The previous range is returned as two 16-bit halves, so limits set through
        // PBM_SETRANGE32 lose their upper bits here; PBM_GETRANGE gives them in full.
        const LRESULT old = MAKELONG(static_cast<WORD>(d.min), static_cast<WORD>(d.max));
        d.min = LOWORD(lParam);
        d.max = HIWORD(lParam);
        clampPos(d);
        return old;
      });
    case PBM_SETRANGE32:
      return change([&](ControlData& d) {
        const LRESULT old = MAKELONG(static_cast<WORD>(d.min), static_cast<WORD>(d.max));
        d.min = static_cast<int>(static_cast<intptr_t>(wParam));
        d.max = static_cast<int>(lParam);
        clampPos(d);
        return old;
      });
    case PBM_GETRANGE:
      return change([&](ControlData& d) {
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = {d.min, d.max};
        return static_cast<LRESULT>(wParam ? d.min : d.max);
      });
    case PBM_SETPOS:
      return change([&](ControlData& d) {
        const LRESULT old = d.pos;
        // Going through intptr_t keeps the sign, so a caller passing -5 gets -5 before the clamp,
        // not a huge unsigned value.
        d.pos = static_cast<int>(static_cast<intptr_t>(wParam));
        clampPos(d);
        return old;
      });
    case PBM_DELTAPOS:
      return change([&](ControlData& d) {
        const LRESULT old = d.pos;
        d.pos += static_cast<int>(static_cast<intptr_t>(wParam));
        clampPos(d);
        return old;
      });
    case PBM_SETSTEP:
      return change([&](ControlData& d) {
        const LRESULT old = d.step;
        d.step = static_cast<int>(static_cast<intptr_t>(wParam));
        return old;
      });
    case PBM_STEPIT:
      return change([&](ControlData& d) {
        const LRESULT old = d.pos;
        // With range 0..100, position 95 and step 10, the sum 105 is 5 past the end and the bar
        // restarts at 0 + 5 % 100 = 5. Landing exactly on max does not wrap. The divisor is at
        // least 1, so an empty range cannot divide by zero, and a negative step stops at min
        // through clampPos.
        d.pos += d.step;
        // Past the end the bar starts over from the beginning.
        if (d.pos > d.max) d.pos = d.min + (d.pos - d.max) % std::max(1, d.max - d.min);
        clampPos(d);
        return old;
      });
    case PBM_GETPOS: return change([](ControlData& d) { return static_cast<LRESULT>(d.pos); });
    case PBM_SETBARCOLOR:
      return change([&](ControlData& d) {
        const LRESULT old = d.barColor;
        d.barColor = static_cast<COLORREF>(lParam);
        return old;
      });
    case PBM_SETMARQUEE:
      return change([&](ControlData& d) {
        d.tracking = wParam != 0;
        return LRESULT{TRUE};
      });
    default: break;
  }
  return std::nullopt;
}

QWidget* CreateProgress(Window* w, QWidget* parent) {
  const DWORD style = w->style;
  auto* bar = new QProgressBar(parent);
  bar->setTextVisible(false);
  bar->setOrientation((style & PBS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
  return bar;
}

void SyncProgress(Window* w, QWidget*, Qt::FocusPolicy& focus) {
  focus = Qt::NoFocus;
  ProgressToWidget(w->handle);
}

}  // namespace

extern const ControlKind kProgressKind = {
    .kind = Kind::Progress, .className = PROGRESS_CLASSW, .background = COLOR_3DFACE + 1,
    .proc = ProgressProc, .create = CreateProgress, .sync = SyncProgress};

}  // namespace plvui
