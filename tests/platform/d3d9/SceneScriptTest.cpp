// Scene scripts and the picture files they and the present sinks use.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/SceneScript.h"
#include "tests/common/TempFolder.h"

using d3d9::RunSceneScript;

// The script is read in order, so each quad is drawn under the states set before it. The first
// quad takes its colour from the texture (selectarg1) with blending off; the second switches
// colour and alpha to the second argument, here the quad's own 0x80FFFFFF, so the checker that is
// still bound must not show.
TEST(SceneScript, DrawsQuadsWithStatesAndTextures) {
  d3d9::SceneResult r = RunSceneScript(R"(
    target 8 4
    clear 0xFF000040            # background
    texture c checker 2 2 1 0xFFFF0000 0xFF00FF00
    bind 0 c
    sampler 0 minfilter point
    stage 0 colorop selectarg1
    quad 0 0 4 4 0 0 1 1
    state alphablend on
    state srcblend srcalpha
    state destblend invsrcalpha
    stage 0 colorop selectarg2
    stage 0 alphaop selectarg2
    quad 4 0 8 4 0 0 1 1 0x80FFFFFF
  )", "");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(8u, r.width);
  ASSERT_EQ(4u, r.height);
  // Left half: the 2 x 2 checker, 2 x 2 pixels a cell.
  EXPECT_EQ(0xFFFF0000u, r.pixels[0]);
  // Pixels are stored row by row, so the index is y * 8 + x. Index 2 is the next cell to the right
  // and 2 * 8 the next cell down, which checks that the checker alternates in both directions.
  EXPECT_EQ(0xFF00FF00u, r.pixels[2]);
  EXPECT_EQ(0xFF00FF00u, r.pixels[2 * 8]);
  // Right half: white at alpha 128 over 0x000040: 128 + round(64 * 127 / 255).
  uint32_t blue = 128 + ((64 * 127 + 127) / 255);
  // Adding 127 before dividing by 255 rounds to nearest: 8128 + 127 = 8255, which gives 32, so
  // blue is 160 and the pixel 0xFF8080A0. Index 5 is x = 5 in the top row, inside the right quad.
  EXPECT_EQ(0xFF808000u | blue, r.pixels[5]);
}

TEST(SceneScript, ErrorsNameTheLine) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"target 0 4", "line 1: target size must be 1..4096"},
      {"clear 0xFF000000\ntarget 4 4", "line 2: target must come first"},
      {"\n\nbind 0 missing", "line 3: no texture \"missing\""},
      {"stage 9 colorop modulate", "line 1: stage must be 0..7"},
      {"state alphablend sometimes", "line 1: unknown value \"sometimes\""},
      {"quad 0 0 1", "line 1: quad X0 Y0 X1 Y1 [U0 V0 U1 V1 [COLOR]]"},
      {"quad 0 0 nan 1", "line 1: bad number \"nan\""},
      {"texture t file /etc/passwd", "line 1: files are not read here"},
      {"frobnicate", "line 1: unknown command \"frobnicate\""},
  };
  for (const Case& c : cases) {
    // The false turns file reading off, so the "texture t file" row is refused for the command
    // itself, wherever its path points.
    d3d9::SceneResult r = RunSceneScript(c.script, "", false);
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_EQ(c.error, r.error) << c.script;
  }
}

TEST(SceneScript, TexturesFromFilesRelativeToTheScript) {
  std::string dir = PLV_BINARY_DIR;
  const uint32_t px[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
  ASSERT_TRUE(d3d9::WritePngFile(dir + "/scene_tex.png", px, 2, 2, false));
  // Four different texels on a target of the same size make a flip or a shift visible. The quad
  // gives no texture coordinates, so this also pins the default: the whole texture across the
  // quad.
  d3d9::SceneResult r = RunSceneScript("target 2 2\ntexture t file scene_tex.png\nbind 0 t\n"
                                       "stage 0 colorop selectarg1\nquad 0 0 2 2\n",
                                       dir);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(std::vector<uint32_t>(px, px + 4), r.pixels);
  std::remove((dir + "/scene_tex.png").c_str());
}

class SceneScriptFiles : public plvtest::TempFolderTest {};

TEST_F(SceneScriptFiles, PicturesOnlyFromInsideTheScriptFolder) {
  const uint32_t px[1] = {0xFF336699};
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "scene" / "sub");
  ASSERT_TRUE(d3d9::WritePngFile((dir_ / "scene" / "sub" / "in.png").string(), px, 1, 1, false));
  ASSERT_TRUE(d3d9::WritePngFile((dir_ / "out.png").string(), px, 1, 1, false));
  // Both links have names that look harmless: link.png sits in the folder but points out of it,
  // and up/out.png leaves it without any ".." in the text. Checking the path's spelling alone
  // would let them through.
  fs::create_symlink(dir_ / "out.png", dir_ / "scene" / "link.png");
  fs::create_directory_symlink(dir_, dir_ / "scene" / "up");
  const std::string folder = (dir_ / "scene").string();
  struct Case {
    std::string path;
    bool read;
  };
  // Dots and doubled slashes are fine while the result stays inside, and a backslash separates
  // folders like a slash. An absolute path is refused even when it names the picture inside, and
  // "sub/.." is refused because it comes out as the script's folder itself.
  const Case cases[] = {
      {"sub/in.png", true},
      {"sub\\in.png", true},
      {"./sub/../sub//in.png", true},
      {"../out.png", false},
      {"sub/../../out.png", false},
      {"..\\out.png", false},
      {(dir_ / "out.png").string(), false},
      {(dir_ / "scene" / "sub" / "in.png").string(), false},
      {"C:\\out.png", false},
      {"link.png", false},
      {"up/out.png", false},
      {"sub/..", false},
  };
  for (const Case& c : cases) {
    d3d9::SceneResult r = RunSceneScript("target 1 1\ntexture t file " + c.path + "\n", folder);
    if (c.read) {
      EXPECT_TRUE(r.ok) << c.path << ": " << r.error;
    } else {
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_EQ("line 2: picture \"" + c.path + "\" is not inside the script's folder", r.error);
    }
  }
}

TEST(SceneScript, TotalWorkIsBounded) {
  // Sixteen clears of a 4096 x 4096 target spend the whole bound; what
  // follows fails unless it draws nothing.
  std::string full = "target 4096 4096\n";
  for (int i = 0; i < 16; ++i) full += "clear 0xFF000000\n";
  struct Case {
    const char* last;
    bool ok;
  };
  // 16 x 4096 x 4096 is 268435456, exactly the bound, so one more pixel is too many. The two
  // shapes that pass lie wholly off the target, so work is counted after clipping. Making a
  // texture draws on the same bound.
  const Case cases[] = {
      {"quad 5000 5000 6000 6000", true},
      {"tri -9 -9 -1 -9 -9 -1 0 0 0", true},
      {"quad 0 0 1 1", false},
      {"tri 0 0 4 0 0 4 0 0 0", false},
      {"clear 0", false},
      {"texture t solid 1 1 0", false},
  };
  for (const Case& c : cases) {
    d3d9::SceneResult r = RunSceneScript(full + c.last + "\n", "", false);
    EXPECT_EQ(c.ok, r.ok) << c.last << ": " << r.error;
    if (!c.ok) {
      EXPECT_EQ("line 18: too much drawing: more than 268435456 pixels in all", r.error) << c.last;
    }
  }
}

TEST(ImageFile, PngRoundTripAndBadDataRefused) {
  // The alphas include 0 and 1 with colours beneath them, so the round trip fails if colour is
  // dropped or scaled by alpha.
  const uint32_t px[6] = {0x80112233, 0xFF445566, 0x00778899, 0xFFAABBCC, 0x01DDEEFF, 0xFF000000};
  std::vector<uint8_t> png;
  ASSERT_TRUE(d3d9::EncodePng(px, 3, 2, true, &png));
  d3d9::Image image;
  ASSERT_TRUE(d3d9::DecodeImage(png.data(), png.size(), &image));
  EXPECT_EQ(std::vector<uint32_t>(px, px + 6), image.pixels);
  EXPECT_TRUE(image.hasAlpha);
  // 8 bytes are just the PNG signature; 40 end inside the chunk header that follows the 33 bytes
  // of signature and IHDR.
  for (size_t cut : {size_t{8}, size_t{40}, png.size() / 2}) {
    d3d9::Image partial;
    EXPECT_FALSE(d3d9::DecodeImage(png.data(), cut, &partial)) << cut;
  }
  const uint8_t junk[] = {'B', 'M', 1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(d3d9::DecodeImage(junk, sizeof(junk), &image));
}

TEST(ImageFile, BmpOfEachDepthAndDirection) {
  // 2 x 2, 24-bit, bottom-up: rows padded to 8 bytes.
  std::vector<uint8_t> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                              1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t rows[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0,    // bottom row
                          0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0};  // top row
  bmp.insert(bmp.end(), rows, rows + sizeof(rows));
  d3d9::Image image;
  ASSERT_TRUE(d3d9::DecodeImage(bmp.data(), bmp.size(), &image));
  ASSERT_EQ(2u, image.width);
  // The file stores blue, green, red, so 11 12 13 reads as 0xFF131211, with alpha filled in as
  // opaque. The top row comes second in the file yet must be first in the image.
  EXPECT_EQ(0xFF131211u, image.pixels[0]);
  EXPECT_EQ(0xFF030201u, image.pixels[2]);
  // Claimed rows beyond the data are refused.
  bmp[22] = 3;
  // Byte 22 is the low byte of the height. Three rows need 24 bytes and 16 are there.
  EXPECT_FALSE(d3d9::DecodeImage(bmp.data(), bmp.size(), &image));
}

TEST(ImageFile, WrittenPngIsReadByImageMagick) {
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
  std::string path = std::string(PLV_BINARY_DIR) + "/d3d_written.png";
  const uint32_t px[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  ASSERT_TRUE(d3d9::WritePngFile(path, px, 2, 2, false));
  std::string cmd = "identify -format '%w %h' " + path + " > " + path + ".txt";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::ifstream f(path + ".txt");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ("2 2", text);
  std::remove(path.c_str());
  std::remove((path + ".txt").c_str());
}

namespace {

// A PNG of `size` bytes whose header claims 16384 x 16384 RGBA pixels and
// whose data chunk claims 2 GB: 41 bytes in all.
std::vector<uint8_t> ClaimingPng() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t ihdr[] = {'I', 'H', 'D', 'R', 0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0};
  // The checksum covers the chunk's type and data but not its length. It is correct here so that
  // the refusal cannot come from a damaged header.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, ihdr, sizeof ihdr));
  const uint8_t length[] = {0, 0, 0, 13};
  png.insert(png.end(), length, length + 4);
  png.insert(png.end(), ihdr, ihdr + sizeof ihdr);
  for (int k = 24; k >= 0; k -= 8) png.push_back(static_cast<uint8_t>(crc >> k));
  const uint8_t idat[] = {0x7F, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T'};
  png.insert(png.end(), idat, idat + sizeof idat);
  return png;
}

}  // namespace

// The JPEG of the fuzz seeds with its frame header claiming 16384 x 16384.
std::vector<uint8_t> ClaimingJpeg() {
  std::ifstream in(std::string(PLV_SOURCE_DIR) + "/fuzz/corpus/d3d_image/tiny.jpg", std::ios::binary);
  std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // In a baseline frame header the height is at offsets 5 and 6 from the marker and the width at 7
  // and 8; the loop bound keeps those in range. An unreadable file or one without the marker gives
  // an empty vector, which the caller asserts against.
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0x40, jpeg[i + 6] = 0, jpeg[i + 7] = 0x40, jpeg[i + 8] = 0;
      return jpeg;
    }
  }
  return {};
}

// A few bytes never make the reader allocate what their header claims: in a
// process that may map 256 MB more than it has, the read fails cleanly.
TEST(ImageFile, AHeaderClaimingMoreThanTheFileHoldsIsRefusedUpFront) {
  for (const std::vector<uint8_t>& bytes : {ClaimingPng(), ClaimingJpeg()}) {
    ASSERT_FALSE(bytes.empty());
    // The limit is set in a child because it would otherwise bind the rest of the test run too.
    // The claimed picture needs 16384 x 16384 x 4 bytes, 1 GB, far above the 256 MB of headroom.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // What the process maps now, and 256 MB more.
      size_t pages = 0;
      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
      rlimit both{limit, limit};
      setrlimit(RLIMIT_AS, &both);
      d3d9::Image image;
      // _exit leaves without running the exit handlers or flushing the buffers copied from the
      // parent. Refusal gives 0 and a decoded image 2; a crash or an uncaught exception ends in a
      // signal, which WIFEXITED tells apart.
      _exit(d3d9::DecodeImage(bytes.data(), bytes.size(), &image) ? 2 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << bytes.size() << " bytes: " << status;
  }
}

// The textures of one script stay within 256 MB together; a name given a
// new texture gives back what the old one took.
TEST(SceneScript, TexturesTogetherStayWithinTheirBudget) {
  std::string script = "target 4 4\n";
  // One such texture takes 4096 x 4096 x 4 bytes, 64 MB, so five kept together would need 320 MB.
  for (int i = 0; i < 5; ++i) script += "texture same solid 4096 4096 0xFF00FF00\n";
  d3d9::SceneResult r = d3d9::RunSceneScript(script, "");
  EXPECT_TRUE(r.ok) << r.error;
  script = "target 4 4\n";
  for (int i = 0; i < 5; ++i) script += "texture t" + std::to_string(i) + " solid 4096 4096 0xFF00FF00\n";
  r = d3d9::RunSceneScript(script, "");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("line 6"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("256 MB"), std::string::npos) << r.error;
}
