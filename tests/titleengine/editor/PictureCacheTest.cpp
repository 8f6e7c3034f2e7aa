// Page previews and picture cache files: the files plvtool writes read by a
// Python reader of the header table and ImageMagick, files Python writes read
// back by title pic, the files that read as missing, and the header bytes
// through a write and a read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/titleengine/editor/ComposeTool.h"
#include "titleengine/editor/PictureCache.h"

namespace {

class PictureCacheTest : public composetest::ComposeTest {
 protected:
  std::string Run(const std::string& args, int* status = nullptr) {
    const std::string cmd = "cd '" + dir_.string() + "' && LC_ALL=de_DE.UTF-8 '" + tool_.string() + "' title " +
                            args + " > run.txt 2> runerr.txt";
    const int s = std::system(cmd.c_str());
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return Get("run.txt");
  }
  std::string Python(const std::string& script) {
    std::ofstream(dir_ / "script.py") << script;
    return Magick("python3 script.py");
  }
};

// Reads a .pic: the header fields, the pixel count check, and the pixels as raw BGRA.
const char* kReader = R"(
import struct, sys
def read(path, raw):
    data = open(path, 'rb').read()
    magic, version, w, h, bpp, locale = struct.unpack_from('<6I', data, 0)
    caption = data[24:156].decode('utf-16-le').split('\0')[0]
    assert data[0:4] == b'1CIP' and magic == 0x50494331
    assert len(data) == 156 + w * h * 4, len(data)
    open(raw, 'wb').write(data[156:])
    return version, w, h, bpp, locale, caption, data[156:]
)";

TEST_F(PictureCacheTest, PreviewsAndTheirCacheFilesAsOtherToolsReadThem) {
  // A 640 x 480 page previewed at 120 x 120: centred, 15 empty rows above and below.
  ASSERT_EQ(Run("edit type:Hello preview:120,120,p.png,p.pic preview:120,90,f.png"), "");
  EXPECT_NE(Magick("pngcheck p.png").find("OK"), std::string::npos);
  EXPECT_EQ(Python(std::string(kReader) + R"(
v, w, h, bpp, locale, caption, px = read('p.pic', 'p.raw')
rows = [px[y * w * 4:(y + 1) * w * 4] for y in range(h)]
empty = [y for y in range(h) if rows[y] == bytes(w * 4)]
print(v, w, h, bpp, locale, repr(caption), empty == list(range(15)) + list(range(105, 120)))
)"),
            "1 120 120 32 1031 '' True");
  EXPECT_EQ(Magick("convert -size 120x120 -depth 8 bgra:p.raw r.png && compare -metric AE r.png p.png null: 2>&1"), "0");
  // At 120 x 90 the page fills the preview: the checkerboard shows everywhere the text does not.
  EXPECT_EQ(Magick("convert f.png -alpha extract -format '%[fx:minima]' info:"), "1");
  // title pic reads it back unchanged at its own size.
  EXPECT_EQ(Run("pic p.pic 120 120 back.png"), "pic width 120 height 120 bpp 32 locale 1031 caption \"\"\n");
  EXPECT_EQ(Magick("compare -metric AE back.png p.png null: 2>&1"), "0");
}

TEST_F(PictureCacheTest, FilesOtherToolsWriteReadBackAndScale) {
  ASSERT_EQ(Python(R"(
import struct
w, h = 120, 90
caption = 'Seite 1 \u00e9'.encode('utf-16-le') + b'\0\0'
header = struct.pack('<6I', 0x50494331, 1, w, h, 32, 1041) + (caption + b'\xAB' * 132)[:132]
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes(((x * 2) & 255, (y * 2) & 255, 128, 255))
open('g.pic', 'wb').write(header + px)
open('g.raw', 'wb').write(px)
open('short.pic', 'wb').write(header + px[:-1])
open('nomagic.pic', 'wb').write(b'XXXX' + header[4:] + px)
open('wide.pic', 'wb').write(struct.pack('<6I', 0x50494331, 1, 8193, 1, 32, 1041) + header[24:] + bytes(8193 * 4))
open('zero.pic', 'wb').write(struct.pack('<6I', 0x50494331, 1, 0, 90, 32, 1041) + header[24:])
print('ok')
)"),
            "ok");
  EXPECT_EQ(Run("pic g.pic 120 90 g.png"), "pic width 120 height 90 bpp 32 locale 1041 caption \"Seite 1 \\u00E9\"\n");
  EXPECT_EQ(Magick("convert -size 120x90 -depth 8 bgra:g.raw gr.png && compare -metric AE gr.png g.png null: 2>&1"), "0");
  // Read at 60 x 45: halved (within a level of ImageMagick's box filter); the header keeps the file's size.
  EXPECT_EQ(Run("pic g.pic 60 45 h.png"), "pic width 120 height 90 bpp 32 locale 1041 caption \"Seite 1 \\u00E9\"\n");
  const std::string rmse =
      Magick("convert gr.png -filter box -resize 60x45! hr.png && (compare -metric RMSE hr.png h.png null: 2>&1; true)");
  const size_t open = rmse.find('(');
  ASSERT_NE(open, std::string::npos) << rmse;
  EXPECT_LT(std::stod(rmse.substr(open + 1)), 0.01) << rmse;
  // Files that cannot be read as a cache file read as missing: blank, a fresh header of the size asked for.
  for (const char* bad : {"short.pic", "nomagic.pic", "wide.pic", "zero.pic", "absent.pic"}) {
    EXPECT_EQ(Run(std::string("pic ") + bad + " 30 20 b.png"), "pic width 30 height 20 bpp 32 locale 1031 caption \"\"\n")
        << bad;
    EXPECT_EQ(Magick("convert b.png -format '%[fx:maxima]' info:"), "0") << bad;
  }
  int status = 0;
  Run("pic g.pic 0 20 b.png", &status);
  EXPECT_EQ(status, 1);
}

TEST_F(PictureCacheTest, HeaderBytesSurviveAWriteAndARead) {
  CGPiconInfo header = PictureCache::MakeHeader(7, 5, 1049, u"Caption");
  std::memset(reinterpret_cast<char*>(header.name) + 16, 0x5A, sizeof header.name - 16);  // after the NUL
  header.width = 999;  // the bitmap's size is written
  CGBitmap* b = CGBitmap::Create(3, 2, 32, "test");
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 6; ++i) reinterpret_cast<uint32_t*>(b->pixels)[i] = 0x80000000u + i;
  const std::string path = (dir_ / "x.pic").string();
  ASSERT_EQ(PictureCache::Write(header, b, path.c_str()), 1);
  CGBitmap* back = PictureCache::Read(3, 2, path.c_str(), 1033);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->GetPiconInfo(), nullptr);
  header.width = 3;
  header.height = 2;
  EXPECT_EQ(std::memcmp(back->GetPiconInfo(), &header, sizeof header), 0);
  EXPECT_EQ(std::memcmp(back->pixels, b->pixels, 24), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 156u + 24u);
  // Only the file itself is left in the folder.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.path().extension() == ".pic" || entry.path().string().find("x.pic.") != std::string::npos;
  EXPECT_EQ(files, 1);
  EXPECT_EQ(PictureCache::Write(header, b, (dir_ / "missing/x.pic").string().c_str()), 0);
  EXPECT_EQ(PictureCache::PathFor("a/b.c/page.pg"), "a/b.c/page.pic");
  EXPECT_EQ(PictureCache::PathFor("a/b.c/page"), "a/b.c/page.pic");
  back->Delete();
  b->Delete();
}

}  // namespace
