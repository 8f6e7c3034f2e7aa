// Thumbnails of pictures and movies against ImageMagick and ffmpeg: the exact
// geometry of each aspect, the likeness of the scaled picture, the movie
// frame the chain picks, and the transport stream's display aspect.
#include <gtest/gtest.h>

#include "tests/studio/authoring/ThumbTestSupport.h"

namespace {

using namespace thumbtest;

class ThumbnailExtract : public plvtest::TempFolderTest {
 protected:
  // A fresh extraction of `file`: the thumbnail saved as PNG beside it.
  fs::path Thumb(CQBIconCache* cache, const fs::path& file, CQBIconCache::Source* source = nullptr) {
    Gdiplus::Bitmap* bitmap = nullptr;
    CQBIconCache::Outcome outcome;
    const HRESULT hr = cache->Request(thumbtest::W(file).c_str(), &bitmap, nullptr, 0, 64, 48, false, true, true, -1.0, &outcome);
    EXPECT_EQ(hr, S_OK) << file;
    if (source) *source = outcome.source;
    if (!bitmap) return {};
    std::unique_ptr<Gdiplus::Bitmap> own(bitmap);
    EXPECT_EQ(own->GetWidth(), 64);
    EXPECT_EQ(own->GetHeight(), 48);
    const fs::path out = file.string() + ".thumb.png";
    EXPECT_TRUE(SavePng(*own, out));
    last_.reset(own.release());
    return out;
  }
  std::unique_ptr<Gdiplus::Bitmap> last_;
};

// Every picture format in every aspect: bars, placement and likeness.
TEST_F(ThumbnailExtract, PicturesKeepTheirAspectOnWhiteAndMatchImageMagick) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  struct Shape {
    const char* name;
    const char* size;
    int x, y, w, h;  // where the picture lands in the thumbnail
  };
  const Shape shapes[] = {
      {"4x3", "320x240", 0, 0, 64, 48},
      {"3x4", "240x320", 14, 0, 36, 48},
      {"square", "200x200", 0, 0, 64, 48},
      {"16x9", "320x180", 0, 6, 64, 36},
  };
  const char* formats[] = {"jpg", "png", "bmp", "gif", "tga", "psd"};
  for (const Shape& shape : shapes) {
    const fs::path master = dir_ / (std::string(shape.name) + "-master.png");
    ASSERT_TRUE(Tool({"convert", "-size", shape.size, "radial-gradient:white-navy", "-fill", "orange", "-draw",
                     "rectangle 20,30 120,90", "-depth", "8", master.string()}));
    for (const char* format : formats) {
      SCOPED_TRACE(std::string(shape.name) + "." + format);
      const fs::path file = dir_ / (std::string(shape.name) + "." + format);
      // ImageMagick's TGA rows disagree with their origin flag (ffmpeg reads them
      // as we do), so ffmpeg writes that format.
      if (std::string(format) == "tga") {
        ASSERT_TRUE(Tool({"ffmpeg", "-loglevel", "error", "-i", master.string(), "-y", file.string()}));
      } else {
        ASSERT_TRUE(Tool({"convert", master.string(), file.string()}));
      }
      const fs::path thumb = Thumb(cache, file);
      ASSERT_FALSE(thumb.empty());
      // White outside the picture's place.
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
          const bool inside = x >= shape.x && x < shape.x + shape.w && y >= shape.y && y < shape.y + shape.h;
          if (!inside) {
            ASSERT_EQ(Pixel(*last_, x, y), 0xFFFFFFFFu) << x << "," << y;
          }
        }
      }
      const fs::path part = dir_ / "part.png", expected = dir_ / "expected.png";
      const std::string crop = std::to_string(shape.w) + "x" + std::to_string(shape.h) + "+" +
                               std::to_string(shape.x) + "+" + std::to_string(shape.y);
      ASSERT_TRUE(Tool({"convert", thumb.string(), "-crop", crop, "+repage", part.string()}));
      ASSERT_TRUE(Tool({"convert", master.string(), "-resize",
                       std::to_string(shape.w) + "x" + std::to_string(shape.h) + "!", expected.string()}));
      EXPECT_GE(Psnr(part, expected), 25.0);
    }
  }
  cache->Release();
}

// Clips whose first second is black: the chain retries at its own time
// (4 s into a 6 s clip, 1.5 s into a 4 s one, half of a 2 s one), except
// for MPEG files; QuickTime movies show 2.5 s.
TEST_F(ThumbnailExtract, MovieFramesAreTakenWhereTheChainLooks) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  const struct {
    const char* name;
    double seconds;  // clip length
    std::vector<std::string> codec;
    double expectAt;
  } clips[] = {
      {"six.avi", 6, {"-c:v", "mpeg4", "-q:v", "2"}, 4.0},
      {"four.avi", 4, {"-c:v", "mpeg4", "-q:v", "2"}, 1.5},
      {"two.avi", 2, {"-c:v", "mpeg4", "-q:v", "2"}, 1.0},
      {"six.mpg", 6, {"-c:v", "mpeg1video", "-q:v", "2"}, 0.0},
      {"six.mov", 6, {"-c:v", "mpeg4", "-q:v", "2"}, 2.5},
  };
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.name);
    const fs::path file = dir_ / clip.name;
    const std::string rest = std::to_string(clip.seconds - 1);
    std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "color=black:s=320x240:r=25:d=1,format=yuv420p[a];testsrc=s=320x240:r=25:d=" +
                                         rest + ",format=yuv420p[b];[a][b]concat",
                                     "-g", "12"};
    args.insert(args.end(), clip.codec.begin(), clip.codec.end());
    args.push_back("-y");
    args.push_back(file.string());
    ASSERT_TRUE(Tool(args));
    const fs::path thumb = Thumb(cache, file);
    ASSERT_FALSE(thumb.empty());
    const fs::path expected = dir_ / "frame.png";
    ASSERT_TRUE(Tool({"ffmpeg", "-loglevel", "error", "-ss", std::to_string(clip.expectAt), "-i", file.string(),
                     "-frames:v", "1", "-s", "64x48", "-y", expected.string()}));
    EXPECT_GE(Psnr(thumb, expected), 22.0);
    if (clip.expectAt == 0.0) {
      EXPECT_EQ(Pixel(*last_, 32, 24) & 0xF0F0F0u, 0u) << "the black frame is kept";
    }
  }
  cache->Release();
}

// A 1440 x 1080 stream shown at 16:9: 64 x 36 at row 6, like ffmpeg's first frame.
TEST_F(ThumbnailExtract, TransportStreamsShowTheirDisplayAspect) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  const fs::path file = dir_ / "hd.m2t";
  ASSERT_TRUE(Tool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=1440x1080:r=25:d=1", "-c:v",
                   "mpeg2video", "-q:v", "2", "-aspect", "16:9", "-f", "mpegts", "-y", file.string()}));
  const fs::path thumb = Thumb(cache, file);
  ASSERT_FALSE(thumb.empty());
  for (int x = 0; x < 64; ++x) {
    for (int y : {0, 5, 42, 47}) EXPECT_EQ(Pixel(*last_, x, y), 0xFFFFFFFFu) << x << "," << y;
  }
  const fs::path part = dir_ / "part.png", expected = dir_ / "expected.png";
  ASSERT_TRUE(Tool({"convert", thumb.string(), "-crop", "64x36+0+6", "+repage", part.string()}));
  ASSERT_TRUE(Tool({"ffmpeg", "-loglevel", "error", "-i", file.string(), "-frames:v", "1", "-s", "64x36", "-y",
                   expected.string()}));
  EXPECT_GE(Psnr(part, expected), 22.0);
  cache->Release();
}

// The program's own files: a movie's stored icon, an effect file's DIB and a
// picture set's stored picture, each made by plvtool.
TEST_F(ThumbnailExtract, ProgramFilesShowTheirStoredPictures) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  const std::string plvtool = PLV_BINARY_DIR "/bin/plvtool";
  const fs::path frame = dir_ / "frame.png";
  ASSERT_TRUE(Tool({"convert", "-size", "64x48", "xc:crimson", frame.string()}));
  ASSERT_TRUE(Tool({plvtool, "qbv", "write", (dir_ / "movie.qbv").string(), frame.string(), frame.string()}));
  // A DIB after 20 bytes: 8 x 6 pixels, 24-bit, bottom-up, orange.
  std::string dib(20, '\0');
  const int32_t header[] = {40, 8, 6, 0x00180001, 0, 0, 0, 0, 0, 0};
  dib.append(reinterpret_cast<const char*>(header), sizeof header);
  for (int i = 0; i < 8 * 6; ++i) dib += std::string("\x00\x80\xff", 3);
  auto hex = [](const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
    return text;
  };
  ASSERT_TRUE(Tool({plvtool, "props", "set", (dir_ / "wipe.tfx").string(), "ICONDATA%D", hex(dib)}));
  ASSERT_TRUE(Tool({plvtool, "props", "set", (dir_ / "title.pgx").string(), "ICONDATA%D",
                    hex(plvtest::ReadWholeFile(frame))}));
  const struct {
    const char* name;
    uint32_t colour;
    int width;
  } files[] = {{"movie.qbv", 0xFFDC143C, 64}, {"wipe.tfx", 0xFFFF8000, 8}, {"title.pgx", 0xFFDC143C, 64}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    Gdiplus::Bitmap* bitmap = nullptr;
    CQBIconCache::Outcome outcome;
    ASSERT_EQ(cache->Request(thumbtest::W(dir_ / f.name).c_str(), &bitmap, nullptr, 0, 64, 48, false, true, true,
                             -1.0, &outcome),
              S_OK);
    std::unique_ptr<Gdiplus::Bitmap> own(bitmap);
    EXPECT_EQ(outcome.source, CQBIconCache::Source::kExtract);
    EXPECT_EQ(own->GetWidth(), f.width) << "effect pictures are not scaled";
    const uint32_t got = Pixel(*own, 3, 3);
    for (int shift : {0, 8, 16})  // the movie's icon is stored lossily
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((f.colour >> shift) & 0xFF), 6)
          << std::hex << got;
  }
  cache->Release();
}

// Bad files give no thumbnail and never block: a FIFO named like a picture,
// random bytes, a header claiming a vast picture.
TEST_F(ThumbnailExtract, FilesThatDoNotFitGiveTheDefaultIcon) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  const fs::path fifo = dir_ / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir_ / "noise.avi") << std::string(5000, 'x');
  std::ofstream(dir_ / "noise.png") << "\x89PNG\r\n\x1a\n" << std::string(300, '\x01');
  // A PNG header of 100000 x 100000 pixels.
  const fs::path vast = dir_ / "vast.png";
  ASSERT_TRUE(Tool({"python3", "-c",
                   "import struct,zlib,sys\n"
                   "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                   "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',100000,100000,8,2,0,0,0))"
                   "+chunk(b'IDAT',zlib.compress(b'\\x00'*1000))+chunk(b'IEND',b''))",
                   vast.string()}));
  for (const char* name : {"pipe.jpg", "noise.avi", "noise.png", "vast.png"}) {
    SCOPED_TRACE(name);
    Gdiplus::Bitmap* bitmap = nullptr;
    CQBIconCache::Outcome outcome;
    const HRESULT hr = cache->Request(thumbtest::W(dir_ / name).c_str(), &bitmap, nullptr, 0, 64, 48, false, true, false, -1.0,
                                      &outcome);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(outcome.source, CQBIconCache::Source::kDefault);
    EXPECT_EQ(outcome.kind, std::string(name).find(".avi") != std::string::npos ? 3 : 4);
    delete bitmap;
  }
  cache->Release();
}

}  // namespace
