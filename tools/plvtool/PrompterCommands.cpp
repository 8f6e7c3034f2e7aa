// plvtool prompter ...: the teleprompter's script wrapped, drawn, scrolled
// and driven from the shell.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/present/D3dWindowSink.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UserMessaging.h"
#include "platform/ui/UserWindows.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/TeleprompterWindow.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"
#include "tools/plvtool/WindowShot.h"

#include "studio/prompter/ActionTile.h"
#include "tools/plvtool/PrompterStage.h"

namespace plvtool {
namespace {

using namespace Quelbrook;
using namespace prompter;

// Loads the script into a bare CD3DTeleprompter, with no window, and prints the line breaks it
// computed. A --font value is applied after the script is read, so it overrides the script's own
// font.
int PrompterLines(const Args& args) {
  std::string path, font;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--font" && i + 1 < args.size()) font = args[++i];
    else if (path.empty()) path = args[i];
    else return Fail("prompter lines: usage: prompter lines SCRIPT [--font FACE:HEIGHT[:FLAGS]]");
  }
  if (path.empty()) return Fail("prompter lines: usage: prompter lines SCRIPT [--font FACE:HEIGHT[:FLAGS]]");
  Script script;
  std::string error;
  if (!ReadScript(path, &script, &error)) return Fail("prompter lines: " + error);
  if (!font.empty() && !ParseFont(font, &script)) return Fail("prompter lines: bad --font " + font);
  CD3DTeleprompter prompter;
  // After the construction, which starts the process at speed 10.
  if (script.speed >= 1 && script.speed <= 20) StoreTeleprompterSpeed(static_cast<uint32_t>(script.speed));
  SetTeleprompterText(prompter, &script.text, script.height, script.face, script.flags);
  if (!prompter.ScriptFont()) return Fail("prompter lines: no font for the script");
  std::printf("line-height %d\n", prompter.LineHeight());
  const auto& lines = prompter.LineIndex();
  const std::u16string_view text = prompter.Text();
  // The index holds boundaries, not lines: each line runs from one entry up to the next, and the
  // last entry only closes the last line. Entries 0, 6, 11 print two lines, 0 to 6 and 6 to 11; an
  // empty index prints none.
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const int32_t s = lines[k], e = lines[k + 1];
    // A closing newline counts in the printed end but not in the width. "Hello" plus newline at 0
    // to 6 is measured over 0 to 5. The e > s test keeps an empty line from looking at the
    // character before it.
    const int32_t visible = (e > s && text[static_cast<size_t>(e - 1)] == 10) ? e - 1 : e;
    std::printf("line %zu start %d end %d width %s\n", k, s, e, Num(prompter.MeasureSpan(s, visible)).c_str());
  }
  return 0;
}


// Draws a single frame as it would stand T seconds into the scroll. ParseRender takes the script
// and the options, so the one argument left in rest is the output path.
int PrompterRender(const Args& args) {
  RenderOptions o;
  std::string error;
  if (!ParseRender(args, &o, &error)) return Fail("prompter render: " + error);
  if (o.rest.size() != 1) return Fail("prompter render: usage: prompter render SCRIPT OUT.png --at T [options]");
  Stage s;
  if (!SetUp(o, &s, &error)) return Fail("prompter render: " + error);
  CQBTPDirWnd& p = *s.prompter;
  // Seconds become 100 ns units, rounded down: --at 1.5 gives 15000000.
  const int64_t ticks = static_cast<int64_t>(std::floor(o.at * 1e7));
  p.SetScrollPosition(static_cast<float>(o.from) + CD3DTeleprompter::TicksToPixels(ticks), false);
  // The redraw is only queued here; Pump has to run it before LastFrameResult and the window shot
  // can speak of this frame.
  PostMessageW(p.m_hWnd, kTeleprompterRedrawMessage, 0, 0);
  Pump();
  if (p.LastFrameResult()) return Fail("prompter render: frame: " + Hex(p.LastFrameResult()));
  // The window as shown: the frame presented into its client area with the
  // scroll bar beside it, or stretched over the screen while full screen.
  if (!SaveWindowShot(p.m_hWnd, o.rest[0])) return Fail("prompter render: cannot write " + o.rest[0]);
  PrintFrame(p);
  return 0;
}

PLV_COMMAND("prompter render",
            "SCRIPT OUT.png --at T [--size WxH] [--speed N] [--from Y] [--font FACE:HEIGHT[:FLAGS]] "
            "[--action OFFSET[:TYPE[:SECONDS]]]... [--select A:B] [--reverse] [--full-screen WxH]",
            PrompterRender);

// Waits on the clock seam until `due` (100 ns): sleeps to a millisecond
// before it, then polls.
void WaitUntil(IClock& clock, int64_t due, VirtualClock* virtualClock) {
  // Virtual time jumps straight to the due time, so no real waiting happens. When the time has
  // already passed the clock is left alone and never moves back.
  if (virtualClock) {
    if (virtualClock->Now() < due) virtualClock->Advance(due - virtualClock->Now());
    return;
  }
  // The time is read again after each wait, so a sleep that ends early or late does no harm. With
  // 5.4 ms left, ms is 5 and the thread sleeps 4 ms; at 1 ms or less it yields instead, as a sleep
  // could overshoot.
  for (int64_t now = clock.Now(); now < due; now = clock.Now()) {
    const int64_t ms = (due - now) / kClockTicksPerMs;
    if (ms > 1) clock.Sleep(static_cast<DWORD>(ms - 1));
    else std::this_thread::yield();
  }
}

// Scrolls the script at a fixed tick rate and measures how well the frames keep up. Its own
// options are picked out first and everything else goes to ParseRender. Dropped ticks are reported
// in the summary and do not change the exit code.
int PrompterScroll(const Args& args) {
  Args rest;
  double fps = 0, seconds = 0;
  bool virtualTime = false;
  std::string logPath;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--fps" && more) {
      if (!ParseNumber(args[++i], &fps) || fps < 1 || fps > 1000) return Fail("prompter scroll: bad --fps");
    } else if (args[i] == "--seconds" && more) {
      if (!ParseNumber(args[++i], &seconds) || seconds < 0 || seconds > 3600)
        return Fail("prompter scroll: bad --seconds");
    } else if (args[i] == "--virtual-clock") {
      virtualTime = true;
    } else if (args[i] == "--log" && more) {
      logPath = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  // An accepted --fps is at least 1, so this catches only a missing one. A missing --seconds stays
  // 0, which runs no ticks and still prints the summary.
  if (!(fps > 0)) return Fail("prompter scroll: usage: prompter scroll SCRIPT --fps F --seconds S [--virtual-clock] "
                              "[--log FILE] [render options]");
  RenderOptions o;
  std::string error;
  if (!ParseRender(rest, &o, &error)) return Fail("prompter scroll: " + error);
  if (!o.rest.empty()) return Fail("prompter scroll: unexpected " + o.rest[0]);
  // Opened before the stage is built, so an unwritable path fails before any window exists. From
  // here on, each way out has to close the log.
  FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
  if (!logPath.empty() && !log) return Fail("prompter scroll: cannot write " + logPath);
  std::unique_ptr<VirtualClock> virtualClock;
  std::unique_ptr<ScopedClock> scoped;
  // The virtual clock has to be in place before SetUp and GetClock run, so that they see it. The
  // scope is declared after the clock it points to and is therefore destroyed before it.
  if (virtualTime) {
    virtualClock = std::make_unique<VirtualClock>(0);
    scoped = std::make_unique<ScopedClock>(virtualClock.get());
  }
  Stage s;
  if (!SetUp(o, &s, &error)) {
    if (log) std::fclose(log);
    return Fail("prompter scroll: " + error);
  }
  CQBTPDirWnd& p = *s.prompter;
  IClock& clock = GetClock();
  // A partial last tick is not run: 0.99 s at 30 fps is 29.7, so 29 ticks.
  const int64_t ticks = static_cast<int64_t>(std::floor(seconds * fps));
  int64_t dropped = 0, lateMax = 0;
  std::vector<bool> crossed(s.actions.size(), false);
  const int64_t start = clock.Now();
  for (int64_t n = 0; n < ticks; ++n) {
    // From n, never accumulated: the scroll of tick n is exact at any rate.
    const int64_t offset = static_cast<int64_t>(std::floor(static_cast<double>(n) * 1e7 / fps));
    const int64_t due = start + offset;
    // The due time of the following tick, by the same formula, so the two agree to the unit. At 60
    // fps tick 1 is due at 166666 and ends at 333333.
    const int64_t next = start + static_cast<int64_t>(std::floor(static_cast<double>(n + 1) * 1e7 / fps));
    WaitUntil(clock, due, virtualClock.get());
    // Both counters are read before the scroll moves, so the later comparisons tell what this tick
    // alone caused.
    const int32_t posted = p.Refreshes();
    const int64_t framesBefore = p.FramesDrawn();
    p.SetScrollPosition(static_cast<float>(o.from) + CD3DTeleprompter::TicksToPixels(offset), false);
    // If moving the scroll did not ask for a refresh, for instance because the position is
    // unchanged, one is posted here. That way each tick attempts a frame without asking twice.
    if (p.Refreshes() == posted) PostMessageW(p.m_hWnd, kTeleprompterRedrawMessage, 0, 0);
    Pump();
    const bool drawn = p.FramesDrawn() > framesBefore && p.LastFrameResult() == 0;
    const int64_t presented = drawn ? p.LastPresentTime() : clock.Now();
    // A tick is dropped when no frame was drawn successfully or when it was presented once the
    // next tick was already due. At 50 fps tick 3 is due at 600000: a frame at 799999 counts, one
    // at 800000 does not.
    if (!drawn || presented >= next) ++dropped;
    lateMax = std::max(lateMax, presented - due);
    if (log)
      std::fprintf(log, "tick %lld due %lld presented %lld scroll %s\n", static_cast<long long>(n),
                   static_cast<long long>(due - start), static_cast<long long>(presented - start),
                   Num(p.ScrollPosition()).c_str());
    // A tile crosses the read line when its top first reaches the top margin.
    for (size_t i = 0; i < s.actions.size(); ++i) {
      // The tile's top on screen is its anchor less the scroll: with anchor 500 and margin 40 it
      // crosses at scroll 460. An action without a tile is tried again on later ticks, and the
      // crossed flag keeps each crossing to one log line. The time logged is the tick's due time,
      // not the time of presentation.
      const Action* tile = p.FindTile(s.actions[i].get());
      if (crossed[i] || !tile || tile->Anchor() - p.ScrollPosition() > p.TileTopMargin()) continue;
      crossed[i] = true;
      if (log)
        std::fprintf(log, "cross %zu anchor %s tick %lld time %lld\n", i, Num(tile->Anchor()).c_str(),
                     static_cast<long long>(n), static_cast<long long>(due - start));
    }
  }
  // The summary ends the log too.
  char summary[96];
  // Three 64-bit numbers take at most 20 characters each and the fixed text 26, so the longest
  // line, with its terminator, needs 87 of the 96 bytes.
  std::snprintf(summary, sizeof summary, "ticks %lld dropped %lld late-max %lld\n", static_cast<long long>(ticks),
                static_cast<long long>(dropped), static_cast<long long>(lateMax));
  if (log) {
    std::fputs(summary, log);
    std::fclose(log);
  }
  std::fputs(summary, stdout);
  return 0;
}

PLV_COMMAND("prompter scroll",
            "SCRIPT --fps F --seconds S [--virtual-clock] [--log FILE] [render options]", PrompterScroll);

PLV_COMMAND("prompter lines", "SCRIPT [--font FACE:HEIGHT[:FLAGS]]", PrompterLines);

}  // namespace
}  // namespace plvtool

