// Pictures read through DevIL and the colour-box picture fill, against the
// pixels ImageMagick writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/ColorBox.h"

namespace {

// Makes small pictures with ImageMagick in a temporary folder and compares what the engine reads
// or draws from them with ImageMagick's own raw BGRA bytes of the same files. The tests first
// install TitlePictureIO as the shared picture reader, then go through it directly, through the
// colour-box fill and through the glyph cache's picture shapes. Where the target has the picture's
// size the bytes must be equal; where it is scaled or turned, only the size or a few pixels are
// checked.
class PictureFill : public plvtest::TempFolderTest {
 protected:
  std::string Make(const std::string& name, const std::vector<std::string>& spec) {
    const std::string path = (dir_ / name).string();
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), spec.begin(), spec.end());
    args.push_back(path);
    EXPECT_EQ(plvtest::RunProgram(args), 0) << name;
    return path;
  }
  // ImageMagick's own reading of the picture as BGRA bytes.
  std::vector<uint8_t> Bgra(const std::string& path) {
    // The BGRA prefix and 8-bit depth give four headerless bytes per pixel, even for pictures
    // without alpha. The raw file is overwritten by each call, so the bytes are returned as a
    // copy.
    const std::string raw = (dir_ / "raw.bgra").string();
    EXPECT_EQ(plvtest::RunProgram({"convert", path, "-depth", "8", "BGRA:" + raw}), 0);
    const std::string bytes = plvtest::ReadWholeFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
};

TEST_F(PictureFill, ReadsPicturesAsBgraAndTgaHeadersForTheirSize) {
  TitlePictureIO* io = TitlePictureIO::Install();
  ASSERT_EQ(CGPictureIO::Instance(), io);
  const std::string png = Make("p.png", {"-size", "7x5", "plasma:", "-depth", "8", "-alpha", "on", "-channel", "A",
                                         "-evaluate", "set", "60%", "+channel"});
  const std::string jpg = Make("p.jpg", {"-size", "9x3", "xc:rgb(200,40,10)"});
  const std::string tga = Make("p.tga", {"-size", "11x6", "xc:red"});
  int32_t w = 0, h = 0, bits = 0;
  EXPECT_EQ(io->GetInfo(png.c_str(), &w, &h, &bits), 1);
  // Width and height are packed into one number: 7 × 5 gives 7 * 100 + 5 = 705.
  EXPECT_EQ(w * 100 + h, 705);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(io->GetInfo(tga.c_str(), &w, &h, &bits), 1);
  EXPECT_EQ(w * 100 + h, 1106);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(io->GetInfo((dir_ / "none.png").string().c_str(), &w, &h, &bits), 0);
  // A file that cannot be read still sets a size, 64 × 64, instead of leaving the 11 × 6 of the
  // call before.
  EXPECT_EQ(w * 100 + h, 6464);

  for (const std::string& path : {png, jpg, tga}) {
    CGBitmap* b = io->LoadPicture(path.c_str(), &w, &h, &bits);
    ASSERT_TRUE(b && b->pixels) << path;
    const std::vector<uint8_t> want = Bgra(path);
    // The size must match before the loop below, which indexes the bitmap by the length of the
    // expected bytes.
    ASSERT_EQ(want.size(), static_cast<size_t>(b->width) * b->height * 4) << path;
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(want[i] - b->pixels[i]));
    // JPEG decoders may round differently, so two levels are allowed there; PNG and TGA are
    // lossless and must be exact.
    EXPECT_LE(worst, path == jpg ? 2 : 0) << path;
    b->Delete();
  }
  // The bytes start with a valid PNG signature, so recognising the type is not enough: the
  // decoding itself has to fail and give null.
  Put("junk.png", "\x89PNG\r\n\x1a\n not really");
  EXPECT_EQ(io->LoadPicture((dir_ / "junk.png").string().c_str(), &w, &h, &bits), nullptr);
}

TEST_F(PictureFill, ReplacesTheTargetOnChannelTwoScaledToTheBox) {
  TitlePictureIO::Install();
  const std::string png = Make("q.png", {"-size", "8x6", "gradient:red-blue", "-depth", "8"});
  ALPHA_COLOR_BOX box{};
  CGColorBoxRenderer::InitPicture(&box, png.c_str());
  const std::vector<uint8_t> want = Bgra(png);

  CGBitmap* t = CGBitmap::Create(8, 6, 32, "t");
  // Four different bytes, so a write to any one channel of the checked pixel would show.
  t->FillAll(0x11223344u);
  for (int16_t c : {0, 1, 3}) CGColorBoxRenderer::Render(t, c, c, 0, 0, 8, 6, &box, 0, 1.0f, 0);
  EXPECT_EQ(t->GetPixel(3, 3), 0x11223344u);  // only channel 2 brings the picture
  CGColorBoxRenderer::Render(t, 2, 2, 5, 5, 8, 6, &box, 0, 1.0f, 0);
  EXPECT_EQ(std::vector<uint8_t>(t->pixels, t->pixels + want.size()), want);  // x and y are not used

  // Grey: the called channel becomes the largest of red, green and blue.
  CGColorBoxRenderer::Render(t, 2, 2, 0, 0, 8, 6, &box, 1, 1.0f, 0);
  for (size_t i = 0; i < want.size(); i += 4)
    EXPECT_EQ(t->pixels[i + 2], std::max({want[i], want[i + 1], want[i + 2]}));

  // A box of another size gets a scaled copy; a missing picture leaves the target alone.
  CGBitmap* big = CGBitmap::Create(16, 12, 32, "big");
  CGColorBoxRenderer::Render(big, 2, 2, 0, 0, 16, 12, &box, 0, 1.0f, 0);
  // GetPixel returns 0xAARRGGBB, so the shift by 16 takes red, the same byte as want[2]. Scaling
  // may blend neighbouring rows, hence the tolerance.
  EXPECT_NEAR(static_cast<int>(big->GetPixel(0, 0) >> 16 & 0xFF), want[2], 8);
  EXPECT_GT(big->GetPixel(8, 10) & 0xFF, big->GetPixel(8, 2) & 0xFF);  // blue grows downwards
  CGColorBoxRenderer::InitPicture(&box, (dir_ / "gone.png").string().c_str());
  big->FillAll(0x55555555u);
  CGColorBoxRenderer::Render(big, 2, 2, 0, 0, 16, 12, &box, 0, 1.0f, 0);
  EXPECT_EQ(big->GetPixel(7, 7), 0x55555555u);
  big->Delete();
  t->Delete();
}

TEST_F(PictureFill, PictureShapesAreThePictureOnTheFigure) {
  TitlePictureIO::Install();
  const std::string png = Make("s.png", {"-size", "20x10", "gradient:white-black", "-depth", "8", "-alpha", "on",
                                         "-channel", "A", "-evaluate", "set", "50%", "+channel"});
  const std::vector<uint8_t> want = Bgra(png);
  CGQuad figure{};
  CGRenderCache::SetRectQuad(5, 5, 25, 5, 25, 15, 5, 15, &figure);  // normalised to (0, 0) .. (20, 10)
  CGBitmap* shape = nullptr;
  ASSERT_EQ(GlyphCache()->BuildPictureShape(png.c_str(), 0, 0, 0, &figure, &shape), 1);
  ASSERT_TRUE(shape);
  EXPECT_EQ(std::vector<uint8_t>(shape->pixels, shape->pixels + want.size()), want);
  shape->Delete();
  ASSERT_EQ(GlyphCache()->BuildPictureShape(png.c_str(), 1, 0, 1, &figure, &shape), 1);
  // The order shows in the result: alpha set to 255 and then inverted is 0, while inverting first
  // would leave 255.
  EXPECT_EQ(shape->GetPixel(3, 3) >> 24, 0u);  // opaque, then inverted
  shape->Delete();
  // Turned onto a rotated figure it covers the figure's bounds.
  CGRenderCache::SetRectQuad(10, 0, 30, 10, 20, 30, 0, 20, &figure);
  ASSERT_EQ(GlyphCache()->BuildPictureShape(png.c_str(), 0, 0, 0, &figure, &shape), 1);
  // The turned corners span 0 to 30 both ways, so the shape is 30 × 30 and no longer 20 × 10.
  EXPECT_EQ(shape->width * 100 + shape->height, 3030);
  shape->Delete();
  PageRenderCache()->Flush();
}

}  // namespace
