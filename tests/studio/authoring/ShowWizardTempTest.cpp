// The show wizard's working folder: reset without following links, and the
// title templates copied into it (a program's title page with it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/authoring/wizards/ShowWizardTemp.h"
#include "studio/properties/PropertySetFileFields.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own folder with an "outside" tree beside the working folder. The two files in
// that tree are the witnesses: their contents change or vanish if a reset or copy goes through a
// link.
class ShowWizardTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = plvtest::MakeTempFolder("wizardtemp");
    ASSERT_FALSE(dir.empty());
    fs::create_directories(dir / "outside/inner");
    std::ofstream(dir / "outside/keep.txt") << "keep";
    std::ofstream(dir / "outside/inner/deep.txt") << "deep";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// Whatever stands at the folder's place, a real folder results and nothing
// outside it is touched: links are removed, never followed.
TEST_F(ShowWizardTemp, ResetLeavesARealFolderAndNeverFollowsLinks) {
  // The parent folder Wizard does not exist at first either, so in the "missing" case the reset
  // has to create both levels.
  const fs::path temp = dir / "Wizard/Temp";
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the paths they need
    // come in as arguments.
    void (*make)(const fs::path& temp, const fs::path& outside);
  } cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}},
      {"file", [](const fs::path& t, const fs::path&) {
         fs::create_directories(t.parent_path());
         std::ofstream(t) << "x";
       }},
      {"link to a folder", [](const fs::path& t, const fs::path& o) {
         fs::create_directories(t.parent_path());
         fs::create_directory_symlink(o, t);
       }},
      {"dangling link", [](const fs::path& t, const fs::path& o) {
         fs::create_directories(t.parent_path());
         // A check that follows links reports this path as absent although a link occupies the
         // name.
         fs::create_symlink(o / "none", t);
       }},
      {"folder with files, links and a sub-folder", [](const fs::path& t, const fs::path& o) {
         fs::create_directories(t / "sub");
         std::ofstream(t / "old.pgx") << "old";
         // A file in a real sub-folder, unlike the files and links directly in the folder, is
         // expected to survive the reset.
         std::ofstream(t / "sub/kept.txt") << "kept";
         fs::create_symlink(o / "keep.txt", t / "link.txt");
         fs::create_directory_symlink(o / "inner", t / "dirlink");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clearing happens at the start of a case, not at its end, so the last case's folder is still
    // there for the check after the loop.
    fs::remove_all(dir / "Wizard", ec);
    c.make(temp, dir / "outside");
    ASSERT_TRUE(wizard::ResetTempFolder(temp.string()));
    // The status of the path itself is taken, since a link to a folder would also pass a check
    // that follows links.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(temp)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "old.pgx")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "dirlink")));
    EXPECT_EQ(plvtest::ReadWholeFile((dir / "outside/keep.txt").string()), "keep");
    EXPECT_EQ(plvtest::ReadWholeFile((dir / "outside/inner/deep.txt").string()), "deep");
  }
  // Relies on the folder with the sub-folder being the last case; a case added after it would
  // clear this file away.
  EXPECT_EQ(plvtest::ReadWholeFile((temp / "sub/kept.txt").string()), "kept");
}

// Regular files are copied (replacing older copies, never writing through a
// link in the folder); a pipe is not opened. A program's title page comes
// along when it is a regular file, and the program's copy names the copy.
TEST_F(ShowWizardTemp, TemplatesAndTheirTitlePagesAreCopied) {
  RegisterAllStatics();
  const fs::path temp = dir / "Temp", content = dir / "Content";
  // The folder must exist before the older copy and the link are planted in it below.
  ASSERT_TRUE(wizard::ResetTempFolder(temp.string()));
  fs::create_directories(content / "Titles");
  std::ofstream(content / "Titles/page.zeb") << "page";
  std::ofstream(dir / "plain.zeb") << "new";
  std::ofstream(temp / "plain.zeb") << "older";
  // Has the name of a template copied later. Opening it for writing would put "through" into
  // outside/keep.txt, so the link has to be replaced by a file.
  fs::create_symlink(dir / "outside/keep.txt", temp / "linked.zeb");
  std::ofstream(dir / "linked.zeb") << "through";
  // Opening a pipe for reading normally blocks until a writer appears, so a copy that tried it
  // would hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe.zeb").c_str(), 0600), 0);
  const fs::path program = dir / "Slate.pgx", devProgram = dir / "Dev.pgx";
  // One title path is relative to the content folder and uses backslashes; the other names a
  // device, which exists but is not a regular file and would never reach an end when read.
  ASSERT_EQ(WritePgxPaths(Utf8ToUtf16(program.string()).c_str(), u"\\Titles\\page.zeb", nullptr), 0);
  ASSERT_EQ(WritePgxPaths(Utf8ToUtf16(devProgram.string()).c_str(), u"/dev/zero", nullptr), 0);
  // The list ends with a path that does not exist, placed among usable ones to show that the
  // others are still copied.
  wizard::CopyTemplatesToTemp(temp.string(),
                              {Utf8ToUtf16((dir / "plain.zeb").string()), Utf8ToUtf16((dir / "linked.zeb").string()),
                               Utf8ToUtf16((dir / "pipe.zeb").string()), Utf8ToUtf16(program.string()),
                               Utf8ToUtf16(devProgram.string()), u"/nonexistent/x.zeb"},
                              Utf8ToUtf16(content.string()));
  EXPECT_EQ(plvtest::ReadWholeFile((temp / "plain.zeb").string()), "new");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(temp / "linked.zeb")));
  EXPECT_EQ(plvtest::ReadWholeFile((temp / "linked.zeb").string()), "through");
  EXPECT_EQ(plvtest::ReadWholeFile((dir / "outside/keep.txt").string()), "keep");
  EXPECT_FALSE(fs::exists(temp / "pipe.zeb"));
  EXPECT_EQ(plvtest::ReadWholeFile((temp / "page.zeb").string()), "page");
  Quelbrook::String title;
  ASSERT_EQ(ReadPgxPaths(Utf8ToUtf16((temp / "Slate.pgx").string()).c_str(), &title, nullptr, nullptr), 0);
  // The copied program now holds the full path of the page in the working folder instead of the
  // content-relative one it was written with.
  EXPECT_EQ(std::u16string(title.GetString()), Utf8ToUtf16((temp / "page.zeb").string()));
  ASSERT_EQ(ReadPgxPaths(Utf8ToUtf16((temp / "Dev.pgx").string()).c_str(), &title, nullptr, nullptr), 0);
  // With no page copied, the program's copy keeps the title path it came with.
  EXPECT_EQ(std::u16string(title.GetString()), u"/dev/zero");
  EXPECT_FALSE(fs::exists(temp / "zero"));
}

}  // namespace
