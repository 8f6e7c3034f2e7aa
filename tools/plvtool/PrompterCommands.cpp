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

namespace plvtool {
namespace {

using namespace Quelbrook;

bool ParseInt(const std::string& text, int64_t* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string Num(double v) {
  if (!std::isfinite(v)) v = 0;
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// The show's script and its font keys, as the show hands them to the view.
class ScriptHost : public HeadlessShowHost {
 public:
  void SetTeleprompterText(const std::u16string& text, int32_t fontHeight, const std::u16string& fontName,
                           int32_t fontFlags) override {
    HeadlessShowHost::SetTeleprompterText(text, fontHeight, fontName, fontFlags);
    script = text;
    height = fontHeight;
    face = fontName;
    flags = fontFlags;
  }
  std::u16string script, face;
  int32_t height = 0, flags = 0;
};

struct Script {
  std::u16string text;
  std::u16string face = u"Arial";
  int32_t height = 22;
  uint32_t flags = 0;
  int32_t speed = 10;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

bool ReadScript(const std::string& path, Script* out, std::string* error) {
  if (EndsWith(path, ".tsh")) {
    RegisterShowPropertyNames();
    ScriptHost host;
    CQBShow show(&host);
    const HRESULT hr = show.Open(Utf8ToUtf16(path));
    if (hr) return *error = path + ": " + Hex(hr), false;
    out->text = show.Script();
    if (!host.face.empty()) out->face = host.face;
    if (host.height > 0) out->height = host.height;
    out->flags = static_cast<uint32_t>(host.flags) & 3;
    out->speed = show.ScrollSpeed();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = path + ": cannot read", false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out->text = ScriptTextFromUtf8(bytes);
  return true;
}

// FACE:HEIGHT[:FLAGS]
bool ParseFont(const std::string& font, Script* out) {
  const size_t a = font.find(':');
  if (a == std::string::npos || a == 0) return false;
  const size_t b = font.find(':', a + 1);
  int64_t height = 0, flags = 0;
  if (!ParseInt(font.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), &height)) return false;
  if (b != std::string::npos && !ParseInt(font.substr(b + 1), &flags)) return false;
  if (height < 1 || height > 500 || flags < 0 || flags > 3) return false;
  out->face = Utf8ToUtf16(font.substr(0, a));
  out->height = static_cast<int32_t>(height);
  out->flags = static_cast<uint32_t>(flags);
  return true;
}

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
  if (script.speed >= 1 && script.speed <= 20) StoreTeleprompterSpeed(static_cast<uint32_t>(script.speed));
  CD3DTeleprompter prompter;
  SetTeleprompterText(prompter, &script.text, script.height, script.face, script.flags);
  if (!prompter.ScriptFont()) return Fail("prompter lines: no font for the script");
  std::printf("line-height %d\n", prompter.LineHeight());
  const auto& lines = prompter.LineIndex();
  const std::u16string_view text = prompter.Text();
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const int32_t s = lines[k], e = lines[k + 1];
    const int32_t visible = (e > s && text[static_cast<size_t>(e - 1)] == 10) ? e - 1 : e;
    std::printf("line %zu start %d end %d width %s\n", k, s, e, Num(prompter.MeasureSpan(s, visible)).c_str());
  }
  return 0;
}

bool ParseSize(const std::string& text, int* w, int* h) {
  return std::sscanf(text.c_str(), "%dx%d", w, h) == 2 && *w >= 300 && *h > 0 && *w <= 8192 && *h <= 8192;
}

bool ParseNumber(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

// The options every drawing command takes.
struct RenderOptions {
  std::string script;
  Script text;
  double at = 0;
  double from = 0;
  int width = 640, height = 480;
  int fullWidth = 0, fullHeight = 0;
  int64_t speed = -1;
  int64_t selectFrom = -1, selectTo = -1;
  bool reverse = false;
  std::vector<std::string> actions;
  std::string font;
  std::vector<std::string> rest;
};

bool ParseRender(const Args& args, RenderOptions* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--at" && more) {
      if (!ParseNumber(args[++i], &o->at)) return *error = "bad --at", false;
    } else if (a == "--from" && more) {
      if (!ParseNumber(args[++i], &o->from)) return *error = "bad --from", false;
    } else if (a == "--size" && more) {
      if (!ParseSize(args[++i], &o->width, &o->height)) return *error = "bad --size", false;
    } else if (a == "--full-screen" && more) {
      if (!ParseSize(args[++i], &o->fullWidth, &o->fullHeight)) return *error = "bad --full-screen", false;
    } else if (a == "--speed" && more) {
      if (!ParseInt(args[++i], &o->speed) || o->speed < 1 || o->speed > 20) return *error = "bad --speed", false;
    } else if (a == "--font" && more) {
      o->font = args[++i];
    } else if (a == "--action" && more) {
      o->actions.push_back(args[++i]);
    } else if (a == "--select" && more) {
      const std::string v = args[++i];
      const size_t c = v.find(':');
      if (c == std::string::npos || !ParseInt(v.substr(0, c), &o->selectFrom) || !ParseInt(v.substr(c + 1), &o->selectTo))
        return *error = "bad --select", false;
    } else if (a == "--reverse") {
      o->reverse = true;
    } else {
      o->rest.push_back(a);
    }
  }
  if (o->rest.empty()) return *error = "no SCRIPT", false;
  o->script = o->rest[0];
  o->rest.erase(o->rest.begin());
  if (!ReadScript(o->script, &o->text, error)) return false;
  if (!o->font.empty() && !ParseFont(o->font, &o->text)) return *error = "bad --font " + o->font, false;
  if (o->speed < 0) o->speed = o->text.speed >= 1 && o->text.speed <= 20 ? o->text.speed : 10;
  return true;
}

// The teleprompter window of the requested client size, its device made.
struct Stage {
  std::unique_ptr<CQBTPDirWnd> prompter;
  ~Stage() {
    if (prompter && prompter->m_hWnd) DestroyWindow(prompter->m_hWnd);
    prompter.reset();
  }
};

// Dispatches every message waiting for the thread.
void Pump() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

bool SetUp(const RenderOptions& o, Stage* s, std::string* error) {
  if (!InitUiApplication()) return *error = "the window layer could not start Qt", false;
  InstallWindowPresentSink();
  StoreTeleprompterSpeed(static_cast<uint32_t>(o.speed));
  s->prompter = std::make_unique<CQBTPDirWnd>();
  CQBTPDirWnd& p = *s->prompter;
  p.SetReverse(o.reverse);
  if (!p.CreateTeleprompter(nullptr, o.width, o.height, WS_POPUP | WS_VISIBLE))
    return *error = "cannot make the window", false;
  if (!p.Device()) return *error = "cannot make the device", false;
  SetTeleprompterText(p, &o.text.text, o.text.height, o.text.face, o.text.flags);
  if (o.fullWidth > 0) {
    p.SetFullScreenRect(o.width, o.height);
    p.SetFullScreen(true);
    MoveWindow(p.m_hWnd, 0, 0, o.fullWidth, o.fullHeight, TRUE);
    const HRESULT r = p.ResetDevice();
    if (r) return *error = "cannot reset the device: " + Hex(r), false;
  }
  if (o.selectFrom >= 0) p.SetSelectionByIndex(static_cast<int32_t>(o.selectFrom), static_cast<int32_t>(o.selectTo));
  Pump();
  return true;
}

void PrintFrame(CD3DTeleprompter& p) {
  std::printf("scroll %s lines %zu line-height %d back-buffer %ux%u factors %s %s\n", Num(p.ScrollPosition()).c_str(),
              p.LineIndex().size() - 1, p.LineHeight(), p.BackBufferWidth(), p.BackBufferHeight(),
              Num(p.FactorX()).c_str(), Num(p.FactorY()).c_str());
}

int PrompterRender(const Args& args) {
  RenderOptions o;
  std::string error;
  if (!ParseRender(args, &o, &error)) return Fail("prompter render: " + error);
  if (o.rest.size() != 1) return Fail("prompter render: usage: prompter render SCRIPT OUT.png --at T [options]");
  Stage s;
  if (!SetUp(o, &s, &error)) return Fail("prompter render: " + error);
  CQBTPDirWnd& p = *s.prompter;
  const int64_t ticks = static_cast<int64_t>(std::floor(o.at * 1e7));
  p.SetScrollPosition(static_cast<float>(o.from) + CD3DTeleprompter::TicksToPixels(ticks), false);
  PostMessageW(p.m_hWnd, kTeleprompterRedrawMessage, 0, 0);
  Pump();
  if (p.LastFrameResult()) return Fail("prompter render: frame: " + Hex(p.LastFrameResult()));
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  if (!p.ReadBackBuffer(&pixels, &w, &h) ||
      !WritePngPicture(o.rest[0], pixels.data(), w, h, static_cast<int32_t>(w * 4), PixelFormat::X8R8G8B8))
    return Fail("prompter render: cannot write " + o.rest[0]);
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
  if (virtualClock) {
    if (virtualClock->Now() < due) virtualClock->Advance(due - virtualClock->Now());
    return;
  }
  for (int64_t now = clock.Now(); now < due; now = clock.Now()) {
    const int64_t ms = (due - now) / kClockTicksPerMs;
    if (ms > 1) clock.Sleep(static_cast<DWORD>(ms - 1));
    else std::this_thread::yield();
  }
}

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
  if (!(fps > 0)) return Fail("prompter scroll: usage: prompter scroll SCRIPT --fps F --seconds S [--virtual-clock] "
                              "[--log FILE] [render options]");
  RenderOptions o;
  std::string error;
  if (!ParseRender(rest, &o, &error)) return Fail("prompter scroll: " + error);
  if (!o.rest.empty()) return Fail("prompter scroll: unexpected " + o.rest[0]);
  FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
  if (!logPath.empty() && !log) return Fail("prompter scroll: cannot write " + logPath);
  std::unique_ptr<VirtualClock> virtualClock;
  std::unique_ptr<ScopedClock> scoped;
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
  const int64_t ticks = static_cast<int64_t>(std::floor(seconds * fps));
  int64_t dropped = 0, lateMax = 0;
  const int64_t start = clock.Now();
  for (int64_t n = 0; n < ticks; ++n) {
    // From n, never accumulated: the scroll of tick n is exact at any rate.
    const int64_t offset = static_cast<int64_t>(std::floor(static_cast<double>(n) * 1e7 / fps));
    const int64_t due = start + offset;
    const int64_t next = start + static_cast<int64_t>(std::floor(static_cast<double>(n + 1) * 1e7 / fps));
    WaitUntil(clock, due, virtualClock.get());
    const int32_t posted = p.Refreshes();
    const int64_t framesBefore = p.FramesDrawn();
    p.SetScrollPosition(static_cast<float>(o.from) + CD3DTeleprompter::TicksToPixels(offset), false);
    if (p.Refreshes() == posted) PostMessageW(p.m_hWnd, kTeleprompterRedrawMessage, 0, 0);
    Pump();
    const bool drawn = p.FramesDrawn() > framesBefore && p.LastFrameResult() == 0;
    const int64_t presented = drawn ? p.LastPresentTime() : clock.Now();
    if (!drawn || presented >= next) ++dropped;
    lateMax = std::max(lateMax, presented - due);
    if (log)
      std::fprintf(log, "tick %lld due %lld presented %lld scroll %s\n", static_cast<long long>(n),
                   static_cast<long long>(due - start), static_cast<long long>(presented - start),
                   Num(p.ScrollPosition()).c_str());
  }
  if (log) std::fclose(log);
  std::printf("ticks %lld dropped %lld late-max %lld\n", static_cast<long long>(ticks), static_cast<long long>(dropped),
              static_cast<long long>(lateMax));
  return 0;
}

PLV_COMMAND("prompter scroll",
            "SCRIPT --fps F --seconds S [--virtual-clock] [--log FILE] [render options]", PrompterScroll);

PLV_COMMAND("prompter lines", "SCRIPT [--font FACE:HEIGHT[:FLAGS]]", PrompterLines);

}  // namespace
}  // namespace plvtool
