// plvtool's title and fonts commands from the shell, checked with ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Every command runs in a shell that has first changed to dir_, so the relative names in the
// tests, the redirected output and err.txt all land in that folder.
class TitleTool : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    tool_ = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
    // A skip raised in SetUp also keeps the test body from running, so a build without the tool
    // reports skipped tests and not failures.
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
  }
  // Returns the exit code of the tool, or -1 if it did not exit normally, for example after a
  // signal. The arguments reach the shell as they are, so callers quote wildcards, spaces and
  // backslashes themselves. Each run overwrites err.txt and the output file; pass another name in
  // out to keep an earlier result.
  int Run(const std::string& args, const std::string& out = "out.txt") {
    const std::string cmd = "cd '" + dir_.string() + "' && '" + tool_.string() + "' " + args + " > '" + out +
                            "' 2> err.txt";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Returns the raw status from std::system, not an exit code, so callers only compare it with 0.
  int Shell(const std::string& cmd) { return std::system(("cd '" + dir_.string() + "' && " + cmd).c_str()); }
  // The pixels of a picture as RGBA bytes, read by ImageMagick.
  std::string Rgba(const std::string& picture) {
    // pixels.raw is overwritten by each call, but the bytes are returned as a string, so several
    // pictures can be held and compared.
    Shell("convert '" + picture + "' -depth 8 rgba:pixels.raw");
    return Get("pixels.raw");
  }
  fs::path tool_;
};

TEST_F(TitleTool, HalveAndCompositeAgainstTheirFormulas) {
  ASSERT_EQ(Shell("convert -size 9x7 xc:'rgba(201,102,51,0.6)' in.png"), 0);
  ASSERT_EQ(Run("title halve in.png 1 half.png"), 0);
  EXPECT_EQ(Shell("pngcheck -q half.png > /dev/null"), 0);
  const std::string in = Rgba("in.png"), half = Rgba("half.png");
  // Halving 9 x 7 in whole numbers gives 4 x 3; the odd column and row add no pixel.
  ASSERT_EQ(half.size(), 4u * 4 * 3);
  // Each of the four source pixels is divided by 4 before they are added, so low bits are lost:
  // 201 >> 2 is 50, and four of them give 200.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(static_cast<uint8_t>(half[c]), ((static_cast<uint8_t>(in[c]) >> 2) & 0x3F) * 4);

  ASSERT_EQ(Shell("convert -size 4x4 xc:'rgba(0,100,200,0.25)' dst.png"), 0);
  ASSERT_EQ(Run("title composite in.png dst.png over.png"), 0);
  ASSERT_EQ(Run("title composite in.png dst.png sum.png --accumulate"), 0);
  const std::string dst = Rgba("dst.png"), over = Rgba("over.png"), sum = Rgba("sum.png");
  ASSERT_EQ(over.size(), 64u);
  const uint32_t a = static_cast<uint8_t>(in[3]), ad = static_cast<uint8_t>(dst[3]);
  // Accumulating weights the source by its share of the summed alpha, in 16.16 style whole-number
  // steps. With a = 153 and ad = 64, k is 217, 65536 / 217 is 302, and r = 153 * 302 / 256 = 180.
  const uint32_t k = a + ad, r = std::min(a * (65536u / std::min(k, 255u)) / 256, 255u);
  for (int c = 0; c < 3; ++c) {
    const uint32_t s = static_cast<uint8_t>(in[c]), d = static_cast<uint8_t>(dst[c]);
    // The two products are truncated separately before the sum, so the expected value must be
    // built in the same way. Adding first could come out one higher.
    EXPECT_EQ(static_cast<uint8_t>(over[c]), a * s / 256 + (255 - a) * d / 256);
    EXPECT_EQ(static_cast<uint8_t>(sum[c]), r * s / 256 + (255 - r) * d / 256);
  }
  EXPECT_EQ(static_cast<uint8_t>(over[3]), 255);
  EXPECT_EQ(static_cast<uint8_t>(sum[3]), std::min(k, 255u));
  EXPECT_EQ(Run("title halve missing.png 1 x.png"), 1);
}

TEST_F(TitleTool, BevelAndWorkChannelDib) {
  ASSERT_EQ(Run("title bevel 40 30 100 6 bevel.png"), 0);
  const std::string bevel = Rgba("bevel.png");
  ASSERT_EQ(bevel.size(), 40u * 30 * 4);
  auto at = [&](int x, int y, int c) { return static_cast<uint8_t>(bevel[(y * 40 + x) * 4 + c]); };
  EXPECT_EQ(at(20, 0, 0), 184);
  EXPECT_EQ(at(0, 15, 1), 151);
  EXPECT_EQ(at(39, 15, 2), 62);
  EXPECT_EQ(at(20, 29, 0), 37);
  EXPECT_EQ(at(20, 15, 0), 100);
  EXPECT_EQ(at(20, 15, 3), 255);

  ASSERT_EQ(Shell("convert -size 6x5 xc:'rgba(255,255,255,0.5)' half.png"), 0);
  ASSERT_EQ(Run("title wbdib half.png out.bmp --alpha-mode 1 --rect 1,1,4,3"), 0);
  Shell("identify -format '%w %h' out.bmp > size.txt");
  EXPECT_EQ(Get("size.txt"), "4 3");
  const std::string bmp = Get("out.bmp");
  // A BMP file has a 14-byte file header and a 40-byte info header, followed here by 4 x 3 pixels
  // of 4 bytes. The first pixel therefore starts at byte 54.
  ASSERT_EQ(bmp.size(), 14u + 40 + 4 * 3 * 4);
  const uint8_t a = static_cast<uint8_t>(Rgba("half.png")[3]);
  // White is blended over a grey of 64, with each part truncated: an alpha of 128 gives 128 + 64 *
  // 127 / 255 = 128 + 31 = 159.
  EXPECT_EQ(static_cast<uint8_t>(bmp[54]), 255 * a / 255 + 64 * (255 - a) / 255);
  EXPECT_EQ(static_cast<uint8_t>(bmp[57]), 0);  // alpha not written

  // The rectangle lies wholly outside the 6 x 5 picture, so no bitmap can be made; the command
  // must fail and say so on the error stream.
  EXPECT_EQ(Run("title wbdib half.png none.bmp --rect 50,50,4,4"), 1);
  EXPECT_NE(Get("err.txt").find("Vorsel CG: CAN'T ALLOC WB TO DIB 0"), std::string::npos);
}

TEST_F(TitleTool, FilesProjectTicksAndTables) {
  ASSERT_EQ(Run("title files split 'C:\\dir\\file.txt'"), 0);
  EXPECT_EQ(Get("out.txt"), "folder C:\\dir\nname file\nextension .txt\n");
  ASSERT_EQ(Run("title files replace-ext name.txt .png"), 0);
  EXPECT_EQ(Get("out.txt"), "name.png\n");
  Put("src/One.EBT", "1");
  Put("src/two.ebt", "22");
  Put("src/three.txt", "333");
  // The quotes keep the shell from expanding the pattern, so the tool does the matching. It
  // ignores case and promises no order, which is why both orders are accepted.
  ASSERT_EQ(Run("title files list src '*.ebt'"), 0);
  const std::string listed = Get("out.txt");
  EXPECT_TRUE(listed == "One.EBT\ntwo.ebt\n" || listed == "two.ebt\nOne.EBT\n") << listed;
  ASSERT_EQ(Run("title files copy src/two.ebt copy.ebt"), 0);
  EXPECT_EQ(Get("copy.ebt"), "22");
  EXPECT_EQ(Run("title files copy src/none copy2"), 1);
  ASSERT_EQ(Run("title files clear src"), 0);
  // is_empty needs an existing folder, so this also shows that clearing removes the contents but
  // keeps the folder.
  EXPECT_TRUE(fs::is_empty(dir_ / "src"));
  EXPECT_EQ(Run("title files clear nowhere"), 1);
  ASSERT_EQ(Run("title files engine-folder"), 0);
  EXPECT_EQ(Get("out.txt"), (fs::path(PLV_BINARY_DIR) / "bin").string() + "\n");

  // At depth 1000 points move halfway towards the page centre 100, 50: x = 0 becomes 100 - 100 / 2
  // = 50, and y = 0 becomes 50 - 50 / 2 = 25. A y of 50 is on the centre and stays.
  ASSERT_EQ(Run("title project 200 100 --location 0,0,1000 0,0 200,50"), 0);
  EXPECT_EQ(Get("out.txt"), "50 25\n150 50\n");
  ASSERT_EQ(Run("title ticks -1000"), 0);
  EXPECT_EQ(Get("out.txt"), "-1,000\n");

  fs::create_directories(dir_ / "t1");
  fs::create_directories(dir_ / "t2");
  // Two separate processes must write identical files, so the random tables have to repeat from
  // run to run.
  ASSERT_EQ(Run("title tables t1"), 0);
  ASSERT_EQ(Run("title tables t2"), 0);
  for (const char* name : {"offsets.u16", "noise.bin", "bytes.bin", "product.bin", "screen.bin"})
    EXPECT_EQ(Get(std::string("t1/") + name), Get(std::string("t2/") + name)) << name;
  EXPECT_EQ(Get("t1/offsets.u16").size(), 10240u);
  const std::string product = Get("t1/product.bin");
  EXPECT_EQ(static_cast<uint8_t>(product[128 * 256 + 127]), 63);
}

TEST_F(TitleTool, GlyphLines) {
  ASSERT_EQ(Run("fonts glyph Arial 64 'A ' --raw a.bin"), 0);
  const std::string out = Get("out.txt");
  EXPECT_EQ(out.rfind("U+0041 size ", 0), 0u) << out;
  EXPECT_NE(out.find("\npolygon "), std::string::npos);
  EXPECT_NE(out.find("\nline "), std::string::npos);
  // A space has no outline and an empty buffer, but it must still advance the pen, or words would
  // run together.
  EXPECT_NE(out.find("\nU+0020 size 0 bbox 1 1 origin 0 0 advance 18 0\n"), std::string::npos) << out;
  EXPECT_EQ(Get("a.bin"), "");  // the last buffer: the space's, empty
  ASSERT_EQ(Run("fonts glyph Arial 64 '\xe2\x82\xac' --ansi"), 0);
  // With --ansi the character goes through its Windows-1252 byte, yet the output still names the
  // Unicode code point.
  EXPECT_EQ(Get("out.txt").rfind("U+20AC size ", 0), 0u);
  EXPECT_EQ(Run("fonts glyph Arial 64 '\xc5\x81' --ansi"), 1);  // no Windows-1252 byte
}

}  // namespace

namespace {

TEST_F(TitleTool, ShapeCommandsWriteGreyShapesAndTheirOrigins) {
  ASSERT_EQ(Run("title shape box 10 6 box.png"), 0);
  // The shape is two pixels larger than the 10 x 6 box in each direction, and the last column
  // checked below stays empty.
  EXPECT_EQ(Get("out.txt"), "size 12 8 origin -1e-05 5.9999899999999995\n");
  EXPECT_EQ(Shell("pngcheck -q box.png > /dev/null"), 0);
  Shell("identify -format '%w %h %[channels]' box.png > id.txt");
  EXPECT_EQ(Get("id.txt"), "12 8 gray");
  const std::string box = Rgba("box.png");
  EXPECT_EQ(static_cast<uint8_t>(box[(3 * 12 + 5) * 4]), 255);
  EXPECT_EQ(static_cast<uint8_t>(box[(3 * 12 + 11) * 4]), 0);

  // A turned target quad: the shape covers the quad's pixel bounds.
  ASSERT_EQ(Run("title shape box 20 10 turned.png --quad 10,0,30,10,20,30,0,20"), 0);
  // The corners span 0 to 30 both ways, and the same two extra pixels make 32 x 32.
  EXPECT_EQ(Get("out.txt").substr(0, 10), "size 32 32");

  ASSERT_EQ(Run("title shape glyph Arial 48 A a.png", "a.txt"), 0);
  ASSERT_EQ(Run("title shape glyph Arial 48 I upright.png", "upright.txt"), 0);
  ASSERT_EQ(Run("title shape glyph Arial 48 I slanted.png --slant 12", "slanted.txt"), 0);
  int w = 0, h = 0, wu = 0, hu = 0, ws = 0, hs = 0;
  double ox = 0, oy = 0;
  ASSERT_EQ(std::sscanf(Get("a.txt").c_str(), "size %d %d origin %lf %lf", &w, &h, &ox, &oy), 4);
  ASSERT_EQ(std::sscanf(Get("upright.txt").c_str(), "size %d %d", &wu, &hu), 2);
  ASSERT_EQ(std::sscanf(Get("slanted.txt").c_str(), "size %d %d", &ws, &hs), 2);
  EXPECT_GT(w, 28);
  // A slant of 12 degrees shifts the top by height * tan 12, about 0.21 of the height: a shape 35
  // pixels high becomes about 7 wider. The height itself must not change.
  EXPECT_NEAR(ws - wu, hu * std::tan(12 * 3.14159265 / 180), 2);  // the top leans right
  EXPECT_EQ(hs, hu);
  EXPECT_NEAR(oy, h - 2, 1.5);  // the baseline sits at the foot of a capital

  ASSERT_EQ(Run("title fer3 Arial 48 A f.png", "f.txt"), 0);
  int fw = 0, fh = 0;
  double fx = 0, fy = 0;
  ASSERT_EQ(std::sscanf(Get("f.txt").c_str(), "size %d %d origin %lf %lf", &fw, &fh, &fx, &fy), 4);
  EXPECT_NEAR(fy, fh, 1);  // a capital ends on the baseline
  // The two glyph commands may round edges differently, so their widths for the same letter only
  // have to agree within two pixels.
  EXPECT_LE(std::abs(fw - w), 2);

  EXPECT_EQ(Run("title shape box 0 5 x.png"), 1);
  EXPECT_EQ(Run("title shape glyph Arial 48 AB x.png"), 1);
  EXPECT_EQ(Run("title fer3 Arial 48 \xE2\x82\xAC x.png", "euro.txt"), 0);  // the euro sign has byte 0x80
  // A quad needs four corners, eight numbers in all; three are refused.
  EXPECT_EQ(Run("title shape box 5 5 x.png --quad 1,2,3"), 1);
}

}  // namespace

namespace {

TEST_F(TitleTool, WarpAndScaleCommands) {
  ASSERT_EQ(Shell("convert -size 64x48 gradient:red-blue -alpha set in.png"), 0);
  ASSERT_EQ(Run("title warp in.png w.png 10.5,3,80,10,70,60,5,50"), 0);
  // The printed position is the upper left corner of the quad's bounds. Those run from 5 to 80
  // across and 3 to 60 down, hence the 75 x 57 picture.
  EXPECT_EQ(Get("out.txt"), "at 5 3\n");
  Shell("identify -format '%w %h' w.png > id.txt");
  EXPECT_EQ(Get("id.txt"), "75 57");
  ASSERT_EQ(Run("title scale in.png 0.5 0.25 s.png"), 0);
  Shell("identify -format '%w %h' s.png > id.txt");
  EXPECT_EQ(Get("id.txt"), "32 12");
  // All four corners have x = 1, so the quad has no area and cannot be a target.
  EXPECT_EQ(Run("title warp in.png x.png 1,1,1,5,1,5,1,1"), 1);
  EXPECT_EQ(Run("title scale in.png 0 1 x.png"), 1);
}

}  // namespace

namespace {

TEST_F(TitleTool, SpreadGrowsAGreyShape) {
  ASSERT_EQ(Shell("convert -size 10x6 xc:black -fill white -draw 'rectangle 3,2 6,3' -colorspace Gray -depth 8 in.png"), 0);
  ASSERT_EQ(Run("title spread in.png 2 out.png"), 0);
  Shell("identify -format '%w %h' out.png > id.txt");
  // The picture grows by the spread on every side: 10 + 2 * 2 = 14 and 6 + 2 * 2 = 10. The block's
  // corner moves from 3, 2 to 5, 4, so row 2 is the furthest row it reaches upwards.
  EXPECT_EQ(Get("id.txt"), "14 10");
  const std::string p = Rgba("out.png");
  EXPECT_EQ(static_cast<uint8_t>(p[(2 * 14 + 6) * 4]), 255);  // two above the block's top edge
  EXPECT_EQ(static_cast<uint8_t>(p[(0 * 14 + 0) * 4]), 0);
  ASSERT_EQ(Run("title spread in.png 40 big.png"), 0);
  Shell("identify -format '%w %h' big.png > id.txt");
  // A spread of 40 adds only 30 in each direction, so the amount is limited to 15 a side.
  EXPECT_EQ(Get("id.txt"), "40 36");
}

}  // namespace

namespace {

TEST_F(TitleTool, KeyTurnsTheKeyColourTransparent) {
  ASSERT_EQ(Shell("convert -size 8x4 xc:'rgb(0,255,0)' -fill 'rgb(200,30,30)' -draw 'rectangle 0,0 3,3' in.png"), 0);
  ASSERT_EQ(Run("title key in.png 0,255,0 10 out.png"), 0);
  const std::string p = Rgba("out.png");
  ASSERT_EQ(p.size(), 8u * 4 * 4);
  // Columns 0 to 3 are red and far from the key, so they stay opaque; column 6 is exactly the key
  // colour and loses its alpha.
  EXPECT_EQ(static_cast<uint8_t>(p[(1 * 8 + 1) * 4 + 3]), 255);
  EXPECT_EQ(static_cast<uint8_t>(p[(1 * 8 + 6) * 4 + 3]), 0);
  EXPECT_EQ(Run("title key in.png 0,255 10 out.png"), 1);
}

}  // namespace

namespace {

TEST_F(TitleTool, BlurSoftensAGreyShapeIntoAlpha) {
  ASSERT_EQ(Shell("convert -size 6x6 xc:black -fill white -draw 'rectangle 2,2 3,3' -colorspace Gray -depth 8 in.png"), 0);
  ASSERT_EQ(Run("title blur in.png 1,2,1 255 out.png"), 0);
  Shell("identify -format '%w %h' out.png > id.txt");
  // Three weights widen the 6 x 6 shape by four in each direction, and the softened coverage is
  // read from the alpha byte. The far corner is out of the block's reach and stays 0.
  EXPECT_EQ(Get("id.txt"), "10 10");
  const std::string p = Rgba("out.png");
  EXPECT_GT(static_cast<uint8_t>(p[(3 * 10 + 3) * 4 + 3]), 200);
  EXPECT_EQ(static_cast<uint8_t>(p[(9 * 10 + 9) * 4 + 3]), 0);
  EXPECT_EQ(Run("title blur in.png 1,x 255 out.png"), 1);
}

}  // namespace

namespace {

TEST_F(TitleTool, ColourBoxAndPaletteCommands) {
  ASSERT_EQ(Run("title colourbox 8 40 grad.png --point 255,0,0@0 --point 0,0,255@1"), 0);
  const std::string g = Rgba("grad.png");
  ASSERT_EQ(g.size(), 8u * 40 * 4);
  // The limits leave a little room because the first and last rows need not fall exactly on the
  // gradient's end points.
  EXPECT_GE(static_cast<uint8_t>(g[0]), 254);            // red at the top
  EXPECT_GE(static_cast<uint8_t>(g[(39 * 8) * 4 + 2]), 248);  // blue at the bottom
  EXPECT_EQ(static_cast<uint8_t>(g[3]), 255);            // the bitmap stays opaque
  ASSERT_EQ(Run("title colourbox 3 2 flat.png --point 10,20,30@0"), 0);
  const std::string f = Rgba("flat.png");
  // With a single colour point there is nothing to blend, so the colour is exact. The explicit
  // length keeps the comparison to four bytes.
  EXPECT_EQ(f.substr(0, 4), std::string("\x0a\x14\x1e\xff", 4));

  // A palette of two boxes written by hand: "01.00", the count, 187-byte records.
  std::string pal = "01.00002";
  // Byte 0 stays 0 for a colour box, byte 1 is the spread and byte 2 the number of points. Colours
  // take four bytes a point from byte 5, so byte 10 is the green of point 1. The float at byte 89
  // is that point's position.
  std::string box(187, '\0');
  box[1] = 1, box[2] = 2;
  box[5] = '\xff';
  box[10] = '\x80';  // point 1 green
  const float one = 1.0f;
  box.replace(89, 4, reinterpret_cast<const char*>(&one), 4);
  pal += box;
  std::string picture(187, '\0');
  // A first byte of 1 marks a picture box. The name follows at byte 1, and the zeros already in
  // the record end it.
  picture[0] = 1;
  picture.replace(1, 7, "sky.png");
  pal += picture;
  Put("two.pal", pal);
  ASSERT_EQ(Run("title palette two.pal --write copy.pal"), 0);
  EXPECT_EQ(Get("out.txt"), "count 2\nbox 0 spread 1 kind 0 rotation 0 centre 0 0 points 255,0,0@0 0,128,0@1\n"
                            "box 1 picture sky.png\n");
  // Reading and writing back must reproduce the file byte for byte, including the parts of a
  // record that are not printed.
  EXPECT_EQ(Get("copy.pal"), pal);
  ASSERT_EQ(Run("title colourbox 4 4 pal.png --palette two.pal --index 0"), 0);
  EXPECT_EQ(Run("title colourbox 4 4 pal.png --palette two.pal --index 5"), 1);
  EXPECT_EQ(Run("title palette missing.pal"), 1);
}

TEST_F(TitleTool, PictureBoxesLinesAndTexts) {
  ASSERT_EQ(Shell("convert -size 12x7 plasma: -depth 8 sky.png"), 0);
  ASSERT_EQ(Run("title colourbox 12 7 pic.png --picture sky.png"), 0);
  // At the picture's own size the box must copy it exactly, with no loss from scaling.
  EXPECT_EQ(Rgba("pic.png"), Rgba("sky.png"));
  ASSERT_EQ(Run("title colourbox 24 14 big.png --picture sky.png"), 0);
  EXPECT_EQ(Rgba("big.png").size(), 24u * 14 * 4);

  // A line with face, outline and shadow: the outline widens the ink, the shadow adds below it.
  ASSERT_EQ(Run("title line Hi Arial 40 face.png --page 120,70 --at 10,50 --face 255,255,0"), 0);
  ASSERT_EQ(Run("title line Hi Arial 40 all.png --page 120,70 --at 10,50 --face 255,255,0 --outline 2,0,0,255 "
                "--shadow 3,0,0,0"),
            0);
  EXPECT_EQ(Shell("pngcheck -q all.png > /dev/null"), 0);
  // Adds up the alpha of the whole page, which measures how much is covered without depending on
  // the exact glyph outlines.
  auto ink = [&](const std::string& png) {
    const std::string a = Rgba(png);
    double sum = 0;
    for (size_t i = 3; i < a.size(); i += 4) sum += static_cast<uint8_t>(a[i]);
    return sum;
  };
  EXPECT_GT(ink("face.png"), 255.0 * 100);
  EXPECT_GT(ink("all.png"), ink("face.png") * 1.5);
  const std::string a = Rgba("all.png");
  // Pixel 12, 30 lies in the left stem of the H, above the baseline at 50. Its pure yellow shows
  // that the face is drawn over the outline and shadow.
  EXPECT_EQ(a.substr((30 * 120 + 12) * 4, 3), std::string("\xff\xff\x00", 3));  // the face of the H
  ASSERT_EQ(Run("title line Hi Arial 40 turned.png --page 120,120 --at 20,50 --rotate 30"), 0);
  // Turning keeps the covered area nearly the same; the tenth allowed is for resampled edges. The
  // page is taller here to give the turned line room.
  EXPECT_GT(ink("turned.png"), ink("face.png") * 0.9);
  EXPECT_EQ(Run("title line Hi Arial 0 bad.png"), 1);

  ASSERT_EQ(Run("title text Caption Arial 80 16 text.png"), 0);
  const std::string t = Rgba("text.png");
  double textInk = 0, colour = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    textInk += static_cast<uint8_t>(t[i + 3]);
    colour += static_cast<uint8_t>(t[i]) + static_cast<uint8_t>(t[i + 1]) + static_cast<uint8_t>(t[i + 2]);
  }
  EXPECT_GT(textInk, 255.0 * 40);
  // The text is black throughout, including pixels with partial alpha, so the coverage shows only
  // in the alpha.
  EXPECT_EQ(colour, 0);
}

}  // namespace

namespace {

TEST_F(TitleTool, PatternIsWrittenAsGreyOverItsFill) {
  // Group 2 variant 2: 0, 0, then x - 1; the snake leaves the rows below its four strips as filled.
  ASSERT_EQ(Run("title pattern 0x20202 256 2 ramp.png"), 0);
  EXPECT_EQ(Shell("pngcheck -q ramp.png > /dev/null"), 0);
  ASSERT_EQ(Shell("convert ramp.png -depth 8 gray:ramp.raw"), 0);
  const std::string ramp = Get("ramp.raw");
  ASSERT_EQ(ramp.size(), 512u);
  // The second row is read, to show that the ramp repeats downwards: x = 2 gives 1 and x = 255
  // gives 254.
  for (int x = 0; x < 256; ++x) EXPECT_EQ(static_cast<uint8_t>(ramp[256 + x]), x < 2 ? 0 : x - 1);
  // The pattern number packs three bytes and is accepted in decimal here (133124), as it was in
  // hexadecimal above.
  ASSERT_EQ(Run("title pattern " + std::to_string((2 << 16) | (8 << 8) | 4) + " 20 10 snake.png --fill 77"), 0);
  ASSERT_EQ(Shell("convert snake.png -depth 8 gray:snake.raw"), 0);
  const std::string snake = Get("snake.raw");
  ASSERT_EQ(snake.size(), 200u);
  // The last row still has the fill value 77, while pixel 0 has been drawn over with 0.
  for (int x = 0; x < 20; ++x) EXPECT_EQ(static_cast<uint8_t>(snake[9 * 20 + x]), 77);
  EXPECT_EQ(static_cast<uint8_t>(snake[0]), 0);
  EXPECT_NE(Run("title pattern nonsense 4 4 bad.png"), 0);
}

}  // namespace

namespace {

TEST_F(TitleTool, ClipsWrittenAreReadByTheirLayout) {
  // Colour constant over each pixel pair: 2-pixel-wide columns of random colours, scaled up without smoothing.
  ASSERT_EQ(Shell("convert -size 360x480 xc: +noise Random -scale 720x480! -depth 8 in.png"), 0);
  ASSERT_EQ(Run("title clip write out.rtv in.png in.png"), 0);
  ASSERT_EQ(Run("title clip info out.rtv"), 0);
  EXPECT_EQ(Get("out.txt"), "kind 4 frames 2 width 720 height 480 first-field even\n");
  const std::string clip = Get("out.rtv");
  ASSERT_EQ(clip.size(), 512u + 2 * 691200);
  EXPECT_EQ(clip.substr(0, 512), std::string(512, '\0'));
  const std::string in = Rgba("in.png");
  ASSERT_EQ(in.size(), 720u * 480 * 4);
  int worst = 0;
  for (int y = 0; y < 480; ++y) {
    const size_t line = 512 + 691200 + static_cast<size_t>((y % 2) * 240 + y / 2) * 1440;
    for (int x = 0; x < 720; ++x) {
      // Two pixels share four bytes in the order Cb, Y, Cr, Y. Clearing the low bit of x finds the
      // pair, and p[1] or p[3] is the pixel's own luma.
      const auto* p = reinterpret_cast<const uint8_t*>(clip.data()) + line + (x & ~1) * 2;
      // This is the BT.601 conversion from studio range, where luma starts at 16 and chroma is
      // centred on 128.
      const double yy = 1.164 * (p[(x & 1) ? 3 : 1] - 16), cb = p[0] - 128, cr = p[2] - 128;
      const double rgb[3] = {yy + 1.596 * cr, yy - 0.813 * cr - 0.392 * cb, yy + 2.017 * cb};
      for (int c = 0; c < 3; ++c) {
        const double expected = static_cast<uint8_t>(in[(static_cast<size_t>(y) * 720 + x) * 4 + c]);
        // Colours outside the studio range's reach clip; compare those that fit.
        if (rgb[c] < 0 || rgb[c] > 255) continue;
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(rgb[c] - expected))));
      }
    }
  }
  EXPECT_LE(worst, 3);
  ASSERT_EQ(Run("title clip read out.rtv 1 back.png"), 0);
  Shell("compare -metric AE -fuzz 1.5% in.png back.png null: 2> ae.txt");
  // ImageMagick writes the count of differing pixels to the error stream. Fewer than one pixel in
  // twenty may differ, which leaves room for colours clipped on the way through the clip.
  EXPECT_LT(std::stoi(Get("ae.txt")), 720 * 480 / 20);
  EXPECT_NE(Run("title clip read out.rtv 2 none.png"), 0);
  EXPECT_NE(Run("title clip read missing.rtv 0 none.png"), 0);
  // Reading must not create the clip it failed to find.
  EXPECT_FALSE(fs::exists(dir_ / "missing.rtv"));
}

TEST_F(TitleTool, LevelsOfWhiteAndBlack) {
  ASSERT_EQ(Run("title levels 235 128 128"), 0);
  // Chroma of 128 is neutral, so there is no swing around the luma and peak and trough equal it.
  // The second case puts black at 7.5, not 0.
  EXPECT_EQ(Get("out.txt"), "luma 100.0000 peak 100.0000 trough 100.0000 chroma 0.0000 u 0.0000 v 0.0000\n");
  ASSERT_EQ(Run("title levels 16 128 128"), 0);
  EXPECT_EQ(Get("out.txt").substr(0, 11), "luma 7.5000");
}

}  // namespace

namespace {

TEST_F(TitleTool, KernelsAndFiltersFromTheShell) {
  ASSERT_EQ(Run("title kernel gaussian 5 0.7"), 0);
  EXPECT_EQ(Get("out.txt"), "3 6 11 14 16 14 11 6 3\n");
  EXPECT_NE(Run("title kernel gaussian 20 2"), 0);
  ASSERT_EQ(Shell("convert -size 12x9 xc:'rgba(10,20,30,0.8)' \\( -size 1x1 xc:none \\) -geometry +5+4 -compose copy -composite in.png"), 0);
  ASSERT_EQ(Run("title filter in.png eroded.png erode 1"), 0);
  EXPECT_EQ(Get("out.txt"), "size 12 9\n");
  const std::string in = Rgba("in.png"), eroded = Rgba("eroded.png");
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      // Erosion by 1 clears the alpha of every pixel that has a transparent one within one step.
      // Outside the picture counts as transparent, so the border goes, and the hole at 5, 4 grows
      // to 3 x 3.
      const bool zero = x == 0 || y == 0 || x == 11 || y == 8 || (std::abs(x - 5) <= 1 && std::abs(y - 4) <= 1);
      EXPECT_EQ(static_cast<uint8_t>(eroded[(y * 12 + x) * 4 + 3]), zero ? 0 : static_cast<uint8_t>(in[(y * 12 + x) * 4 + 3]));
      if (!zero) {
        EXPECT_EQ(eroded.substr((y * 12 + x) * 4, 3), in.substr((y * 12 + x) * 4, 3));
      }
    }
  ASSERT_EQ(Run("title filter in.png blurred.png convolve 1,2,1"), 0);
  EXPECT_EQ(Get("out.txt"), "size 16 13\n");
  EXPECT_NE(Run("title filter in.png x.png levels 1 2"), 0);
}

TEST_F(TitleTool, EffectFiltersFromTheShell) {
  ASSERT_EQ(Shell("convert -size 30x20 xc:none -fill 'rgba(200,100,50,1)' -draw 'rectangle 8,5 21,14' "
                  "-fill 'rgba(10,220,30,0.5)' -draw 'point 3,3' in.png"), 0);
  // Offset and the plain shift agree with ImageMagick's own placement and crop.
  ASSERT_EQ(Run("title filter in.png moved.png offset 3 -2"), 0);
  EXPECT_EQ(Get("out.txt"), "size 30 20\n");
  // Moving up by 2 loses the top two rows, so the expected picture is cropped from row 2 and
  // placed three columns in.
  ASSERT_EQ(Shell("convert -size 30x20 xc:none \\( in.png -crop 30x18+0+2 +repage \\) -geometry +3+0 -compose copy "
                  "-composite expected.png"), 0);
  EXPECT_EQ(Rgba("moved.png"), Rgba("expected.png"));
  ASSERT_EQ(Run("title filter in.png part.png shift 5,4,12,9 0 0"), 0);
  EXPECT_EQ(Get("out.txt"), "size 12 9\n");
  ASSERT_EQ(Shell("convert in.png -crop 12x9+5+4 +repage crop.png"), 0);
  EXPECT_EQ(Rgba("part.png"), Rgba("crop.png"));
  // A half-pixel shift across: the rectangle's left edge becomes half covered.
  ASSERT_EQ(Run("title filter in.png half.png shift 0,0,30,20 0.5 0"), 0);
  const std::string half = Rgba("half.png");
  // Column 7 is just left of the rectangle, which starts at 8. Half a pixel of shift gives it half
  // of that edge: 255 * 128 >> 8 = 127. Column 12 has opaque neighbours and stays 255.
  EXPECT_EQ(static_cast<uint8_t>(half[(10 * 30 + 7) * 4 + 3]), (255 * 128 >> 8));
  EXPECT_EQ(static_cast<uint8_t>(half[(10 * 30 + 12) * 4 + 3]), 255);
  // Lighting prints the flat value and writes it where the alpha is flat.
  ASSERT_EQ(Run("title filter in.png lit.png light 7 315 31"), 0);
  // The flat value agrees with 255 * sin 31 degrees = 131.3, truncated.
  EXPECT_EQ(Get("out.txt"), "flat 131\nsize 30 20\n");
  const std::string lit = Rgba("lit.png");
  EXPECT_EQ(static_cast<uint8_t>(lit[(10 * 30 + 15) * 4 + 3]), 131);
  EXPECT_EQ(lit.substr((10 * 30 + 15) * 4, 3), std::string(3, '\0'));
  ASSERT_EQ(Run("title filter in.png smooth.png smooth"), 0);
  EXPECT_EQ(Get("out.txt"), "size 58 20\n");
  ASSERT_EQ(Run("title filter in.png bevel.png bevel"), 0);
  // The bevel adds 32 pixels on every side: 30 + 64 = 94 and 20 + 64 = 84, with the origin moved
  // to -32, -32 to match.
  EXPECT_EQ(Get("out.txt"), "at -32 -32\nsize 94 84\n");
  EXPECT_EQ(Shell("pngcheck -q bevel.png > /dev/null"), 0);
  EXPECT_NE(Run("title filter in.png x.png shift 1,2,3 0 0"), 0);
  EXPECT_NE(Run("title filter in.png x.png light 7 315"), 0);
}

}  // namespace
