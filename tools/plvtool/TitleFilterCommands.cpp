// plvtool title kernel / filter: filter kernels and alpha filters of work channels.
//   title kernel gaussian RADIUS SIGMA | triangle N   the taps on one line
//   title filter IN.png OUT.png OP ARGS...
//     the picture in a work channel (red, green, blue, alpha as planes 2, 1, 0, 3), one
//     filter, the result channel written back the same way, then "size W H"; OP is
//     convolve T1,T2,... [STRENGTH] | gaussian RADIUS SIGMA [STRENGTH] | dilate R | erode R |
//     invert | levels LOW HIGH OUTLOW OUTHIGH | autolevels | light DEPTH AZ EL (prints "flat F") |
//     shift X,Y,W,H FX FY [MASK] | scale-alpha FACTOR [FIELD] | smooth | offset DX DY |
//     bevel (prints "at DX DY")
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/ChannelEffects.h"
#include "titleengine/graphics/ChannelFilters.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/WorkChannels.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// Succeeds only when the whole string is one decimal integer that fits in 32 bits: "12" passes,
// while "", "12x" and "99999999999" are refused. After trailing text *out already holds the
// leading number, so a caller must check the result before using it.
bool Int(const std::string& s, int32_t* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool Float(const std::string& s, double* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Swaps the engine's debug log to stderr for the life of the object and puts the earlier log back
// in the destructor, so each return path of a command restores it.
struct LogToStderr {
  LogToStderr() : previous(Engine_SetDebugLog(stderr)) {}
  ~LogToStderr() { Engine_SetDebugLog(previous); }
  FILE* previous;
};

void PrintTaps(const int32_t* taps, int32_t n) {
  for (int32_t i = 0; i < n; ++i) std::printf(i ? " %d" : "%d", taps[i]);
  std::printf("\n");
}

int Kernel(const Args& args) {
  const char* usage = "usage: title kernel gaussian RADIUS SIGMA | triangle N";
  LogToStderr log;
  // One slot more than the tap limit, zeroed. The kernel functions fill it from the front, and
  // only the reported number of taps is printed.
  int32_t taps[kFilterMaxTaps + 1] = {};
  if (args.size() == 3 && args[0] == "gaussian") {
    double radius = 0, sigma = 0;
    int32_t count = 0;
    if (!Float(args[1], &radius) || !Float(args[2], &sigma)) return Fail(usage);
    if (!Filter_GaussianKernel(static_cast<float>(radius), static_cast<float>(sigma), taps, &count))
      return Fail("the kernel is refused (more than 31 taps or no radius)");
    PrintTaps(taps, count);
    return 0;
  }
  int32_t n = 0;
  // The conditions run left to right, so N is parsed only for "triangle" with exactly two words;
  // anything else drops to the usage message.
  if (args.size() == 2 && args[0] == "triangle" && Int(args[1], &n)) {
    if (!Filter_TriangleKernel(taps, n)) return Fail("the kernel is refused (2 to 31 taps)");
    PrintTaps(taps, n);
    return 0;
  }
  return Fail(usage);
}

// Comma-separated integers.
bool IntList(const std::string& text, std::vector<int32_t>* out) {
  // Each pass parses the piece up to the next comma. An empty piece fails in Int, so "", "1,,2"
  // and "1," are all refused: after the last comma of "1," start equals the length and substr
  // gives an empty string. Values read before a failure stay in *out.
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    int32_t v = 0;
    if (!Int(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &v)) return false;
    out->push_back(v);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Runs one filter on channel `in`; the channel holding the result (in itself or a new one), -1 on failure.
int32_t RunFilter(int32_t in, const Args& op) {
  const std::string& name = op[0];
  // The count of words after the operation name. Filter passes at least one word, so op[0] exists.
  // Each branch tests the count before it indexes op, which keeps a short command from reading
  // past the end.
  const size_t extra = op.size() - 1;
  int32_t a = 0, b = 0, c = 0, d = 0, result = -1;
  double x = 0, y = 0;
  if (name == "convolve" && (extra == 1 || extra == 2)) {
    std::vector<int32_t> taps;
    if (!IntList(op[1], &taps)) return -1;
    int32_t strength = 255;
    if (extra == 2 && !Int(op[2], &strength)) return -1;
    // The convolution reports its channel through result, which may differ from in, so the caller
    // must read the returned channel and not assume its input was changed.
    return Filter_ConvolveChannel(in, &result, taps.data(), static_cast<int32_t>(taps.size()), strength) ? result : -1;
  }
  if (name == "gaussian" && (extra == 2 || extra == 3)) {
    double radius = 0, sigma = 0;
    int32_t strength = 255, taps[kFilterMaxTaps + 1] = {}, count = 0;
    if (!Float(op[1], &radius) || !Float(op[2], &sigma) || (extra == 3 && !Int(op[3], &strength))) return -1;
    // The taps and their count come from the same kernel builder that "title kernel gaussian"
    // prints, so that command shows the weights used here. A refused kernel ends the filter before
    // any convolution.
    if (!Filter_GaussianKernel(static_cast<float>(radius), static_cast<float>(sigma), taps, &count)) return -1;
    return Filter_ConvolveChannel(in, &result, taps, count, strength) ? result : -1;
  }
  // This filter and the others that return in work on the input channel itself, so no second
  // channel has to be tracked.
  if ((name == "dilate" || name == "erode") && extra == 1 && Int(op[1], &a)) {
    (name == "dilate" ? Filter_DilateAlpha : Filter_ErodeAlpha)(in, a);
    return in;
  }
  if (name == "invert" && extra == 0) {
    Filter_InvertAlpha(in);
    return in;
  }
  if (name == "levels" && extra == 4 && Int(op[1], &a) && Int(op[2], &b) && Int(op[3], &c) && Int(op[4], &d)) {
    Filter_LevelsAlpha(in, a, b, c, d);
    return in;
  }
  if (name == "autolevels" && extra == 0) {
    Filter_AutoLevelsAlpha(in);
    return in;
  }
  if (name == "light" && extra == 3 && Int(op[1], &a) && Float(op[2], &x) && Float(op[3], &y)) {
    // b is free in this branch, so it receives the level that is printed as "flat".
    Filter_LightAlpha(in, a, static_cast<float>(x), static_cast<float>(y), &b);
    std::printf("flat %d\n", b);
    return in;
  }
  std::vector<int32_t> rect;
  // The rectangle must hold exactly four integers, as in "0,0,64,32". A list of three parses
  // without error, but the size test then rejects it before rect[3] is read.
  if (name == "shift" && (extra == 3 || extra == 4) && IntList(op[1], &rect) && rect.size() == 4 && Float(op[2], &x) &&
      Float(op[3], &y)) {
    int32_t mask = 3;
    if (extra == 4 && !Int(op[4], &mask)) return -1;
    return Filter_SubpixelShift(in, rect[0], rect[1], rect[2], rect[3], static_cast<float>(x), static_cast<float>(y),
                                &result, mask)
               ? result
               : -1;
  }
  if (name == "smooth" && extra == 0) return Filter_SmoothChannel(in, &result) ? result : -1;
  if (name == "offset" && extra == 2 && Int(op[1], &a) && Int(op[2], &b)) {
    Filter_OffsetChannel(in, a, b);
    return in;
  }
  if (name == "bevel" && extra == 0) {
    if (!Filter_Bevel(in, &result, &a, &b)) return -1;
    std::printf("at %d %d\n", a, b);
    return result;
  }
  double factor = 0;
  if (name == "scale-alpha" && (extra == 1 || extra == 2) && Float(op[1], &factor)) {
    int32_t field = -1;
    if (extra == 2 && !Int(op[2], &field)) return -1;
    Filter_ScaleAlpha(in, field, factor);
    return in;
  }
  // Unknown names, wrong argument counts and unreadable numbers all end here: "dilate x" fails its
  // Int test, matches no later name and gives -1.
  return -1;
}

int Filter(const Args& args) {
  if (args.size() < 3) return Fail("usage: title filter IN.png OUT.png OP ARGS...");
  LogToStderr log;
  // The picture is loaded before the channels are started, so an unreadable file can return at
  // once with nothing to shut down.
  CGBitmap* picture = LoadPng(args[0]);
  if (!picture) return Fail("cannot read " + args[0]);
  Chan_Init();
  int32_t in = -1;
  int status = 0;
  if (!Chan_Alloc(picture->width, picture->height, 0, &in, 0, "fl")) {
    status = Fail("no work channel");
  } else {
    const WorkChannel* c = Chan_Get(in);
    // Channel rows are packed at width * 4 bytes, while bitmap rows lie pitch bytes apart, so the
    // copy goes row by row. The 64-bit row offset keeps large pictures from overflowing a 32-bit
    // product.
    for (int32_t y = 0; y < picture->height; ++y)
      std::memcpy(c->pixels + static_cast<int64_t>(y) * c->width * 4,
                  picture->pixels + static_cast<int64_t>(y) * picture->pitch, static_cast<size_t>(c->width) * 4);
    const int32_t out = RunFilter(in, Args(args.begin() + 2, args.end()));
    // The result is looked up again because it may be another channel with another size. From here
    // its own width and height count, not those of the picture.
    const WorkChannel* r = out >= 0 ? Chan_Get(out) : nullptr;
    CGBitmap* result = r ? CGBitmap::Create(r->width, r->height, 32) : nullptr;
    if (!result) {
      status = Fail("the filter failed or is unknown: " + args[2]);
    } else {
      for (int32_t y = 0; y < r->height; ++y)
        std::memcpy(result->pixels + static_cast<int64_t>(y) * result->pitch,
                    r->pixels + static_cast<int64_t>(y) * r->width * 4, static_cast<size_t>(r->width) * 4);
      if (!SavePng(result, args[1])) status = Fail("cannot write " + args[1]);
      else std::printf("size %d %d\n", r->width, r->height);
      result->Delete();
    }
  }
  // Failures above set status and fall through instead of returning, so the channels and the
  // picture are released on those paths too. No channel is freed singly; c and r must not be used
  // after this call.
  Chan_Shutdown();
  picture->Delete();
  return status;
}

PLV_COMMAND("title kernel", "gaussian RADIUS SIGMA | triangle N", Kernel);
PLV_COMMAND("title filter", "IN.png OUT.png OP ARGS...", Filter);

}  // namespace
}  // namespace plvtool
