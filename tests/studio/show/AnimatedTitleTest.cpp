// Animated titles over program files written at test time and a movie made
// by ffmpeg: where the program file's names lead, the movie as the video
// object's picture, the background layer's loop, a missing movie.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/show/AnimatedTitleContent.h"
#include "studio/show/ShowHost.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;
namespace fs = std::filesystem;

namespace {

class AnimatedTitle : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "no ffmpeg";
    fs::create_directories(dir_ / "titles/Elements");
    fs::create_directories(dir_ / "app");
    host.SetApplicationFolder(W("app"));
  }
  // A program file naming the title and the movie by stored Windows paths.
  std::u16string Program(const std::string& name, const std::u16string& title, const std::u16string& movie,
                         int32_t fullscreen) {
    Set program;
    program->SetProp(QBATOM_WCSTRING, 0, A("PGX_TITLE_PATH"), title.c_str(), static_cast<uint32_t>(title.size() * 2));
    program->SetProp(QBATOM_WCSTRING, 0, A("PGX_VIDEO_PATH"), movie.c_str(), static_cast<uint32_t>(movie.size() * 2));
    program->SetProp(QBATOM_INT32, 0, A("FULLSCREEN"), &fullscreen, 4);
    EXPECT_EQ(SavePropertySetFile(W(name).c_str(), program.get()), 0);
    return W(name);
  }
  void Movie(const std::string& name) {
    EXPECT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", (dir_ / name).string()}),
              0);
  }
  static std::u16string Wide(IQBPropertySet* set, const char* name) {
    Raw raw = Read(set, name);
    return std::u16string(reinterpret_cast<const char16_t*>(raw.bytes.data()), raw.bytes.size() / 2);
  }

  HeadlessShowHost host;
};

TEST_F(AnimatedTitle, TheProgramFileNamesTheMovieInElementsOrTheProgramFolder) {
  Movie("titles/Elements/spin.avi");
  const std::u16string found = Program("titles/intro.pgx", u"C:\\Titles\\intro.ebt", u"Movies\\spin.avi", 1);
  CQBContentAnimTitle title(&host, 38);
  EXPECT_EQ(title.SetPath(&found, false), 0);
  IQBPropertySet* set = title.GetPropertySet();
  EXPECT_EQ(Wide(set, "AnimationPath"), W("titles/Elements/spin.avi"));
  EXPECT_EQ(Wide(set, "Path"), W("titles/Elements/intro.ebt"));
  EXPECT_EQ(ReadAs<int32_t>(set, "FullscreenAnimatedTitle"), 1);
  EXPECT_EQ(ReadAs<GUID>(set, "File_Type"), kAnimatedTitleFileType);
  set->Release();

  // Not in "Elements": the program folder with the whole stored value, existing or not.
  const std::u16string absent = Program("titles/other.pgx", u"other.ebt", u"Movies\\gone.avi", 0);
  CQBContentAnimTitle other(&host, 38);
  EXPECT_EQ(other.SetPath(&absent, false), 0);
  set = other.GetPropertySet();
  EXPECT_EQ(Wide(set, "AnimationPath"), W("app") + u"/Movies\\gone.avi");
  set->Release();
  EXPECT_LT(other.Prepare(1, 1), 0) << "a movie that cannot be opened fails Prepare";
  EXPECT_EQ(other.GetMediaServer(), nullptr);

  // A program file that cannot be loaded changes "PGXPath" only.
  const std::u16string broken = W("titles/broken.pgx");
  EXPECT_NE(other.SetPath(&broken, false), 0);
}

TEST_F(AnimatedTitle, TheMovieIsTheObjectsPictureAndLoopsSilentlyOnTheBackground) {
  Movie("titles/Elements/spin.avi");
  const std::u16string program = Program("titles/intro.pgx", u"intro.ebt", u"spin.avi", 0);
  CQBContentAnimTitle title(&host, 38);
  ASSERT_EQ(title.SetPath(&program, false), 0);
  ASSERT_EQ(title.Start(0, 0, 1), 0);
  ASSERT_NE(title.GetVideoObject(), nullptr);
  IQBAVS1_VideoSource* shown = nullptr;
  ASSERT_EQ(title.GetVideoObject()->GetVideoSource(&shown), 0);
  EXPECT_EQ(shown, title.MovieSource());
  EXPECT_EQ(host.LayerGrid()->GetObject(0, 0), &title);
  EXPECT_EQ(title.GetMediaSettingsFlag(), 1);
  IQBPropertySet* set = title.GetPropertySet();
  EXPECT_FLOAT_EQ(ReadAs<float>(set, "Volume"), 0.0f);
  set->Release();
  EXPECT_EQ(title.Reset(), 0);
  EXPECT_EQ(title.GetMediaServer(), nullptr);
  EXPECT_EQ(title.MovieSource(), nullptr);
}

TEST_F(AnimatedTitle, AQbvMovieInAnyCaseGoesToTheImageSequenceServer) {
  // An AVI file under a ".QBV" name: the media server would play it, the
  // image-sequence server does not take it.
  Movie("titles/Elements/spin.avi");
  fs::rename(dir_ / "titles/Elements/spin.avi", dir_ / "titles/Elements/spin.QBV");
  const std::u16string program = Program("titles/intro.pgx", u"intro.ebt", u"spin.QBV", 0);
  CQBContentAnimTitle title(&host, 38);
  ASSERT_EQ(title.SetPath(&program, false), 0);
  EXPECT_LT(title.Prepare(1, 1), 0);
  EXPECT_EQ(title.GetMediaServer(), nullptr);
  title.Reset();
}

}  // namespace
