// The show's title contents through the title-engine adapter, on pages
// plvtool makes: the working copy rendered to its PNG (against plvtool title
// page, ImageMagick compare), the fields kept as "CGLabel"/"CGText", texts
// from a stored set or the show wizard put into the copy, no engine, and the
// frames plvtool show content makes of a still and an animated title
// (ImageMagick reads the pixels, ffmpeg makes the movie).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/prompter/ZebTitleEngine.h"
#include "studio/show/ImageContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/TitlePages.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/prompter/TitleEngineHome.h"
#include "tests/studio/show/ShowTestSupport.h"

namespace {

namespace fs = std::filesystem;
using showtest::ReadAs;

std::string Tool() { return (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string(); }

std::string N(const std::u16string& path) { return Utf16ToUtf8(path); }

// The program's own resources (the picture modules' table) come from the
// built pack, before any test makes the shared picture manager.
class PackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 0); }
};
const auto* const g_pack = ::testing::AddGlobalTestEnvironment(new PackEnvironment);

class WizardHost : public HeadlessShowHost {
 public:
  IQBPropertySet* WizardShowSettings() override { return wizard; }
  IQBPropertySet* wizard = nullptr;
};

class TitleContent : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (plvtest::RunProgram({"sh", "-c", "command -v compare && command -v ffmpeg"}) != 0)
      GTEST_SKIP() << "no ImageMagick or ffmpeg";
    // The program's registrations, as its start-up makes them.
    static const bool registered = [] {
      RegisterAllStatics();
      RegisterImagingStatics();
      RegisterShowPropertyNames();
      return true;
    }();
    ASSERT_TRUE(registered);
    home_.Open(dir_);
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "s_files");
    host_.SetShowFilesFolder(W("s_files"));
    ASSERT_EQ(Run({"title", "doc", "new", Path("t.pg"), "640", "480", "--layer", "Name", "--text", "Anna", "--layer",
                   "Role", "--text", "Host"}),
              0);
  }
  void TearDown() override {
    home_.Close();
    TempFolderTest::TearDown();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  int Run(std::vector<std::string> args, const std::string& out = "/dev/null") const {
    args.insert(args.begin(), Tool());
    return plvtest::RunProgram(args, out);
  }
  // True when ImageMagick finds no pixel that differs.
  bool SamePixels(const std::string& a, const std::string& b) const {
    const std::string err = Path("compare.txt");
    const int status = plvtest::RunProgram({"compare", "-metric", "AE", a, b, "null:"}, "", err);
    EXPECT_EQ(status, 0) << a << " vs " << b << ": " << Get("compare.txt");
    return status == 0 && Get("compare.txt") == "0";
  }
  // The page's fields as the title engine reads them: "label=text" each.
  static std::vector<std::string> Fields(const std::u16string& page) {
    std::vector<TitleField> fields;
    std::vector<std::string> out;
    ITitlePages* pages = GetTitlePages();
    if (!pages || !pages->ReadFields(page, &fields)) return {"unreadable"};
    for (const TitleField& f : fields) out.push_back(N(f.label) + "=" + N(f.text));
    return out;
  }
  // The content set's "CGLabel"/"CGText" entries, "label=text" each.
  static std::vector<std::string> Stored(CQBContent* content) {
    IQBPropertySet* set = content->GetPropertySet();
    std::vector<std::string> out;
    std::u16string label, text;
    for (int32_t i = 0; SUCCEEDED(pgetf(set, "CGLabel[*]%S CGText[*]%S", i, &label, i, &text)); ++i)
      out.push_back(N(label) + "=" + N(text));
    set->Release();
    return out;
  }
  // "R,G,B" of one pixel, read by ImageMagick.
  std::string Pixel(const std::string& file, int x, int y) const {
    char fx[160];
    std::snprintf(fx, sizeof fx, "%%[fx:int(255*p{%d,%d}.r+.5)],%%[fx:int(255*p{%d,%d}.g+.5)],%%[fx:int(255*p{%d,%d}.b+.5)]",
                  x, y, x, y, x, y);
    const std::string out = Path("pixel.txt");
    EXPECT_EQ(plvtest::RunProgram({"convert", file, "-format", fx, "info:"}, out), 0);
    return Get("pixel.txt");
  }

  titletest::EngineHome home_;
  HeadlessShowHost host_;
};

TEST_F(TitleContent, NewTitleRendersItsCopyAndKeepsItsFields) {
  std::u16string copy, png;
  {
    CQBContentImg title(&host_, 6);
    const std::u16string page = W("t.pg");
    ASSERT_EQ(title.SetPath(&page, false), 0);
    copy = title.GetWorkingCopyPath();
    png = title.TitlePicturePath();
    EXPECT_EQ(copy, W("s_files/t.pg"));
    EXPECT_EQ(png, W("s_files/t.png"));
    ASSERT_TRUE(fs::exists(N(png)));
    ASSERT_EQ(Run({"title", "page", N(copy), Path("ref.png")}), 0);
    EXPECT_TRUE(SamePixels(N(png), Path("ref.png")));
    EXPECT_TRUE(title.FileExists());
    EXPECT_EQ(Stored(&title), (std::vector<std::string>{"Name=Anna", "Role=Host"}));
    IQBPropertySet* set = title.GetPropertySet();
    EXPECT_EQ(ReadAs<int32_t>(set, "OriginalWidth"), 640);
    EXPECT_EQ(ReadAs<int32_t>(set, "OriginalHeight"), 480);
    EXPECT_EQ(ReadAs<int32_t>(set, "HasAlphaInt"), 1);
    set->Release();
    std::u16string keywords;
    EXPECT_EQ(title.AppendKeywordText(&keywords), 0);
    EXPECT_EQ(keywords, u"t.pg Anna Host ");
    IStream* stream = nullptr;
    ASSERT_EQ(title.OpenImageStream(&stream), 0);
    ASSERT_NE(stream, nullptr);
    stream->Release();
  }
  // A new content's generated files go with it; the page stays.
  EXPECT_FALSE(fs::exists(N(copy)));
  EXPECT_FALSE(fs::exists(N(png)));
  EXPECT_TRUE(fs::exists(dir_ / "t.pg"));
}

TEST_F(TitleContent, PictureIsExportedAgainOnlyWhenOlderThanTheCopy) {
  struct Case {
    const char* name;
    bool remove;
    int ageSeconds;  // of the PNG against the copy
    bool exported;
  } cases[] = {
      {"missing", true, 0, true},
      {"older than the copy", false, -30, true},
      {"newer than the copy", false, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQBContentImg title(&host_, 6);
    const std::u16string page = W("t.pg");
    ASSERT_EQ(title.SetPath(&page, false), 0);
    const fs::path copy = N(title.GetWorkingCopyPath()), png = N(title.TitlePicturePath());
    if (c.remove) {
      fs::remove(png);
    } else {
      Put(fs::relative(png, dir_).string(), "stale");
      fs::last_write_time(png, fs::last_write_time(copy) + std::chrono::seconds(c.ageSeconds));
    }
    EXPECT_EQ(title.RenderTitle(false), 0);
    EXPECT_EQ(plvtest::ReadWholeFile(png).substr(1, 3) == "PNG", c.exported);
    if (!c.exported) {
      EXPECT_EQ(plvtest::ReadWholeFile(png), "stale");
    }
  }
}

TEST_F(TitleContent, StoredTitleWhoseCopyIsGoneTakesItsStoredTexts) {
  IQBPropertySet* set = nullptr;
  {
    CQBContentImg made(&host_, 6);
    const std::u16string page = W("t.pg");
    ASSERT_EQ(made.SetPath(&page, false), 0);
    EXPECT_TRUE(made.FileExists());  // the fields read, as a show's check of its media does
    set = made.GetPropertySet();
  }  // the copy and its picture go with the new content
  ASSERT_FALSE(fs::exists(dir_ / "s_files/t.pg"));
  psetf(set, "CGText[*]%S", 1, u"Guest");
  {
    CQBContentImg stored(&host_, set);
    const std::u16string copy = stored.GetWorkingCopyPath();
    EXPECT_EQ(Fields(copy), (std::vector<std::string>{"Name=Anna", "Role=Guest"}));
    EXPECT_EQ(Stored(&stored), (std::vector<std::string>{"Name=Anna", "Role=Guest"}));
    ASSERT_EQ(Run({"title", "page", N(copy), Path("ref.png")}), 0);
    EXPECT_TRUE(SamePixels(N(stored.TitlePicturePath()), Path("ref.png")));
    stored.KeepGeneratedFiles();
  }
  EXPECT_EQ(Fields(W("t.pg")), (std::vector<std::string>{"Name=Anna", "Role=Host"}));  // the template untouched
  // A copy that is there is the show's own: stored texts do not replace it.
  psetf(set, "CGText[*]%S", 1, u"Other");
  {
    CQBContentImg again(&host_, set);
    EXPECT_EQ(Fields(again.GetWorkingCopyPath()), (std::vector<std::string>{"Name=Anna", "Role=Guest"}));
    again.KeepGeneratedFiles();
  }
  set->Release();
}

TEST_F(TitleContent, WizardTextsGoIntoTheCopyUnlessTheWizardKeepsItsTemplate) {
  struct Case {
    int32_t showKey;
    std::vector<std::string> fields;
  } cases[] = {
      {2, {"Name=Zoe Lind", "Role="}},  // a label the wizard has no text for is emptied
      {1, {"Name=Anna", "Role=Host"}},
      {3, {"Name=Anna", "Role=Host"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.showKey);
    IQBPropertySet* set = nullptr;
    {
      CQBContentImg made(&host_, 6);
      const std::u16string page = W("t.pg");
      ASSERT_EQ(made.SetPath(&page, false), 0);
      EXPECT_TRUE(made.FileExists());
      set = made.GetPropertySet();
    }
    IQBPropertySet* wizard = nullptr;
    ASSERT_EQ(CreatePropertySet(&wizard), S_OK);
    psetf(wizard, "ShowKey%i CGLabel[*]%S CGText[*]%S", c.showKey, 0, u"NAME of the host", 0, u"Zoe Lind");
    WizardHost host;
    host.wizard = wizard;
    host.SetShowFilesFolder(W("s_files"));
    {
      CQBContentImg built(&host, set);
      const std::u16string copy = built.GetWorkingCopyPath();
      EXPECT_EQ(Fields(copy), c.fields);
      EXPECT_EQ(Stored(&built), c.fields);
      EXPECT_TRUE(fs::exists(N(built.TitlePicturePath())));
    }
    EXPECT_FALSE(fs::exists(dir_ / "s_files/t.pg"));  // regenerated files are the content's own
    wizard->Release();
    set->Release();
  }
}

TEST_F(TitleContent, WithoutTheEngineTheTitleHasNoPicture) {
  CloseTitleEngine();
  CQBContentImg title(&host_, 6);
  const std::u16string page = W("t.pg");
  EXPECT_EQ(title.SetPath(&page, false), 0);
  EXPECT_TRUE(fs::exists(N(title.GetWorkingCopyPath())));
  EXPECT_FALSE(fs::exists(N(title.TitlePicturePath())));
  EXPECT_TRUE(title.FileExists());
  EXPECT_TRUE(Stored(&title).empty());
  IStream* stream = nullptr;
  EXPECT_LT(title.OpenImageStream(&stream), 0);
  EXPECT_EQ(stream, nullptr);
}

// plvtool show content: the page's fields in the info, and the frames of a
// still title and of an animated title over its movie against the page's
// export scaled to the frame, at flat places (within 8 levels).
TEST_F(TitleContent, HeadlessShowShowsTheTitlePages) {
  ASSERT_EQ(Run({"studio", "make-show", Path("s.tsh")}), 0);
  ASSERT_EQ(Run({"show", "content", "info", "6:" + Path("t.pg"), "--show", Path("s.tsh")}, Path("info.txt")), 0);
  std::istringstream info(Get("info.txt"));
  std::vector<std::string> entries;
  for (std::string line; std::getline(info, line);)
    if (line.rfind("CGLABEL", 0) == 0 || line.rfind("CGTEXT", 0) == 0) entries.push_back(line);
  EXPECT_EQ(entries, (std::vector<std::string>{"CGTEXT \"Anna\"", "CGTEXT[1] \"Host\"", "CGLABEL \"Name\"",
                                               "CGLABEL[1] \"Role\""}));

  // A yellow box in the middle of the page, and a flat blue movie.
  fs::create_directories(dir_ / "anim/Elements");
  ASSERT_EQ(Run({"title", "doc", "new", Path("anim/Elements/box.pg"), "640", "480", "--box",
                 "300,750,700,500,255,230,0"}),
            0);
  ASSERT_EQ(Run({"title", "page", Path("anim/Elements/box.pg"), Path("box.png")}), 0);
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "color=c=0x2040a0:size=320x240:rate=25:duration=2", "-c:v", "mpeg4", "-q:v", "2",
                                 Path("anim/Elements/blue.avi")}),
            0);
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-ss", "0.5", "-i", Path("anim/Elements/blue.avi"),
                                 "-frames:v", "1", "-vf", "scale=720:480", Path("movie.png")}),
            0);
  ASSERT_EQ(Run({"props", "set", Path("anim/box.pgx"), "PGX_TITLE_PATH%S", "C:\\Titles\\box.pg", "PGX_VIDEO_PATH%S",
                 "blue.avi", "FULLSCREEN%i", "0"}),
            0);
  ASSERT_EQ(Run({"show", "content", "frame", "6:" + Path("anim/Elements/box.pg"), Path("still.png"), "--show",
                 Path("s.tsh")}),
            0);
  ASSERT_EQ(Run({"show", "content", "frame", "38:" + Path("anim/box.pgx"), Path("animated.png"), "--at", "0.5"}), 0);
  // The box in the page's pixels and where they land in the 720 x 480 frame.
  const std::string box = Pixel(Path("box.png"), 320, 240);
  EXPECT_EQ(box, "255,230,0");
  struct Spot {
    const char* frame;
    int x, y;
    std::string expected;
  } spots[] = {
      {"still.png", 360, 240, box},
      {"still.png", 20, 20, "0,0,0"},
      {"still.png", 700, 460, "0,0,0"},
      {"animated.png", 360, 240, box},
      {"animated.png", 20, 20, Pixel(Path("movie.png"), 20, 20)},
      {"animated.png", 700, 460, Pixel(Path("movie.png"), 700, 460)},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(std::string(s.frame) + " at " + std::to_string(s.x) + "," + std::to_string(s.y));
    int r = 0, g = 0, b = 0, er = 0, eg = 0, eb = 0;
    ASSERT_EQ(std::sscanf(Pixel(Path(s.frame), s.x, s.y).c_str(), "%d,%d,%d", &r, &g, &b), 3);
    ASSERT_EQ(std::sscanf(s.expected.c_str(), "%d,%d,%d", &er, &eg, &eb), 3);
    EXPECT_LE(std::abs(r - er), 8);
    EXPECT_LE(std::abs(g - eg), 8);
    EXPECT_LE(std::abs(b - eb), 8);
  }
}

}  // namespace
