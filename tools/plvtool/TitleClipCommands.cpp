// plvtool title clip / levels: uncompressed 4:2:2 clip files and composite levels.
//   title clip info FILE            "kind K frames N width W height H first-field even|odd"
//   title clip read FILE N OUT.png  frame N through the writer's I/O thread, its fields converted
//   title clip write FILE IN.png... each 720 x 480 picture as frame n (the header left zero)
//   title levels Y CB CR            "luma L peak P trough T chroma C u U v V"
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Sync.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGClipFile.h"
#include "titleengine/graphics/CGClipWriter.h"
#include "titleengine/graphics/VideoOutput.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// Moves pictures into and out of clip files and prints the composite levels of one colour. Info
// and read go through a CGClipWriter from OpenWriter, destroyed when its WriterPtr leaves scope;
// write drives a CGClipFile directly and waits for each frame before preparing the next. Numeric
// arguments must parse to their last character before a command uses them.
bool Integer(const std::string& s, int64_t* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// For "1.5x" the parse stops at the x and the result is false, although out may already hold 1.5,
// so callers use out only on true.
bool Real(const std::string& s, double* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

struct WriterCloser {
  void operator()(CGClipWriter* w) const { w->Destroy(); }
};
using WriterPtr = std::unique_ptr<CGClipWriter, WriterCloser>;

// Null means that the writer didn't start. A file that fails to open still gives a writer, so
// callers must check resultFlag, and ClipInfo checks kind as well.
WriterPtr OpenWriter(const std::string& path) {
  WriterPtr writer(CGClipWriter::Open(nullptr, 1, 720, 480, 4, 30));
  if (writer) writer->OpenFile(path.c_str(), writer->FileEvent());
  return writer;
}

int ClipInfo(const Args& args) {
  if (args.size() != 1) return Fail("usage: title clip info FILE");
  WriterPtr writer = OpenWriter(args[0]);
  if (!writer) return Fail("cannot start the clip writer");
  // A cleared resultFlag is an error for kKindRtv alone. Other kinds still get their line, with
  // zeros and "even" when there is no clip.
  if (writer->kind == CGClipWriter::kKindRtv && !writer->resultFlag) return Fail("cannot open " + args[0]);
  const CGClipFile* clip = writer->clip();
  std::printf("kind %d frames %lld width %d height %d first-field %s\n", writer->kind,
              static_cast<long long>(clip ? clip->frameCount : 0), clip ? clip->width : 0, clip ? clip->height : 0,
              clip && clip->lowerFieldFirst ? "odd" : "even");
  return 0;
}

int ClipRead(const Args& args) {
  int64_t n = 0;
  if (args.size() != 3 || !Integer(args[1], &n)) return Fail("usage: title clip read FILE N OUT.png");
  WriterPtr writer = OpenWriter(args[0]);
  if (!writer || !writer->resultFlag) return Fail("cannot open " + args[0] + " as a clip");
  CGBitmap* bitmap = CGBitmap::Create(720, 480, 32);
  if (!bitmap) return Fail("out of memory");
  const int read = writer->ReadFrame(n, bitmap, 0);
  const bool saved = read && SavePng(bitmap, args[2]);
  // Deleted ahead of the returns below, once SavePng has finished with it.
  bitmap->Delete();
  if (!read) return Fail("frame " + args[1] + " cannot be read from " + args[0]);
  return saved ? 0 : Fail("cannot write " + args[2]);
}

int ClipWrite(const Args& args) {
  if (args.size() < 2) return Fail("usage: title clip write FILE IN.png...");
  std::error_code ec;
  // Removing the old file first keeps its frames from remaining behind a shorter new clip. The
  // error code is ignored, so a file that doesn't exist is fine.
  std::filesystem::remove(args[0], ec);
  // Auto-reset and initially unset: a satisfied wait clears it again for the next frame.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CGClipFile clip;
  clip.Init(720, 480);
  if (!event || !clip.Open(args[0].c_str(), event, true)) {
    if (event) CloseHandle(event);
    return Fail("cannot create " + args[0]);
  }
  std::vector<uint8_t> frame(static_cast<size_t>(clip.frameBytes));
  // The buffer holds the two fields one after the other, each with half the lines: 240 for a
  // height of 480.
  const int32_t lines = clip.height / 2;
  int result = 0;
  for (size_t i = 1; i < args.size() && result == 0; ++i) {
    CGBitmap* picture = LoadPng(args[i]);
    if (!picture || picture->width != 720 || picture->height != 480) {
      result = Fail(args[i] + " is no 720 x 480 picture");
    } else {
      for (int32_t y = 0; y < clip.height; ++y) {
        const int field = (y % 2 == 1) == !clip.lowerFieldFirst ? 1 : 0;
        uint8_t* line = frame.data() + (static_cast<int64_t>(field) * lines + y / 2) * clip.lineBytes;
        picture->RgbToYuv(0, y, 720, 1, line, 720, 1, clip.lineBytes, 0, 0);
      }
      // The buffer is reused for the next picture, so the write has to finish before the loop goes
      // on. The first picture is args[1] and becomes frame 0.
      if (!clip.WriteFrameAsync(static_cast<int64_t>(i - 1), frame.data()) || !clip.Wait())
        result = Fail("cannot write frame " + std::to_string(i - 1));
    }
    // Also covers a picture that loaded but has the wrong size.
    if (picture) picture->Delete();
  }
  // The clip was opened with this event, so it is closed before the handle goes.
  clip.Close();
  CloseHandle(event);
  return result;
}

int Levels(const Args& args) {
  double y = 0, cb = 0, cr = 0;
  if (args.size() != 3 || !Real(args[0], &y) || !Real(args[1], &cb) || !Real(args[2], &cr))
    return Fail("usage: title levels Y CB CR");
  const CompositeLevels l = Video_CompositeLevels(y, cb, cr);
  std::printf("luma %.4f peak %.4f trough %.4f chroma %.4f u %.4f v %.4f\n", l.luma, l.peak, l.trough, l.chroma, l.u,
              l.v);
  return 0;
}

PLV_COMMAND("title clip info", "FILE", ClipInfo);
PLV_COMMAND("title clip read", "FILE N OUT.png", ClipRead);
PLV_COMMAND("title clip write", "FILE IN.png...", ClipWrite);
PLV_COMMAND("title levels", "Y CB CR", Levels);

}  // namespace
}  // namespace plvtool
