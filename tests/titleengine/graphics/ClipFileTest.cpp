// Clip files: layout, frame counts, refusals and the writer's double buffering;
// the clip's fields against frames made by ffmpeg; video levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/Sync.h"
#include "tests/common/TempFolder.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGClipFile.h"
#include "titleengine/graphics/CGClipWriter.h"
#include "titleengine/graphics/VideoOutput.h"

namespace {

namespace fs = std::filesystem;
// Two bytes per pixel, so a frame takes 691200 bytes.
constexpr int64_t kFrame = 720 * 480 * 2;

// Writers are released through Destroy and not by delete, so the smart pointer needs this deleter.
struct WriterCloser {
  void operator()(CGClipWriter* w) const { w->Destroy(); }
};
using WriterPtr = std::unique_ptr<CGClipWriter, WriterCloser>;

class ClipFile : public plvtest::TempFolderTest {
 protected:
  // Returns a temporary string, so a c_str() taken from it is valid only within the same
  // statement.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // A clip of `frames` frames whose frame n holds the byte n + 1 in every position.
  void MakeClip(const std::string& name, int frames, int64_t extra = 0) {
    // A clip is a 512-byte header followed by whole frames without gaps. Frame bytes start at 1,
    // so a zeroed buffer cannot pass for a frame.
    std::string bytes(512, '\0');
    for (int n = 0; n < frames; ++n) bytes.append(static_cast<size_t>(kFrame), static_cast<char>(n + 1));
    bytes.append(static_cast<size_t>(extra), 'z');
    Put(name, bytes);
  }
  // A file that cannot be opened still yields a writer; callers look at resultFlag for the
  // outcome. Null comes back only when the writer itself could not be made.
  WriterPtr Writer(const std::string& name) {
    WriterPtr w(CGClipWriter::Open(nullptr, 1, 720, 480, 4, 30));
    if (w) w->OpenFile(P(name).c_str(), w->FileEvent());
    return w;
  }
};

// The text after the last dot decides, in upper or lower case, so "d.rtv.bak" is of no known kind.
TEST_F(ClipFile, KindsAndExtensions) {
  struct Case { const char* path; int kind; };
  for (const Case c : {Case{"a.rtv", 4}, Case{"b.RTV", 4}, Case{"x.y.Rtv", 4}, Case{"c.avi", 3}, Case{"noext", 0},
                       Case{"d.rtv.bak", 0}, Case{"e.", 0}})
    EXPECT_EQ(CGClipWriter::KindFromExtension(c.path), c.kind) << c.path;
  char path[12] = "clip.avi";
  EXPECT_EQ(CGClipWriter::ReplaceExtension(path, sizeof path, "rtv"), 1);
  EXPECT_STREQ(path, "clip.rtv");
  // "clipname.rtv" has 12 characters and fills the 13 bytes exactly with its terminator.
  // "clipnames.rtv" would need 14, so it is refused and the text stays as it was.
  char bare[13] = "clipname";
  EXPECT_EQ(CGClipWriter::ReplaceExtension(bare, sizeof bare, "rtv"), 1);
  EXPECT_STREQ(bare, "clipname.rtv");
  char tight[13] = "clipnames";
  EXPECT_EQ(CGClipWriter::ReplaceExtension(tight, sizeof tight, "rtv"), 0);
  EXPECT_STREQ(tight, "clipnames");
}

// The count is the size after the header divided by the frame size, rounded down, so 1000 trailing
// bytes add no frame. A file shorter than its header still opens, with 0 frames.
TEST_F(ClipFile, FrameCountsAndOffsets) {
  struct Case { int frames; int64_t extra; int64_t count; };
  for (const Case c : {Case{0, 0, 0}, Case{0, -412, 0}, Case{2, 0, 2}, Case{2, 1000, 2}}) {
    // A negative extra marks the file shorter than the header: 100 - 512 = -412.
    if (c.extra < 0) Put("c.rtv", std::string(100, 'x'));
    else MakeClip("c.rtv", c.frames, c.extra);
    CGClipFile clip;
    clip.Init(720, 480);
    ASSERT_EQ(clip.Open(P("c.rtv").c_str(), nullptr), 1);
    EXPECT_EQ(clip.frameCount, c.count);
    EXPECT_EQ(clip.frameBytes, 691200);
    EXPECT_FALSE(clip.lowerFieldFirst);
  }
  CGClipFile pal;
  pal.Init(720, 576);
  // The field order follows from the height given to Init, before any file is opened.
  EXPECT_TRUE(pal.lowerFieldFirst);
  // Reading never creates a file; a path of more than 256 characters is refused.
  CGClipFile missing;
  missing.Init(720, 480);
  EXPECT_EQ(missing.Open(P("none.rtv").c_str(), nullptr), 0);
  EXPECT_FALSE(fs::exists(dir_ / "none.rtv"));
  const std::string longName = P(std::string(260, 'a') + ".rtv");
  EXPECT_EQ(missing.Open(longName.c_str(), nullptr, true), 0);
}

TEST_F(ClipFile, WriterReadsEachFrameOnceAndRefusesOthers) {
  MakeClip("c.rtv", 4, 5000);  // a fifth frame held only in part
  WriterPtr w = Writer("c.rtv");
  ASSERT_TRUE(w);
  ASSERT_EQ(w->resultFlag, 1);
  EXPECT_EQ(w->frameCount, 4);
  EXPECT_EQ(w->lastFrame, 3);
  ASSERT_EQ(w->ReadFrame(3, nullptr, 1), 1);
  ASSERT_TRUE(w->ResultBuffer());
  EXPECT_EQ(w->ResultBuffer()[0], 4);
  EXPECT_EQ(w->ResultBuffer()[kFrame - 1], 4);
  // The counter shows real file reads. Frame 3 takes the first and frame 1 the second, into the
  // other buffer, so going back to frame 3 needs no third.
  EXPECT_EQ(w->transfers(), 1);
  ASSERT_EQ(w->ReadFrame(3, nullptr, 1), 1);
  EXPECT_EQ(w->transfers(), 1);  // the buffer holds it
  ASSERT_EQ(w->ReadFrame(1, nullptr, 1), 1);
  EXPECT_EQ(w->ResultBuffer()[100], 2);
  ASSERT_EQ(w->ReadFrame(3, nullptr, 1), 1);  // still in the other buffer
  EXPECT_EQ(w->transfers(), 2);

  CGBitmap* bitmap = CGBitmap::Create(720, 480, 32);
  ASSERT_TRUE(bitmap);
  // A known pattern shows that a refused read does not touch the bitmap.
  std::fill(reinterpret_cast<uint32_t*>(bitmap->pixels), reinterpret_cast<uint32_t*>(bitmap->pixels) + 720 * 480,
            0x12345678u);
  // Frame 4 is the one held only in part. The last number does not fit in 32 bits, so a narrowed
  // index could wrongly land inside the clip.
  for (int64_t n : {int64_t{-1}, int64_t{4}, int64_t{5}, int64_t{1000000000000}})
    EXPECT_EQ(w->ReadFrame(n, bitmap, 0), 0) << n;
  EXPECT_EQ(reinterpret_cast<uint32_t*>(bitmap->pixels)[1000], 0x12345678u);
  EXPECT_EQ(w->TakeFrame(2, bitmap, 0), 0);  // nothing was asked for
  EXPECT_EQ(w->Flush(), 1);
  bitmap->Delete();

  // A file cut short after opening: the transfer's outcome refuses the frame.
  fs::resize_file(dir_ / "c.rtv", 512 + kFrame + 10);
  EXPECT_EQ(w->ReadFrame(2, nullptr, 1), 0);
  EXPECT_EQ(w->WriteFrame(nullptr), 1);
}

// For a kind without frame reading, ReadFrame returns 1 but supplies no buffer. Callers must
// therefore check ResultBuffer or resultFlag before using data.
TEST_F(ClipFile, OtherKindsOpenNothing) {
  MakeClip("c.avi", 1);
  WriterPtr w = Writer("c.avi");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->kind, 3);
  EXPECT_EQ(w->resultFlag, 0);
  EXPECT_EQ(w->ReadFrame(0, nullptr, 1), 1);
  EXPECT_FALSE(w->ResultBuffer());
  WriterPtr none = Writer("absent.rtv");
  EXPECT_EQ(none->resultFlag, 0);
  EXPECT_FALSE(fs::exists(dir_ / "absent.rtv"));
}

TEST_F(ClipFile, FieldsMatchFfmpegFramesByTheBt601Formulas) {
  const std::string cmd = "cd '" + dir_.string() +
                          "' && ffmpeg -loglevel error -f lavfi -i testsrc2=size=720x480:rate=30 -frames:v 2 "
                          "-pix_fmt uyvy422 -f rawvideo raw.yuv";
  // Where the command cannot run, the test is skipped and not failed.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make the frames";
  const std::string raw = Get("raw.yuv");
  ASSERT_EQ(raw.size(), static_cast<size_t>(2 * kFrame));
  std::string clip(512, '\0');
  for (int n = 0; n < 2; ++n)
    for (int parity = 0; parity < 2; ++parity)
      for (int y = parity; y < 480; y += 2) clip.append(raw, n * kFrame + y * 1440, 1440);
  Put("t.rtv", clip);
  WriterPtr w = Writer("t.rtv");
  ASSERT_EQ(w->resultFlag, 1);
  CGBitmap* bitmap = CGBitmap::Create(720, 480, 32);
  ASSERT_EQ(w->ReadFrame(1, bitmap, 0), 1);
  int worst = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 720; ++x) {
      // Two neighbouring pixels share four bytes in the order Cb, Y, Cr, Y. For x = 5 the pair
      // starts at byte 8, and the odd pixel takes its luma from s[3].
      const uint8_t* s = reinterpret_cast<const uint8_t*>(raw.data()) + kFrame + y * 1440 + (x & ~1) * 2;
      // Luma runs from 16 and chroma is centred on 128, so these offsets come off before the
      // factors are applied.
      const double yy = 1.164 * (s[(x & 1) ? 3 : 1] - 16), cb = s[0] - 128, cr = s[2] - 128;
      const double rgb[3] = {yy + 1.596 * cr, yy - 0.813 * cr - 0.392 * cb, yy + 2.017 * cb};
      const uint32_t p = reinterpret_cast<const uint32_t*>(bitmap->pixels + y * bitmap->pitch)[x];
      for (int c = 0; c < 3; ++c) {
        const int expected = static_cast<int>(std::clamp(std::lround(rgb[c]), 0l, 255l));
        worst = std::max(worst, std::abs(static_cast<int>((p >> (16 - 8 * c)) & 0xFF) - expected));
      }
    }
  // The reader may differ from the rounded floating-point result by up to three levels per colour.
  EXPECT_LE(worst, 3);
  bitmap->Delete();
}

TEST(VideoOutput, CompositeLevelsOfTheBars) {
  const CompositeLevels white = Video_CompositeLevels(235, 128, 128), black = Video_CompositeLevels(16, 128, 128);
  EXPECT_NEAR(white.luma, 100, 0.01);
  EXPECT_NEAR(white.chroma, 0, 1e-9);
  EXPECT_NEAR(black.luma, 7.5, 1e-9);
  // Black sits at 7.5 and white at 100, which leaves 92.5 units for 255 levels. A luma of 162
  // gives 146 * 1.16438 = 170 levels, or about 69.2.
  const double k = 92.5 / 255;
  for (auto [y, cb, cr] : {std::tuple{162, 44, 142}, {131, 156, 44}, {112, 72, 58}, {84, 184, 198}, {65, 100, 212},
                           {35, 212, 114}}) {
    const CompositeLevels l = Video_CompositeLevels(y, cb, cr);
    // The g terms cancel: U and V follow Cb and Cr alone.
    const double h = cr - 128, c = cb - 128;
    EXPECT_NEAR(l.u, k * ((0.234798 - 0.234784) * h + 0.112922 * c + 0.87967 * c), 1e-9);
    EXPECT_NEAR(l.v, k * (0.981184 * h + 0.418532 * h + 0.201286 * c - 0.201756 * c), 1e-9);
    EXPECT_GT(l.chroma, 1);
    // The chroma level is the full swing from trough to peak, not half of it.
    EXPECT_NEAR(l.peak - l.trough, l.chroma, 1e-9);
    EXPECT_NEAR(l.luma, (y - 16) * 1.1643835616438356 * k + 7.5, 1e-9);
  }
  float scope[3];
  // The inputs lie 100 away from their zero points of 16 and 128, so each result is plus or minus
  // 100 times its factor.
  Video_ScopeLevels(116, 28, 228, scope);
  EXPECT_FLOAT_EQ(scope[0], 100 * 0.671f);
  EXPECT_FLOAT_EQ(scope[1], 100 * 0.572f);
  EXPECT_FLOAT_EQ(scope[2], -100 * 0.809f);
}

TEST(VideoOutput, SettingsAndHardwareAnswers) {
  CGVideoSettings& s = Video_Settings();
  // The setting keeps only the low 16 bits, read as a signed number: 65537 becomes 1, 65535
  // becomes -1 and 32768 becomes -32768.
  for (auto [in, out] : {std::pair{65537, 1}, {65535, -1}, {-2, -2}, {32768, -32768}}) {
    s.SetSoftwareFlickerFilter(in);
    EXPECT_EQ(s.GetSoftwareFlickerFilter(), out) << in;
  }
  // The settings object is reached through a shared reference, so the filter is put back to 0 for
  // later users.
  s.SetSoftwareFlickerFilter(0);
  // The setters return the object and can be chained; setting one value leaves the other as it
  // was.
  EXPECT_EQ(s.SetSetting2(7).SetSetting0(-3).GetSetting2(), 7);
  EXPECT_EQ(s.GetSetting0(), -3);
  // These answers do not depend on the argument here: even -5 counts as present, and a text and a
  // null query both give 0.
  EXPECT_EQ(Hw_IsPresent(-5), 1);
  EXPECT_EQ(Hw_QueryString(u"anything"), 0);
  EXPECT_EQ(Hw_QueryString(nullptr), 0);
}

}  // namespace
