/*
 * Tests a module that presents a folder of numbered pictures as a sequence of frames, using real
 * files in a scratch folder. ImageMagick makes the input pictures, so the fixture's tests are
 * skipped where it is missing. One property set carries the folder name, the options and the
 * position between calls: Attach comes first, then Read and Write take CURRENT_FRAME from the set
 * and leave the next position in it. Later tests cover matte folders, where alpha comes from a
 * black and a white picture of the same frame, and the refusals.
 */
#include "studio/imaging/FolderModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp before the property set exists; gtest then does not run the test body,
    // so nothing uses an empty `set`.
    if (!HaveTool(kConvert)) GTEST_SKIP() << "ImageMagick missing";
    // The frames go through the shared manager and the program's image defaults.
    setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1);
    RegisterAllStatics();
    RegisterImagingStatics();
    ASSERT_EQ(CreatePropertySet(set.out()), S_OK);
  }
  std::string Path(const std::string& name) const { return dir.Path(name); }
  // A 4 x 3 picture of one colour (ImageMagick's name) at the path.
  void Picture(const std::string& name, const char* colour, const char* size = "4x3") {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    // PNG24 makes ImageMagick write plain 8-bit RGB instead of the palette or grey form it may
    // choose for a picture of one colour.
    ASSERT_EQ(RunTool({kConvert, "-size", size, std::string("xc:") + colour, "-depth", "8", "PNG24:" + Path(name)}), 0);
  }
  // Attaches a new module to the scratch folder (or a sub-folder).
  HRESULT Attach(const std::string& folder = "") {
    // The old module is released first. The property set stays, so options such as output_base and
    // a leftover CURRENT_FRAME carry over to the new module.
    module.reset();
    module = std::make_unique<Holder>();
    const std::u16string path = Utf8ToUtf16(folder.empty() ? dir.Path("") : Path(folder));
    const std::u16string trimmed = path.back() == u'/' ? path.substr(0, path.size() - 1) : path;
    // The length is in bytes and includes the terminating zero: a name of 4 characters is passed
    // as (4 + 1) * 2 = 10.
    set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("FOLDER_NAME"), trimmed.c_str(),
                 static_cast<uint32_t>((trimmed.size() + 1) * 2));
    return module->m->Attach(nullptr, set.get());
  }
  uint32_t Frames() {
    Ref<IQBPropertySet> info;
    EXPECT_EQ(CreatePropertySet(info.out()), S_OK);
    EXPECT_EQ(module->m->ReadInfo(nullptr, info.get()), S_OK);
    IQBPropertySet* header = nullptr;
    uint32_t frames = 0;
    EXPECT_EQ(pgetf(info.get(), "header%p", &header), S_OK);
    // The header set comes back with a reference of its own, which has to be released once the
    // count is taken.
    if (header) {
      EXPECT_EQ(pgetf(header, "frames%ui", &frames), S_OK);
      header->Release();
    }
    return frames;
  }
  HRESULT ReadAt(int32_t position, ImageBuffer* b) {
    set->SetProp(QBATOM_INT32, 0, AtomFromName("CURRENT_FRAME"), &position, 4);
    return module->m->Read(b, set.get());
  }
  struct Holder {
    CQBImageIO_Folder* m = new CQBImageIO_Folder;
    ~Holder() { m->Release(); }
  };
  // Members are destroyed in reverse order, so the module goes before the property set and the
  // scratch folder it was attached to.
  TempDir dir;
  Ref<IQBPropertySet> set;
  std::unique_ptr<Holder> module;
};

// The result reads as 0xAABBGGRR, with red and blue swapped against the A8R8G8B8 constants used
// for filling: 0xFFFF0000 is opaque blue here.
uint32_t Pixel(const ImageBuffer& b, uint32_t x = 0, uint32_t y = 0) {
  std::vector<uint8_t> rgba = ToRgba(b);
  uint32_t v;
  std::memcpy(&v, rgba.data() + (size_t{y} * b.width + x) * 4, 4);
  return v;  // R in the low byte
}

TEST(FolderFrameNumbers, ParseNames) {
  // A range returns its last number and gives its first through the pointer. A dash with no number
  // before it starts no range, so "-5.png" is frame 5. Long numbers keep their last nine digits:
  // 12345678901 becomes 345678901. Without an extension behind the number both values are -1.
  struct Case {
    const char16_t* name;
    int64_t last, first;
  } cases[] = {
      {u"shot 10.png", 10, 10}, {u"title 0-24.png", 24, 0}, {u"a 24-3.tif", 24, 3}, {u"dir\\x 7.png", 7, 7},
      {u"notes.txt", -1, -1},   {u"thumbs.db", -1, -1},      {u"frame 5", -1, -1},   {u"frame 5.", -1, -1},
      {u"-5.png", 5, 5},        {u"x 12345678901.png", 345678901, 345678901},
  };
  for (const Case& c : cases) {
    int64_t first = 0;
    EXPECT_EQ(ParseFrameNumber(c.name, &first), c.last) << Utf16ToUtf8(c.name);
    EXPECT_EQ(first, c.first) << Utf16ToUtf8(c.name);
  }
  // 64 * 255 / 128 = 127.5 rounds up to 128, and 200 * 255 / 100 = 510 is limited to 255.
  EXPECT_EQ(CQBImageIO_Folder::Unpremultiply(64, 128), 128);
  EXPECT_EQ(CQBImageIO_Folder::Unpremultiply(200, 100), 255);
  EXPECT_EQ(CQBImageIO_Folder::Unpremultiply(0, 0), 0);  // no division by a zero alpha
  EXPECT_EQ(CQBImageIO_Folder::Unpremultiply(9, 0), 0);
}

// Sorted as text, "shot 10" would come before "shot 2"; ordered by number it is position 2. The
// text file and the sub-folder add no frames.
TEST_F(FolderTest, FramesOrderByNumberAndRanges) {
  Picture("shot 1.png", "red");
  Picture("shot 2.png", "lime");
  Picture("shot 10.png", "blue");
  std::filesystem::create_directories(Path("seq"));
  Picture("seq/title 0-24.png", "white");
  Picture("seq/title 25.png", "black");
  WriteFile(Path("notes.txt"), {'x'});
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_EQ(Frames(), 3u);
  ImageBuffer b;
  ASSERT_EQ(ReadAt(2, &b), S_OK);
  EXPECT_EQ(Pixel(b), 0xFFFF0000u);  // blue: shot 10
  ASSERT_EQ(ReadAt(1, &b), S_OK);
  EXPECT_EQ(Pixel(b), 0xFF00FF00u);
  int32_t next = 0;
  EXPECT_EQ(pgetf(set.get(), "CURRENT_FRAME%i", &next), S_OK);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(ReadAt(3, &b), QBIMG_E_RANGE);

  ASSERT_EQ(Attach("seq"), S_OK);
  // The name 0-24 fills 25 positions with one file, and frame 25 makes 26. Positions 24 and 25 lie
  // on either side of the border between the two files.
  EXPECT_EQ(Frames(), 26u);
  ASSERT_EQ(ReadAt(24, &b), S_OK);
  EXPECT_EQ(Pixel(b), 0xFFFFFFFFu);
  ASSERT_EQ(ReadAt(25, &b), S_OK);
  EXPECT_EQ(Pixel(b), 0xFF000000u);
}

TEST_F(FolderTest, WritingAppendsNumberedFiles) {
  std::filesystem::create_directories(Path("out"));
  ASSERT_EQ(Attach("out"), S_OK);
  ImageBuffer picture = NewBuffer(4, 3, A8R8G8B8);
  ImageBuffer_FillAll(&picture, 0xFF336699u);
  int32_t start = 0;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("CURRENT_FRAME"), &start, 4);
  // Write moves CURRENT_FRAME on by one, so the position is set once, before the loop.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(module->m->Write(&picture, set.get()), S_OK) << i;
  for (const char* name : {"out/frame 000000.png", "out/frame 000001.png", "out/frame 000002.png"})
    EXPECT_TRUE(std::filesystem::exists(Path(name))) << name;
  int32_t next = 0;
  EXPECT_EQ(pgetf(set.get(), "CURRENT_FRAME%i", &next), S_OK);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(Frames(), 3u);
  // Reading back what was written.
  ImageBuffer b;
  ASSERT_EQ(ReadAt(1, &b), S_OK);
  EXPECT_EQ(Pixel(b), 0xFF996633u);
  // Writing at a position inside the sequence replaces its file.
  ImageBuffer_FillAll(&picture, 0xFF000000u);
  const int32_t one = 1;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("CURRENT_FRAME"), &one, 4);
  ASSERT_EQ(module->m->Write(&picture, set.get()), S_OK);
  ASSERT_EQ(ReadAt(1, &b), S_OK);
  EXPECT_EQ(Pixel(b), 0xFF000000u);
  EXPECT_EQ(Frames(), 3u);
}

// With a base and step the number is the position; a new file that sorts
// before the last one is still written under its own name.
TEST_F(FolderTest, BaseAndStepNameTheAppendedFile) {
  Picture("s/frame 000200.png", "red");
  Picture("s/frame 000201.png", "red");
  Picture("s/frame 000202.png", "red");
  Picture("s/frame 000203.png", "red");
  // The number in a new name is base + position * step, here 100 + 4 * 10 = 140 for the write at
  // position 4.
  ASSERT_EQ(psetf(set.get(), "output_base%ui output_step%ui", 100u, 10u), S_OK);
  ASSERT_EQ(Attach("s"), S_OK);
  ImageBuffer picture = NewBuffer(4, 3, A8R8G8B8);
  ImageBuffer_FillAll(&picture, 0xFF0000FFu);
  const int32_t four = 4;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("CURRENT_FRAME"), &four, 4);
  ASSERT_EQ(module->m->Write(&picture, set.get()), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Path("s/frame 000140.png")));
  std::vector<uint8_t> theirs;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(MagickRgba(Path("s/frame 000203.png"), &theirs, &w, &h));
  EXPECT_EQ(theirs[0], 255);  // the last file is untouched (still red)
  EXPECT_EQ(theirs[2], 0);
  EXPECT_EQ(Frames(), 5u);
}

// Alpha is 255 less the rise from the black matte to the white one: pixel 0 gives 255 - (255 - 0)
// = 0, pixel 1 gives 255 - (100 - 100) = 255. Pixel 2 falls from 130 to 100, which counts as no
// rise when not strict.
TEST_F(FolderTest, MattesMakeAlpha) {
  // Pixel 0: black on black, white on white (transparent); pixel 1 the same
  // on both (opaque); pixel 2 darker on white by 30 (refused when strict).
  Picture("m/black/f 1.png", "black", "3x1");
  Picture("m/white/f 1.png", "white", "3x1");
  Picture("m/color/f 1.png", "red", "3x1");
  ASSERT_EQ(RunTool({kConvert, Path("m/black/f 1.png"), "-fill", "rgb(100,100,100)", "-draw", "point 1,0", "-fill",
                     "rgb(130,130,130)", "-draw", "point 2,0", "PNG24:" + Path("m/black/f 1.png")}),
            0);
  ASSERT_EQ(RunTool({kConvert, Path("m/white/f 1.png"), "-fill", "rgb(100,100,100)", "-draw", "point 1,0", "-fill",
                     "rgb(100,100,100)", "-draw", "point 2,0", "PNG24:" + Path("m/white/f 1.png")}),
            0);
  ASSERT_EQ(Attach("m"), S_OK);
  EXPECT_EQ(Frames(), 1u);
  ImageBuffer b;
  // The set holds no "strict" value yet, so the refusal is the default.
  EXPECT_EQ(ReadAt(0, &b), QBIMG_E_DARKER);
  ASSERT_EQ(psetf(set.get(), "strict%B", false), S_OK);
  ASSERT_EQ(ReadAt(0, &b), S_OK);
  EXPECT_EQ(b.format, A8R8G8B8);
  // The colour picture is red here too, but zero alpha clears the colour as well.
  EXPECT_EQ(Pixel(b, 0), 0x00000000u);
  EXPECT_EQ(Pixel(b, 1), 0xFF0000FFu);
  EXPECT_EQ(Pixel(b, 2) >> 24, 0xFFu);  // the difference is limited to 0

  // Matte folders of different lengths.
  Picture("n/black/f 1.png", "black");
  Picture("n/white/f 1.png", "white");
  Picture("n/white/f 2.png", "white");
  EXPECT_EQ(Attach("n"), QBIMG_E_RANGE);
}

// Writing into matte folders and reading back gives the picture's alpha.
TEST_F(FolderTest, MattesRoundTrip) {
  std::filesystem::create_directories(Path("w/color"));
  std::filesystem::create_directories(Path("w/white"));
  std::filesystem::create_directories(Path("w/black"));
  ASSERT_EQ(Attach("w"), S_OK);
  ImageBuffer picture = NewBuffer(3, 1, A8R8G8B8);
  // The middle pixel survives 8-bit premultiplying: 0x40 at alpha 0x80 is 64 * 128 / 255 = 32, and
  // 32 * 255 / 128 = 63.75 rounds back to 64. A fully transparent pixel reads back as zero, so it
  // has to start as zero to compare equal.
  const uint32_t pixels[3] = {0xFF102030u, 0x80405060u, 0x00000000u};
  std::memcpy(picture.plane[0], pixels, 12);
  ASSERT_EQ(module->m->Write(&picture, set.get()), S_OK);
  for (const char* name : {"w/black/frame 000000.png", "w/white/frame 000000.png", "w/color/frame 000000.png"})
    EXPECT_TRUE(std::filesystem::exists(Path(name))) << name;
  // A new module has to find the frame from the files on disk, with nothing remembered from the
  // write.
  ASSERT_EQ(Attach("w"), S_OK);
  EXPECT_EQ(Frames(), 1u);
  ImageBuffer b;
  ASSERT_EQ(ReadAt(0, &b), S_OK);
  ASSERT_EQ(b.format, A8R8G8B8);
  uint32_t back[3];
  std::memcpy(back, b.PictureRow(0), 12);
  EXPECT_EQ(back[0], pixels[0]);
  EXPECT_EQ(back[1], pixels[1]);
  EXPECT_EQ(back[2], pixels[2]);
  ImageBuffer grey = NewBuffer(3, 1, L8);
  EXPECT_EQ(module->m->Write(&grey, set.get()), QBIMG_E_FORMAT);
}

TEST_F(FolderTest, AttachFailures) {
  CQBImageIO_Folder* m = new CQBImageIO_Folder;
  EXPECT_EQ(m->Attach(nullptr, nullptr), QBIMG_E_INVALID);
  ImageBuffer b;
  EXPECT_EQ(m->Read(&b, nullptr), QBIMG_E_NOTATTACHED);
  const int32_t wrong = 5;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("FOLDER_NAME"), &wrong, 4);
  EXPECT_EQ(m->Attach(nullptr, set.get()), QBIMG_E_INVALID);
  m->Release();
  // "FOLDER: /" in UTF-16 takes 18 bytes. The prefix with its space is 16 of them, and the probe
  // wants at least one byte more.
  const uint8_t folderFile[] = {'F', 0, 'O', 0, 'L', 0, 'D', 0, 'E', 0, 'R', 0, ':', 0, ' ', 0, '/', 0};
  Ref<IQBImageIO> probe(new CQBImageIO_Folder);
  EXPECT_EQ(probe->Probe(folderFile, 17), S_OK);
  EXPECT_EQ(probe->Probe(folderFile, 16), QBIMG_W_NOTFORMAT);
}

}  // namespace
