// plvtool image info and convert with the TIFF, Netpbm, PSD and metafile modules.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/studio/imaging/MagickFiles.h"
#include "tests/studio/imaging/MetafileFiles.h"

using namespace imgtest;

namespace {

using PlvtoolImages = MagickFiles;

// Each format is tried both ways: ImageMagick makes the file that plvtool describes and turns into
// a PNG, then plvtool writes the format from a PNG. A .pgm is expected to report image/ppm, the
// same as a .ppm.
TEST_F(PlvtoolImages, InfoAndConvertServeTheNewFormats) {
  namespace fs = std::filesystem;
  const std::string tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
  if (!fs::exists(tool)) GTEST_SKIP() << "plvtool missing";
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {{"in.tif", "image/tiff"}, {"in.ppm", "image/ppm"}, {"in.pgm", "image/ppm"}, {"in.psd", "image/psd"}};
  for (const Case& c : cases) {
    ASSERT_EQ(RunTool({"/usr/bin/convert", Path("src.png"), "-type", "TrueColor", Path(c.name)}), 0) << c.name;
    std::string info;
    ASSERT_EQ(RunTool({tool, "image", "info", Path(c.name)}, &info), 0) << info;
    EXPECT_NE(info.find(std::string("format: ") + c.mime), std::string::npos) << info;
    EXPECT_NE(info.find("size: 29 x 11"), std::string::npos) << info;
    const std::string out = Path(std::string(c.name) + ".png");
    ASSERT_EQ(RunTool({tool, "image", "convert", Path(c.name), out}), 0) << c.name;
    std::string ae;
    // compare exits non-zero when pixels differ, and the count it prints goes into the failure
    // message. The [0] picks the first image in the file, because ImageMagick reads a PSD as the
    // merged image followed by its layers.
    EXPECT_EQ(RunTool({"/usr/bin/compare", "-metric", "AE", Path(c.name) + "[0]", out, "null:"}, &ae), 0) << ae;
  }
  // And written from a PNG, read back by ImageMagick to the same pixels.
  for (const char* name : {"out.tif", "out.ppm", "out.psd"}) {
    ASSERT_EQ(RunTool({tool, "image", "convert", Path("src.png"), Path(name)}), 0) << name;
    std::string ae;
    EXPECT_EQ(RunTool({"/usr/bin/compare", "-metric", "AE", Path("src.png"), Path(name), "null:"}, &ae), 0)
        << name << ": " << ae;
  }
}

TEST_F(PlvtoolImages, MetafilesConvertToPictures) {
  namespace fs = std::filesystem;
  const std::string tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
  if (!fs::exists(tool)) GTEST_SKIP() << "plvtool missing";
  // The brush colour has red in its lowest byte, so 0x0000FF fills the rectangle with red.
  WriteFile(Path("in.emf"), EmfFile(200, 100).Brush(0x0000FF).Rect(20, 10, 120, 60).Finish());
  WriteFile(Path("in.wmf"), WmfFile(200, 100, true).Brush(0x0000FF).Rect(20, 10, 120, 60).Finish());
  for (const char* name : {"in.emf", "in.wmf"}) {
    std::string info;
    ASSERT_EQ(RunTool({tool, "image", "info", Path(name)}, &info), 0) << info;
    EXPECT_NE(info.find("size: 200 x 100"), std::string::npos) << info;
    const std::string out = Path(std::string(name) + ".png");
    ASSERT_EQ(RunTool({tool, "image", "convert", Path(name), out}), 0) << name;
    std::string pixels;
    // (70,35) is the middle of the rectangle: (20 + 120) / 2 and (10 + 60) / 2. (150,80) lies
    // right of 120 and below 60, where nothing was drawn, and is expected to be black.
    ASSERT_EQ(RunTool({"/usr/bin/convert", out, "-format", "%[pixel:p{70,35}] %[pixel:p{150,80}]", "info:"}, &pixels),
              0);
    EXPECT_EQ(pixels, "srgb(255,0,0) srgb(0,0,0)") << name;
  }
}

}  // namespace
