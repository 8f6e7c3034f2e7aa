// Picture contents over pictures made by ImageMagick at test time: 4:3
// framing and stretching, rotation keeping alpha, working copies checked
// by identify, numbered names, and copies that never replace their source.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/engine/FileStreams.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/show/ImageContent.h"
#include "studio/show/PictureFraming.h"
#include "studio/show/ShowHost.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;
namespace fs = std::filesystem;

namespace {

// Makes pictures in memory or with ImageMagick, puts them through framing, rotation and the
// picture content, and reads the outcome back as pixels, sizes or identify text. The framing tests
// work on buffers alone. The content tests write their sources to the temporary folder and have
// the host place working copies in its show_files folder. There a path is set first, then
// properties such as the rotation, and only then is a working copy or a stream asked for, because
// both depend on those settings.
ImageBuffer Flat(uint32_t width, uint32_t height, uint32_t argb) {
  ImageBuffer b;
  b.width = width;
  b.height = height;
  b.format = PixelFormat::A8R8G8B8;
  b.bytesPerPixel = 4;
  b.SetStrideAlignment(4);
  // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(b.AllocatePixels(), 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(b.PictureRow(y))[x] = argb;
  return b;
}

// Reads four bytes per pixel and checks no bounds, so x and y must lie inside the picture.
uint32_t At(const ImageBuffer& b, uint32_t x, uint32_t y) { return reinterpret_cast<uint32_t*>(b.PictureRow(y))[x]; }

TEST(PictureFraming, FramesTo43AsTheEdgeCasesSay) {
  struct Case {
    uint32_t w, h;
    bool crop;
    // Pixels cut from the left, top, right and bottom; the cases set them only together with crop.
    float l, t, r, b;
    bool stretch;
    bool changed;
    uint32_t fw, fh;
  } cases[] = {
      {640, 360, false, 0, 0, 0, 0, false, true, 640, 480},  // 16:9 letterboxed
      {300, 400, false, 0, 0, 0, 0, false, true, 533, 400},  // tall: pillarboxed
      {400, 300, false, 0, 0, 0, 0, false, false, 0, 0},     // 4:3 stays
      {4, 3, false, 0, 0, 0, 0, false, false, 0, 0},         // under 5 pixels
      {400, 300, true, 100, 0, 0, 0, false, true, 400, 300},  // cropped 300 x 300 framed again
      {640, 360, false, 0, 0, 0, 0, true, true, 640, 480},   // stretched to fill
      {400, 300, true, 398, 0, 0, 0, false, false, 0, 0},    // a crop leaving 2 pixels
  };
  for (const Case& c : cases) {
    // The missing side follows from the other one: 640 wide needs 640 * 3 / 4 = 480 rows, and 400
    // high needs 400 * 4 / 3 = 533.3, so 533 columns. Cutting 100 columns from 400 x 300 leaves a
    // square, which gets bars up to 400 again.
    ImageBuffer picture = Flat(c.w, c.h, 0xFF00FF00);
    picture::Framing f;
    f.crop = c.crop;
    f.left = c.l;
    f.top = c.t;
    f.right = c.r;
    f.bottom = c.b;
    f.stretch = c.stretch;
    f.fill = 0x000000FF;  // blue, its alpha ignored
    ImageBuffer out;
    const bool changed = picture::FrameToFourThree(picture, f, &out);
    EXPECT_EQ(changed, c.changed) << c.w << "x" << c.h;
    // A false result means that the picture stays as it is, so out is not looked at and the table
    // holds 0 for its size.
    if (!changed) continue;
    EXPECT_EQ(out.width, c.fw) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.fh) << c.w << "x" << c.h;
    // A 640 x 360 picture in 480 rows leaves 120 rows for the bars, so the corner lies in a bar
    // and the centre in the picture. Stretching leaves no bar, and the corner is green too. The
    // fill was given with alpha 0 and must come out opaque.
    const uint32_t corner = At(out, 0, 0), centre = At(out, out.width / 2, out.height / 2);
    EXPECT_EQ(centre, 0xFF00FF00u);
    EXPECT_EQ(corner, c.stretch ? 0xFF00FF00u : 0xFF0000FFu) << c.w << "x" << c.h;
  }
}

TEST(PictureFraming, RotationCodesTurnAndFlip) {
  // One marked pixel in a picture of unequal sides is enough to tell the codes apart: each moves
  // it to another corner or swaps the sides.
  ImageBuffer p = Flat(3, 2, 0);
  reinterpret_cast<uint32_t*>(p.PictureRow(0))[0] = 1;  // top left
  struct Case {
    int32_t code;
    // The new size, then the place of the marked pixel. Code 1 is a quarter turn clockwise: 3 x 2
    // becomes 2 x 3 and the top left pixel lands at (1,0). Codes 4 and 6 keep the size and mirror
    // left to right and top to bottom.
    uint32_t w, h, x, y;
  } cases[] = {{1, 2, 3, 1, 0}, {2, 3, 2, 2, 1}, {3, 2, 3, 0, 2}, {4, 3, 2, 2, 0}, {6, 3, 2, 0, 1}};
  for (const Case& c : cases) {
    // RotateFlip works in place, so each case starts from a copy of the marked picture.
    ImageBuffer q = p;
    ASSERT_EQ(picture::RotateFlip(&q, c.code), 0);
    // The size must be right before the pixel is read, as At would otherwise reach outside the
    // buffer.
    ASSERT_EQ(q.width, c.w) << c.code;
    ASSERT_EQ(q.height, c.h) << c.code;
    EXPECT_EQ(At(q, c.x, c.y), 1u) << c.code;
  }
}

class PictureContents : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // GTEST_SKIP leaves SetUp and the test body is not run, so a machine without ImageMagick
    // reports a skip instead of a failure.
    for (const char* t : {"convert", "identify"})
      if (plvtest::RunProgram({"sh", "-c", std::string("command -v ") + t + " >/dev/null"}) != 0)
        GTEST_SKIP() << t << " not installed";
    fs::create_directories(dir_ / "show_files");
    host.SetShowFilesFolder(W("show_files/"));
  }
  // Takes the arguments between "convert" and the output file, and returns the path in the form
  // SetPath wants. The name may contain a subfolder or spaces.
  std::u16string Magick(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"convert"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back((dir_ / name).string());
    EXPECT_EQ(plvtest::RunProgram(all), 0) << name;
    return W(name);
  }
  // Gives format, width and height, such as "JPEG 320 180". The scratch file lies outside
  // show_files, where it cannot take the name of a working copy.
  std::string Identify(const fs::path& file) {
    plvtest::RunProgram({"identify", "-format", "%m %w %h", file.string()}, (dir_ / "id.txt").string());
    std::ifstream in(dir_ / "id.txt");
    std::string text;
    std::getline(in, text);
    return text;
  }

  // Contents keep to this host by pointer; as locals of the test bodies they are gone before the
  // fixture is.
  HeadlessShowHost host;
};

TEST_F(PictureContents, LargePicturesGetNumberedWorkingCopiesAndSmallOnesNone) {
  const std::u16string big = Magick("big.jpg", {"-size", "1920x1080", "gradient:red-blue"});
  const std::u16string small = Magick("small.png", {"-size", "300x200", "xc:green"});
  // Two contents over the same file, so that their working copies compete for one name.
  CQBContentImg first(&host, 4), second(&host, 4), little(&host, 4);
  first.SetPath(&big, false);
  second.SetPath(&big, false);
  little.SetPath(&small, false);
  IQBPropertySet* set = first.GetPropertySet();
  EXPECT_EQ(ReadAs<int32_t>(set, "OriginalWidth"), 1920);
  EXPECT_EQ(ReadAs<int32_t>(set, "UseResCopyInt"), 1);
  set->Release();
  set = little.GetPropertySet();
  EXPECT_EQ(ReadAs<int32_t>(set, "UseResCopyInt"), 0);
  set->Release();
  EXPECT_TRUE(little.GetWorkingCopyPath().empty());

  EXPECT_TRUE(first.UpdateResourceCopy(false, false));
  EXPECT_TRUE(second.UpdateResourceCopy(false, false));
  EXPECT_EQ(first.GetWorkingCopyPath(), W("show_files/big.jpg"));
  EXPECT_EQ(second.GetWorkingCopyPath(), W("show_files/big1.jpg"));
  // Both sides are divided by 6, which keeps 16:9; the copy itself is not framed.
  EXPECT_EQ(Identify(dir_ / "show_files/big.jpg"), "JPEG 320 180");
  EXPECT_EQ(Identify(dir_ / "show_files/big1.jpg"), "JPEG 320 180");
  EXPECT_FALSE(first.UpdateResourceCopy(false, false)) << "an up-to-date copy is kept";
  IStream* stream = nullptr;
  ASSERT_EQ(first.OpenImageStream(&stream), 0);
  ImageBuffer shown;
  ASSERT_EQ(picture::Decode(stream, &shown), 0);
  stream->Release();
  EXPECT_EQ(shown.width, 320u) << "the working copy is shown, framed to 4:3";
  // The copy has 180 rows and 4:3 needs 320 * 3 / 4 = 240, so the bars are added when the picture
  // is opened, not when the copy is written.
  EXPECT_EQ(shown.height, 240u);
}

TEST_F(PictureContents, ACopyNeverReplacesItsSource) {
  // A picture that already lies in the media folder under its own name.
  const std::u16string inside = Magick("show_files/big.jpg", {"-size", "1920x1080", "gradient:red-blue"});
  {
    // The block ends the life of the content, so the checks after it see what its destructor
    // deleted.
    CQBContentImg content(&host, 4);
    content.SetPath(&inside, false);
    IQBPropertySet* set = content.GetPropertySet();
    Write(set, "ReferenceCount", QBATOM_INT64, int64_t{-1});
    set->Release();
    const std::u16string copy = content.GetWorkingCopyPath();
    // The plain name big.jpg belongs to the source itself, so the copy has to move on to number 1.
    EXPECT_EQ(copy, W("show_files/big1.jpg"));
    EXPECT_TRUE(content.UpdateResourceCopy(false, false));
    EXPECT_EQ(Identify(dir_ / "show_files/big1.jpg"), "JPEG 320 180");
  }
  // The content owned the copy it wrote and deleted only that.
  EXPECT_EQ(Identify(dir_ / "show_files/big.jpg"), "JPEG 1920 1080");
  EXPECT_FALSE(fs::exists(dir_ / "show_files/big1.jpg"));
}

TEST_F(PictureContents, RotatedPicturesWithAlphaStayPng) {
  // The half-transparent rectangle covers the left quarter and the rest is fully transparent, so
  // the picture has real alpha to lose.
  const std::u16string alpha =
      Magick("alpha.png", {"-size", "200x100", "xc:none", "-fill", "rgba(255,0,0,0.5)", "-draw", "rectangle 0,0 49,99"});
  const std::u16string plain = Magick("plain.png", {"-size", "200x100", "xc:orange"});
  for (const auto& [path, wantMime] : {std::pair{alpha, "image/png"}, std::pair{plain, "image/jpeg"}}) {
    CQBContentImg content(&host, 4);
    content.SetPath(&path, false);
    IQBPropertySet* set = content.GetPropertySet();
    // One quarter turn. The width after framing is 200 * 4 / 3 = 266.7, rounded to 267.
    Write(set, "Rotation", QBATOM_INT32, int32_t{1});
    set->Release();
    IStream* stream = nullptr;
    ASSERT_EQ(content.OpenImageStream(&stream), 0);
    // The opaque picture may become JPEG, which has no alpha channel. The same stream is decoded
    // after this probe, so it has to be readable from its start again.
    EXPECT_EQ(picture::ProbeMime(stream), wantMime);
    ImageBuffer shown;
    ASSERT_EQ(picture::Decode(stream, &shown), 0);
    stream->Release();
    // 100 x 200 after the turn, framed to 267 x 200.
    EXPECT_EQ(shown.width, 267u);
    EXPECT_EQ(shown.height, 200u);
    EXPECT_EQ(picture::HasAlpha(shown), path == alpha);
  }
}

TEST_F(PictureContents, KeywordsAndResourcePictures) {
  const std::u16string black = Magick("Go To Black.bmp", {"-size", "8x8", "xc:black"});
  CQBContentImg content(&host, 4);
  content.SetPath(&black, false);
  std::u16string words;
  // Succeeds without adding any words for this picture.
  EXPECT_EQ(content.AppendKeywordText(&words), 0);
  EXPECT_TRUE(words.empty());

  // Type 21 takes the name of a built-in picture, not a file path: the test creates no such file,
  // yet it must count as existing.
  CQBContentImg resource(&host, 21);
  const std::u16string name = u"Images/NoCamera";
  resource.SetPath(&name, false);
  EXPECT_TRUE(resource.FileExists());
  IStream* stream = nullptr;
  ASSERT_EQ(resource.OpenImageStream(&stream), 0);
  stream->Release();
  const std::u16string missing = u"Images/NoSuchPicture";
  // The same content is given a new name, so Prepare must not succeed on the picture it opened
  // before. Failure codes are negative.
  resource.SetPath(&missing, false);
  EXPECT_LT(resource.Prepare(1, 1), 0) << "a picture that cannot be opened fails Prepare";
}

}  // namespace
