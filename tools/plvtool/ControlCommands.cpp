// plvtool ui ...: the shell's small controls from the shell.
//   ui timecode format SECONDS [--rate-type N] [--no-frames]
//   ui timecode edit [--rate-type N] [--time S] STEP...   (char:C, key:Delete|Back|Left|Right|Home|End)
//   ui clock SECONDS OUT.png [--rate-type N] [--compact] [--mode N] [--size WxH] [--then SECONDS]...
//   ui meter IN.wav [--gain G] [--thresholds A,B] [--block N] [--height H] [--virtual-clock]
//            [--shot-at MS OUT.png]
//   ui tooltip CONTROL-ID [--enable 0|1] [--timeout MS] [--set-enable 0|1]
//   ui fonts
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/shell/controls/AudioLevelMeter.h"
#include "studio/shell/controls/DialogFonts.h"
#include "studio/shell/controls/ShowClock.h"
#include "studio/shell/controls/Timecode.h"
#include "studio/shell/controls/Tooltip.h"
#include "studio/properties/FormattedAccess.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {
namespace {

// The whole text must be a number. from_chars also reads "inf" and "nan", which the last test
// refuses, and it takes no leading blank or plus sign.
bool ParseDouble(const std::string& text, double* out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end && std::isfinite(*out);
}

// Decimal, or hex after 0x: "0x1F" gives 31. Empty text, trailing characters and values too big
// for long long all fail.
bool ParseInt(const std::string& text, long long* out) {
  const char* end = text.data() + text.size();
  int base = 10;
  const char* begin = text.data();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) begin += 2, base = 16;
  auto [p, ec] = std::from_chars(begin, end, *out, base);
  return ec == std::errc() && p == end;
}

// Expects i on the option. On success i moves to the value, so the caller's loop steps past both;
// on failure i stays and the caller reports its usage. The range test comes before the cast to
// int, which would otherwise change a large value silently.
bool ParseRateType(const Args& args, size_t& i, int* type) {
  long long v = 0;
  if (i + 1 >= args.size() || !ParseInt(args[i + 1], &v) || v < INT32_MIN || v > INT32_MAX) return false;
  *type = static_cast<int>(v);
  ++i;
  return true;
}

// Writes one to four bytes per character. A surrogate pair is joined first: D83D DE00 becomes
// 1F600 and is written as F0 9F 98 80. Half a pair on its own goes through the three-byte branch.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    else if (c < 0x10000)
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    else
      out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F)),
          out += char(0x80 | (c & 0x3F));
  }
  return out;
}

// A path in the environment takes precedence, and if that file does not load the default name is
// not tried. The pack becomes the resource module only when it has loaded; otherwise the caller
// gets null.
HMODULE OpenPack() {
  HMODULE pack = nullptr;
  if (const char* path = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(path);
  else pack = LoadLibraryW(u"Plovora30en_US.pack");
  if (pack) SetResourceModule(pack);
  return pack;
}

int TimecodeFormat(const Args& args) {
  const char* usage = "usage: plvtool ui timecode format SECONDS [--rate-type N] [--no-frames]";
  if (args.empty()) return Fail(usage);
  double seconds = 0;
  if (!ParseDouble(args[0], &seconds)) return Fail("not a time: " + args[0]);
  CQBTimecodeBox box;
  // Rate type 0 holds unless an option changes it. The options apply in the order given, so the
  // last --rate-type wins.
  box.SetFrameRateType(0);
  for (size_t i = 1; i < args.size(); ++i) {
    int type = 0;
    if (args[i] == "--rate-type" && ParseRateType(args, i, &type)) box.SetFrameRateType(type);
    else if (args[i] == "--no-frames") box.ShowFrames(false);
    else return Fail(usage);
  }
  std::printf("%s\n", Utf8(box.Format(seconds)).c_str());
  return 0;
}

// The host of the timecode edit: it reflects the edit's notifications back to it.
LRESULT EditHostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A control reports to its parent, but the timecode class sits on the control itself, so the
  // message is sent back with the OCM_BASE offset. lParam is the control's window; it is null for
  // menu commands, which are not reflected.
  if (msg == WM_COMMAND && lParam) return SendMessageW(reinterpret_cast<HWND>(lParam), OCM_BASE + WM_COMMAND, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A global because the recorder lambda captures nothing. It is a running total over the steps, not
// a count per step.
std::atomic<int> gBeeps{0};

// A real edit control under a CQBEditTimcodeBox, typed into with Qt key events.
int TimecodeEdit(const Args& args) {
  const char* usage = "usage: plvtool ui timecode edit [--rate-type N] [--time S] STEP...";
  // -1 means not given, which leaves the edit at its own default rate type.
  int type = -1;
  double time = 0;
  bool haveTime = false;
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    // ParseRateType has already moved i onto the value, so continue is enough here; --time has to
    // step over its value itself.
    if (args[i] == "--rate-type" && ParseRateType(args, i, &type)) continue;
    if (args[i] == "--time" && i + 1 < args.size() && ParseDouble(args[i + 1], &time)) haveTime = true, ++i;
    else return Fail(usage);
  }
  // One key press: the virtual key and the character it types. Plain characters carry no virtual
  // key, the cursor keys and Delete carry no character, and Backspace has both.
  struct Step {
    UINT vk;
    char16_t typed;
  };
  std::vector<Step> steps;
  for (size_t k = i; k < args.size(); ++k) {
    const std::string& s = args[k];
    // Six bytes are the five of "char:" and one printable ASCII character from 0x20 to 0x7E. A
    // character of several UTF-8 bytes makes the step longer and is refused.
    if (s.rfind("char:", 0) == 0 && s.size() == 6 && static_cast<unsigned char>(s[5]) >= 0x20 &&
        static_cast<unsigned char>(s[5]) < 0x7F)
      steps.push_back({0, char16_t(s[5])});
    else if (s == "key:Delete") steps.push_back({VK_DELETE, 0});
    else if (s == "key:Back") steps.push_back({VK_BACK, u'\b'});
    else if (s == "key:Left") steps.push_back({VK_LEFT, 0});
    else if (s == "key:Right") steps.push_back({VK_RIGHT, 0});
    else if (s == "key:Home") steps.push_back({VK_HOME, 0});
    else if (s == "key:End") steps.push_back({VK_END, 0});
    else return Fail("not a step: " + s);
  }
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  WNDCLASSEXW wc{sizeof wc, 0, &EditHostProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                 u"PlvTimecodeEditHost", nullptr};
  RegisterClassExW(&wc);
  HWND host = CreateWindowExW(0, u"PlvTimecodeEditHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 60, nullptr, nullptr,
                              nullptr, nullptr);
  HWND window = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 120, 22,
                                host, reinterpret_cast<HMENU>(static_cast<uintptr_t>(100)), nullptr, nullptr);
  gBeeps = 0;
  // The recorder counts the beeps of refused keys. The one before it is kept and put back at the
  // end.
  MessageBeepRecorder previous = SetMessageBeepRecorder([](UINT) { ++gBeeps; });
  {
    CQBEditTimcodeBox edit;
    edit.SubclassWindow(window);
    if (type != -1) edit.SetFrameRateType(type);
    if (haveTime) edit.SetTime(time);
    SetFocus(window);
    // The caret starts at 0 with nothing selected, whatever taking the focus did to the selection,
    // so runs are comparable.
    SendMessageW(window, EM_SETSEL, 0, 0);
    PumpMessagesFor(0);
    for (const Step& step : steps) {
      SendUserKey(window, step.vk, step.typed);
      PumpMessagesFor(0);
      DWORD caret = 0;
      // Fills in the start of the selection, which is the caret's place as long as nothing is
      // selected.
      SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&caret), 0);
      WCHAR text[64] = {};
      GetWindowTextW(window, text, 64);
      // "parent" stands for any focus other than the edit's own. A key that moves the focus away
      // therefore shows in the line of that step.
      std::printf("text \"%s\" caret %u focus %s beeps %d seconds %.6g\n", Utf8(text).c_str(),
                  static_cast<unsigned>(caret), GetFocus() == window ? "box" : "parent", gBeeps.load(), edit.GetTime());
    }
  }
  SetMessageBeepRecorder(previous);
  // The timecode object ended with the block above, while the window it subclassed was still
  // alive.
  DestroyWindow(host);
  return 0;
}

// Copies the picture pixel by pixel into rows without padding, so the stride is exactly four bytes
// times the width. A null or failed bitmap gives false before its size is used.
bool WriteArgbPng(const std::string& path, const Gdiplus::Bitmap* image) {
  if (!image || image->GetLastStatus() != Gdiplus::Ok) return false;
  const int w = image->GetWidth(), h = image->GetHeight();
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[size_t(y) * size_t(w) + size_t(x)] = image->GetPixel(x, y);
  return WritePngPicture(path, pixels.data(), uint32_t(w), uint32_t(h), w * 4, PixelFormat::X8R8G8B8);
}

int UiClock(const Args& args) {
  const char* usage =
      "usage: plvtool ui clock SECONDS OUT.png [--rate-type N] [--compact] [--mode N] [--size WxH] [--then SECONDS]...";
  if (args.size() < 2) return Fail(usage);
  // The first time comes from the command line's first argument and each --then adds another; all
  // of them go to the same clock in turn.
  std::vector<double> times(1);
  if (!ParseDouble(args[0], &times[0])) return Fail("not a time: " + args[0]);
  const std::string out = args[1];
  int type = 0, mode = 0, width = 300, height = 100;
  bool compact = false, typeSet = false;
  for (size_t i = 2; i < args.size(); ++i) {
    long long v = 0;
    double t = 0;
    if (args[i] == "--rate-type" && ParseRateType(args, i, &type)) typeSet = true;
    else if (args[i] == "--compact") compact = true;
    else if (args[i] == "--mode" && i + 1 < args.size() && ParseInt(args[i + 1], &v)) mode = int(v), ++i;
    else if (args[i] == "--then" && i + 1 < args.size() && ParseDouble(args[i + 1], &t)) times.push_back(t), ++i;
    else if (args[i] == "--size" && i + 1 < args.size() &&
             std::sscanf(args[i + 1].c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0 &&
             width <= 4096 && height <= 4096)
      ++i;
    else return Fail(usage);
  }
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  HMODULE pack = OpenPack();
  if (!pack) return Fail("the language pack Plovora30en_US.pack is not there: " + GetLastResourcePackMessage());
  // The parent is a popup without WS_VISIBLE and a little larger than the clock, so the clock
  // window has a real parent but nothing comes up on the screen.
  HWND parent = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, width + 100, height + 40, nullptr, nullptr,
                                nullptr, nullptr);
  HWND window = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent, nullptr,
                                nullptr, nullptr);
  int rc = 0;
  {
    CQBClock clock(window);
    // Without the digit strip or a client area there is nothing to draw, and the calls below go on
    // to use the image.
    if (!clock.Image() || clock.CellHeight() <= 0) {
      rc = Fail("the clock has no digit strip or no client area");
    } else {
      // The clock is first brought to time zero in mode 0, and then the options are laid over it
      // with the mode last, so the requested times start from a known state.
      clock.SetTime(0);
      clock.SetMode(0);
      clock.ResetTime();
      if (typeSet) clock.SetFrameRateType(type);
      if (compact) clock.SetCompact(true);
      clock.SetMode(mode);
      for (double t : times) {
        // A time given with --then is an update of the clock left by the time before it, not a
        // fresh drawing, and the cell count is to be read that way.
        clock.SetTime(t);
        std::printf("update %02d:%02d.%02d cells %d\n", clock.Minutes(), clock.Seconds(), clock.Frames(),
                    clock.LastCellsDrawn());
      }
      // The picture is what the window shows: its client area (the compact
      // clock is narrower than at construction).
      RECT client{};
      GetClientRect(window, &client);
      // The image may be larger than the window now is, so the smaller of the two sizes is copied.
      // The bitmap itself is at least 1 by 1, since a zero size could not be created.
      const int w = std::min<int>(client.right, clock.Image()->GetWidth());
      const int h = std::min<int>(client.bottom, clock.Image()->GetHeight());
      Gdiplus::Bitmap shown(std::max(1, w), std::max(1, h));
      Gdiplus::Graphics(&shown).DrawImage(clock.Image(), Gdiplus::Rect{0, 0, w, h}, 0, 0, w, h);
      // A failed write sets the exit code only; the windows are still taken down below.
      if (!WriteArgbPng(out, &shown)) rc = Fail("cannot write " + out);
    }
  }
  DestroyWindow(parent);
  return rc;
}

// What the meter needs from a WAV file. data holds the raw sample bytes as they stand in the file
// and stays empty when there is no data chunk.
struct Wav {
  int channels = 0, bits = 0;
  uint32_t rate = 0;
  std::vector<uint8_t> data;
};

// Lowest byte first: 10 B1 02 00 gives 0x2B110, or 176400. The top byte is made unsigned before
// the shift, because 0x80 or more shifted by 24 does not fit an int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Walks the chunks after the 12-byte RIFF header, in whatever order they come, and skips unknown
// ones. A format chunk is required, a data chunk is not.
bool ReadWav(const std::string& path, Wav* wav, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) {
    *error = "not a WAV file";
    return false;
  }
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Le32(b.data() + at + 4);
    const size_t body = at + 8;
    const size_t avail = b.size() - body;
    // A chunk that claims more bytes than the file has is cut to what is there, so a recording
    // broken off early is still metered up to its end.
    const size_t len = size <= avail ? size : avail;
    if (!std::memcmp(b.data() + at, "fmt ", 4) && len >= 16) {
      const uint16_t tag = Le16(b.data() + body);
      // 1 is plain PCM and 0xFFFE the extensible form, which is taken without a look at its
      // subformat. The length test above covers the 16 bytes read here.
      if (tag != 1 && tag != 0xFFFE) {
        *error = "not PCM";
        return false;
      }
      wav->channels = Le16(b.data() + body + 2);
      wav->rate = Le32(b.data() + body + 4);
      wav->bits = Le16(b.data() + body + 14);
      haveFormat = true;
    } else if (!std::memcmp(b.data() + at, "data", 4)) {
      wav->data.assign(b.begin() + std::ptrdiff_t(body), b.begin() + std::ptrdiff_t(body + len));
    }
    // A cut chunk was the last one. Otherwise chunks start on even offsets, so an odd size has one
    // padding byte after it: a body of 5 bytes moves on by 6.
    if (len < size) break;
    at = body + size + (size & 1);
  }
  if (!haveFormat) *error = "no format chunk";
  return haveFormat;
}

// Paints both controls into one black picture 44 wide: the lights in the top 10 rows from x 24,
// the bar from row 14 down at the left. A bar height of 100 makes the picture 114 high. A failed
// write prints a message and leaves the exit code alone.
void ShootMeter(const std::string& path, const AudioLevelBar& bar, const AudioClipLights& lights, int height) {
  const int w = 44, h = height + 14;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height makes the rows run from top to bottom, the order in which they are passed to
  // the PNG writer.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  RECT all{0, 0, w, h};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // Moving the origin lets both controls paint from 0,0 as if they had a window of their own.
  SetViewportOrgEx(dc, 0, 14, nullptr);
  bar.Paint(dc, RECT{0, 0, 20, height});
  SetViewportOrgEx(dc, 24, 0, nullptr);
  lights.Paint(dc, RECT{0, 0, 20, 10});
  SetViewportOrgEx(dc, 0, 0, nullptr);
  // GDI may hold drawing back in a batch; it has to be finished before the pixels are read
  // straight from memory.
  GdiFlush();
  if (!WritePngPicture(path, bits, uint32_t(w), uint32_t(h), w * 4, PixelFormat::X8R8G8B8))
    std::fprintf(stderr, "plvtool: cannot write %s\n", path.c_str());
  // The bitmap must be out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

// Feeds the file block by block to the meter as a player would, and every 20 ms lets the meter
// update its bar and lights. Both modes share the feed and tick helpers below; they differ in who
// waits. With the virtual clock it all happens in one loop, otherwise a thread feeds in real time.
int UiMeter(const Args& args) {
  const char* usage =
      "usage: plvtool ui meter IN.wav [--gain G] [--thresholds A,B] [--block N] [--height H] [--virtual-clock] "
      "[--shot-at MS OUT.png]";
  if (args.empty()) return Fail(usage);
  double gain = 1, thrA = 1, thrB = 1;
  // A shotAt of -1 means no picture; the two loops below test for that.
  long long block = 480, height = 100, shotAt = -1;
  bool virtualClock = false;
  std::string shotPath;
  for (size_t i = 1; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--gain" && more && ParseDouble(args[i + 1], &gain)) ++i;
    else if (args[i] == "--thresholds" && more && args[i + 1].find(',') != std::string::npos &&
             ParseDouble(args[i + 1].substr(0, args[i + 1].find(',')), &thrA) &&
             ParseDouble(args[i + 1].substr(args[i + 1].find(',') + 1), &thrB))
      ++i;
    else if (args[i] == "--block" && more && ParseInt(args[i + 1], &block) && block > 0 && block <= 1 << 20) ++i;
    else if (args[i] == "--height" && more && ParseInt(args[i + 1], &height) && height > 4 && height <= 4096) ++i;
    else if (args[i] == "--virtual-clock") virtualClock = true;
    else if (args[i] == "--shot-at" && i + 2 < args.size() && ParseInt(args[i + 1], &shotAt) && shotAt >= 0)
      shotPath = args[i + 2], i += 2;
    else return Fail(usage);
  }
  Wav wav;
  std::string error;
  if (!ReadWav(args[0], &wav, &error)) return Fail(args[0] + ": " + error);
  if (wav.channels != 2) return Fail(args[0] + ": the meter takes stereo");
  // Loaded only when a picture is wanted. Its result is not tested, so a missing pack does not
  // stop the run.
  if (!shotPath.empty()) OpenPack();

  VirtualClock virtualTime(0);
  ScopedClock scoped(virtualClock ? static_cast<IClock*>(&virtualTime) : nullptr);
  // Records may be reported while the feeding thread is at work, and tick prints from the main
  // thread. The lock keeps their lines whole.
  std::mutex printLock;
  AudioLevelMeter meter;
  AudioLevelBar bar;
  AudioClipLights lights;
  // Controls, format, thresholds and observer are all in place before the first samples arrive, so
  // the first record is already measured with them and printed.
  meter.Attach(nullptr, &bar, &lights);
  meter.SetFormat(wav.bits, wav.rate);
  meter.SetClipThresholds(thrA, thrB);
  meter.Reset();
  meter.SetRecordObserver([&](const AudioLevelRecord& r) {
    std::lock_guard<std::mutex> lock(printLock);
    std::printf("record %lld %lld %.4f %.4f %d %d\n", static_cast<long long>(r.start), static_cast<long long>(r.end),
                r.rms1, r.rms2, r.hold1, r.hold2);
  });
  // Bytes of one stereo frame: 16 bits make 4. Less than 8 bits counts as one byte a sample, which
  // keeps the divisor below from being zero.
  const size_t frameBytes = size_t(wav.bits / 8 > 0 ? wav.bits / 8 : 1) * 2;
  const size_t frames = wav.data.size() / frameBytes;
  // Rounded up, so the rest at the end makes a shorter block: 1000 frames in blocks of 480 give
  // three, the last with 40 frames.
  const size_t blocks = (frames + size_t(block) - 1) / size_t(block);
  const uint32_t rate = wav.rate ? wav.rate : 1;
  // Start of block k in units of 100 ns: block 1 of 480 frames at 48000 a second is 100000, or 10
  // ms. The product is made in 128 bits so that a long file cannot overflow it.
  auto stamp = [&](size_t k) { return int64_t((unsigned __int128)(k * size_t(block)) * 10000000u / rate); };
  auto feed = [&](size_t k) {
    const size_t first = k * size_t(block);
    // Only the last block can be shorter than the rest; without this it would read past the end of
    // the data.
    const size_t n = std::min(size_t(block), frames - first);
    meter.AddSamples(stamp(k), wav.data.data() + first * frameBytes, uint32_t(n * frameBytes), float(gain));
  };
  const uint64_t start = GetTickCount64();
  float shown[2] = {0, 0};
  int held[2] = {0, 0};
  bool shot = false;
  // One turn of the display timer. A line is printed only when a level or a hold light differs
  // from the last line, so a quiet stretch prints nothing.
  auto tick = [&]() {
    meter.OnTimer();
    const uint64_t now = GetTickCount64() - start;
    if (bar.Level(0) != shown[0] || bar.Level(1) != shown[1] || lights.Hold(0) != held[0] ||
        lights.Hold(1) != held[1]) {
      shown[0] = bar.Level(0), shown[1] = bar.Level(1), held[0] = lights.Hold(0), held[1] = lights.Hold(1);
      std::lock_guard<std::mutex> lock(printLock);
      std::printf("show %llu %.4f %.4f %d %d %d %d\n", static_cast<unsigned long long>(now), shown[0], shown[1],
                  AudioLevelLitHeight(shown[0], int(height)), AudioLevelLitHeight(shown[1], int(height)), held[0],
                  held[1]);
    }
    // The picture is taken once, at the first tick not before the wanted time: with ticks every 20
    // ms, --shot-at 50 is taken at 60 on the virtual clock.
    if (!shot && shotAt >= 0 && now >= uint64_t(shotAt)) {
      shot = true;
      ShootMeter(shotPath, bar, lights, int(height));
    }
  };
  // End of the last block in milliseconds, and 400 more in which the display can still change.
  // Three blocks of 10 ms end the run at 430.
  const uint64_t endMs = uint64_t(stamp(blocks) / 10000) + 400;
  if (virtualClock) {
    size_t next = 0;
    // Blocks that have come due are fed before the tick that should see them. With blocks of 10
    // ms, time 0 feeds block 0 and time 20 feeds blocks 1 and 2. A picture wanted after the end
    // keeps the loop going until it is taken.
    for (uint64_t ms = 0; ms <= endMs || (shotAt >= 0 && !shot); ms += 20) {
      while (next < blocks && stamp(next) / 10000 <= int64_t(ms)) feed(next++);
      tick();
      virtualTime.AdvanceMs(20);
    }
  } else {
    // Sleeps until a block's start time, and feeds at once when it is already late. The times are
    // taken from the common start, so delays do not add up.
    std::thread feeder([&] {
      SetCurrentThreadName("audio feed");
      for (size_t k = 0; k < blocks; ++k) {
        const int64_t due = stamp(k) / 10000;
        const int64_t now = int64_t(GetTickCount64() - start);
        if (due > now) Sleep(DWORD(due - now));
        feed(k);
      }
    });
    while (GetTickCount64() - start <= endMs || (shotAt >= 0 && !shot)) {
      tick();
      Sleep(20);
    }
    // The thread uses locals of this function by reference and must have ended before the meter is
    // detached.
    feeder.join();
  }
  // bar and lights are declared after the meter and so are destroyed before it; detaching first
  // keeps the meter from holding on to them.
  meter.Detach();
  return 0;
}

int UiFonts(const Args& args) {
  if (!args.empty()) return Fail("usage: plvtool ui fonts");
  // The pack is made the resource module before the fonts object is first asked for.
  if (!OpenPack()) return Fail("the language pack Plovora30en_US.pack is not there: " + GetLastResourcePackMessage());
  const CQBDlgFont& fonts = CQBDlgFont::Instance();
  const std::pair<const char*, HFONT> all[] = {
      {"large", fonts.m_hLargeFont}, {"medium", fonts.m_hMediumFont}, {"normal", fonts.m_hNormalFont}};
  for (const auto& [name, font] : all) {
    // A font that is missing or cannot be queried ends the command with its name; those before it
    // have been printed by then.
    LOGFONTW lf{};
    if (!font || !GetObjectW(font, sizeof lf, &lf)) return Fail(std::string("no ") + name + " font");
    std::printf("%s face \"%s\" height %d weight %d charset %d\n", name, Utf8(lf.lfFaceName).c_str(),
                static_cast<int>(lf.lfHeight), static_cast<int>(lf.lfWeight), static_cast<int>(lf.lfCharSet));
  }
  return 0;
}

// Set only while UiTooltip's tooltip exists. The host window lives longer on both sides, and its
// procedure passes notifications on while this is null.
CQBTooltip* gTooltip = nullptr;

LRESULT TooltipHostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY && gTooltip) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    // The request for text has a wide and an ANSI code, and both go to the tooltip object. One it
    // does not handle gets the default treatment.
    if (header->code == TTN_GETDISPINFOW || header->code == TTN_GETDISPINFOA) {
      BOOL handled = FALSE;
      const LRESULT r = gTooltip->OnGetDispInfo(header, handled);
      if (handled) return r;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int UiTooltip(const Args& args) {
  const char* usage = "usage: plvtool ui tooltip CONTROL-ID [--enable 0|1] [--timeout MS] [--set-enable 0|1]";
  // -1 means not given. The timeout has a flag of its own because -1 is a value the user may pass.
  long long id = 0, enable = -1, timeout = -1, setEnable = -1;
  bool haveTimeout = false;
  // A control ID is 16 bits wide, hence the upper limit.
  if (args.empty() || !ParseInt(args[0], &id) || id < 0 || id > 65535) return Fail(usage);
  for (size_t i = 1; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--enable" && more && ParseInt(args[i + 1], &enable)) ++i;
    else if (args[i] == "--timeout" && more && ParseInt(args[i + 1], &timeout) && timeout >= INT32_MIN &&
             timeout <= INT32_MAX)
      haveTimeout = true, ++i;
    else if (args[i] == "--set-enable" && more && ParseInt(args[i + 1], &setEnable)) ++i;
    else return Fail(usage);
  }
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  if (!OpenPack()) return Fail("the language pack Plovora30en_US.pack is not there: " + GetLastResourcePackMessage());
  WNDCLASSEXW wc{sizeof wc, 0, &TooltipHostProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                 u"PlvTooltipHost", nullptr};
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, u"PlvTooltipHost", u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                               nullptr);
  HWND control = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, owner,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
  IQBPropertySet* settings = nullptr;
  if (FAILED(CreatePropertySet(&settings))) return Fail("no property set");
  // A setting is written only if its option was given; otherwise the property is absent and the
  // tooltip has to manage without it.
  if (enable >= 0) psetf(settings, "EnableTooltips%i", static_cast<int32_t>(enable));
  if (haveTimeout) psetf(settings, "TooltipTimeout%i", static_cast<int32_t>(timeout));
  int rc = 0;
  {
    CQBTooltip tooltip(owner);
    gTooltip = &tooltip;
    tooltip.Create();
    tooltip.AddControl(owner, control, true);
    tooltip.SetSettings(settings);
    // Asks the tooltip window for the control's text and its display time. The tool is named by
    // the owner and the control's own window handle, and an empty answer prints as "tip none".
    auto ask = [&] {
      WCHAR text[CQBTooltip::kTextSize] = {};
      TTTOOLINFOW info{};
      info.cbSize = sizeof info;
      info.hwnd = owner;
      info.uId = reinterpret_cast<UINT_PTR>(control);
      info.lpszText = text;
      SendMessageW(tooltip.Window(), TTM_GETTEXTW, CQBTooltip::kTextSize, reinterpret_cast<LPARAM>(&info));
      if (text[0]) std::printf("tip \"%s\"\n", Utf8(text).c_str());
      else std::printf("tip none\n");
      std::printf("delay %d\n", static_cast<int>(SendMessageW(tooltip.Window(), TTM_GETDELAYTIME, TTDT_AUTOPOP, 0)));
    };
    ask();
    if (setEnable >= 0) {
      // Only the property set is changed and the tooltip is not told here, so the second answer
      // shows whether it follows a setting that changes while it is in use.
      psetf(settings, "EnableTooltips%i", static_cast<int32_t>(setEnable));
      ask();
    }
    // Taken apart in reverse: the tooltip lets go of the settings while they still exist, and the
    // host stops forwarding to it before it is destroyed. Only then are the settings released and
    // the windows destroyed.
    tooltip.SetSettings(nullptr);
    gTooltip = nullptr;
  }
  settings->Release();
  DestroyWindow(owner);
  return rc;
}

PLV_COMMAND("ui tooltip", "CONTROL-ID [--enable 0|1] [--timeout MS] [--set-enable 0|1]", UiTooltip);
PLV_COMMAND("ui timecode format", "SECONDS [--rate-type N] [--no-frames]", TimecodeFormat);
PLV_COMMAND("ui timecode edit", "[--rate-type N] [--time S] STEP...", TimecodeEdit);
PLV_COMMAND("ui clock", "SECONDS OUT.png [--rate-type N] [--compact] [--mode N] [--size WxH] [--then SECONDS]...",
            UiClock);
PLV_COMMAND("ui meter",
            "IN.wav [--gain G] [--thresholds A,B] [--block N] [--height H] [--virtual-clock] [--shot-at MS OUT.png]",
            UiMeter);
PLV_COMMAND("ui fonts", "", UiFonts);

}  // namespace
}  // namespace plvtool
