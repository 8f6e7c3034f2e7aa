/*
 * Checks copying, moving, renaming and deleting through ShellFileOperation, and the creation of
 * shortcuts, on real files in a temporary folder. Questions and error boxes go to a
 * ScriptedDialogService, which gives the answers queued beforehand and records what was asked. A
 * test therefore queues its answers, runs the operation, and then compares the return code, the
 * aborted flag, the recorded dialogs and the files left on disk. Most calls go through the
 * fixture's Run and List helpers, which build the path lists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ShellFileOperation.h"
#include "studio/app/ShellNamespace.h"

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Kind = plvui::ScriptedDialogService::Kind;

// The same name a.txt exists in src and dst with different contents, so reading the file
// afterwards tells whether it was replaced.
class FileOperation : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    // The trash is kept below XDG_DATA_HOME. Pointing that into the temporary folder keeps test
    // files out of the user's own trash and lets the tests look inside it.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    Put("src/a.txt", "new a");
    Put("src/b.txt", "new b");
    Put("src/sub/c.txt", "new c");
    Put("dst/a.txt", "old a");
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    plvtest::TempFolderTest::TearDown();
  }
  // Names are taken relative to the temporary folder unless they start with a slash.
  std::u16string List(std::initializer_list<const char*> relative) const {
    std::vector<std::u16string> paths;
    for (const char* r : relative) paths.push_back(r[0] == '/' ? Utf8ToUtf16(r) : W(r));
    return BuildPathList(paths);
  }
  // Passes both lists as wide text. An empty target becomes a null pointer, which is how the
  // delete tests call it, and callers that do not care about the aborted flag get a local one.
  int Run(UINT op, const std::u16string& from, const std::u16string& to, uint32_t flags, BOOL* aborted = nullptr) {
    BOOL ignored = FALSE;
    return ShellFileOperation(nullptr, op, from.c_str(), to.empty() ? nullptr : to.c_str(), flags,
                              SHELL_LIST_SOURCE_WIDE | SHELL_LIST_TARGET_WIDE | SHELL_LIST_WIDE_FORM,
                              aborted ? aborted : &ignored);
  }
  // Uses symlink_status so that a link counts as present by itself, even if its target is gone.
  // Plain exists would follow the link.
  bool Exists(const std::string& relative) const { return fs::exists(fs::symlink_status(dir_ / relative)); }

  plvui::ScriptedDialogService dialogs_;
};

TEST_F(FileOperation, EveryListKindCopiesTheSameItems) {
  // The flags say separately for source and target whether the list is UTF-16 or UTF-8.
  // SHELL_LIST_WIDE_FORM does not change that, so with this flag alone both lists are still
  // narrow.
  struct Case {
    uint32_t kinds;
  } cases[] = {{0}, {SHELL_LIST_WIDE_FORM}, {SHELL_LIST_SOURCE_WIDE | SHELL_LIST_WIDE_FORM},
               {SHELL_LIST_SOURCE_WIDE | SHELL_LIST_TARGET_WIDE}, {SHELL_LIST_TARGET_WIDE}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string target = "copy" + std::to_string(n++);
    // The accented letter takes two bytes in UTF-8, so a narrow list read one byte per character
    // would miss the folder.
    fs::create_directories(dir_ / target / "é");
    const std::vector<std::u16string> sources{W("src/b.txt"), W("src/sub")};
    const std::u16string wideFrom = BuildPathList(sources);
    const std::u16string wideTo = BuildPathList({W(target + "/é")});
    std::string narrowFrom, narrowTo;
    for (const std::u16string& s : sources) narrowFrom += Utf16ToUtf8(s) + '\0';
    // Each path ends in a null character and the list in one more. That second null is what marks
    // the end, so it has to be added explicitly here.
    narrowFrom += '\0';
    narrowTo = Utf16ToUtf8(W(target + "/é")) + '\0' + '\0';
    const void* from = (c.kinds & SHELL_LIST_SOURCE_WIDE) ? static_cast<const void*>(wideFrom.c_str()) : narrowFrom.c_str();
    const void* to = (c.kinds & SHELL_LIST_TARGET_WIDE) ? static_cast<const void*>(wideTo.c_str()) : narrowTo.c_str();
    // Starts as TRUE so that the check below proves the call clears it.
    BOOL aborted = TRUE;
    EXPECT_EQ(ShellFileOperation(nullptr, FO_COPY, from, to, FOF_NOERRORUI, c.kinds, &aborted), 0) << c.kinds;
    EXPECT_FALSE(aborted);
    EXPECT_EQ(Get(target + "/é/b.txt"), "new b") << c.kinds;
    EXPECT_EQ(Get(target + "/é/sub/c.txt"), "new c") << c.kinds;
  }
  EXPECT_EQ(Get("src/b.txt"), "new b");
  EXPECT_TRUE(dialogs_.Asked().empty());
}

TEST_F(FileOperation, ReplacingAsksAndOnlyAYesReplaces) {
  // No and Cancel both keep the old file but differ in effect. No skips the item and the operation
  // still succeeds with 0, while Cancel ends it with kShellOperationCancelled and sets the aborted
  // flag. FOF_NOCONFIRMATION replaces without asking.
  struct Case {
    uint32_t flags;
    int answer;  // 0: no question expected
    int result;
    bool aborted;
    const char* contents;
  } cases[] = {
      {0, IDNO, 0, false, "old a"},
      {0, IDCANCEL, kShellOperationCancelled, true, "old a"},
      {0, IDYES, 0, false, "new a"},
      {FOF_NOCONFIRMATION, 0, 0, false, "new a"},
  };
  for (const Case& c : cases) {
    Put("dst/a.txt", "old a");
    // This local service receives the questions while it exists. The fixture's own service must
    // still be empty at the end of the test.
    plvui::ScriptedDialogService dialogs;
    if (c.answer) dialogs.AnswerMessageBox(c.answer);
    BOOL aborted = FALSE;
    EXPECT_EQ(Run(FO_COPY, List({"src/a.txt"}), List({"dst"}), c.flags, &aborted), c.result) << c.answer;
    EXPECT_EQ(aborted != FALSE, c.aborted) << c.answer;
    EXPECT_EQ(Get("dst/a.txt"), c.contents) << c.answer;
    EXPECT_EQ(dialogs.Asked().size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(dialogs.Asked()[0].caption, u"Confirm File Replace");
      // The low four bits of a message box type hold the button set.
      EXPECT_EQ(dialogs.Asked()[0].type & 0xF, MB_YESNOCANCEL);
    }
    EXPECT_TRUE(dialogs.Unexpected().empty());
  }
  // Renaming on collision keeps both, also for a copy onto itself.
  EXPECT_EQ(Run(FO_COPY, List({"src/a.txt"}), List({"dst"}), FOF_RENAMEONCOLLISION), 0);
  EXPECT_EQ(Get("dst/a (2).txt"), "new a");
  // The name a (2).txt is taken by now, so the next free number is 3. Copying a file onto itself
  // is an error without this flag.
  EXPECT_EQ(Run(FO_COPY, List({"dst/a.txt"}), List({"dst"}), FOF_RENAMEONCOLLISION), 0);
  EXPECT_EQ(Get("dst/a (3).txt"), "new a");
  EXPECT_TRUE(dialogs_.Asked().empty());
}

TEST_F(FileOperation, MovesAndMultipleDestinations) {
  // With FOF_MULTIDESTFILES the first source goes to the first target, the second to the second,
  // and so on. The targets are full new names, and the folder holding them must already exist.
  EXPECT_EQ(Run(FO_MOVE, List({"src/b.txt", "src/sub"}), List({"moved/one.txt", "moved/two"}),
                FOF_MULTIDESTFILES | FOF_NOERRORUI),
            static_cast<int>(ERROR_PATH_NOT_FOUND));  // the target folder does not exist
  EXPECT_TRUE(Exists("src/b.txt"));
  fs::create_directory(dir_ / "moved");
  EXPECT_EQ(Run(FO_MOVE, List({"src/b.txt", "src/sub"}), List({"moved/one.txt", "moved/two"}), FOF_MULTIDESTFILES), 0);
  EXPECT_EQ(Get("moved/one.txt"), "new b");
  // The folder src/sub itself becomes moved/two. It is not placed inside it, so c.txt lies
  // directly below.
  EXPECT_EQ(Get("moved/two/c.txt"), "new c");
  EXPECT_FALSE(Exists("src/b.txt"));
  EXPECT_FALSE(Exists("src/sub"));
  // Unequal lists are refused before anything moves.
  EXPECT_EQ(Run(FO_MOVE, List({"src/a.txt"}), List({"moved/x", "moved/y"}), FOF_MULTIDESTFILES),
            static_cast<int>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(Exists("src/a.txt"));
  // Several sources into a folder that does not exist yet: asked first.
  dialogs_.AnswerMessageBox(IDYES);
  EXPECT_EQ(Run(FO_MOVE, List({"src/a.txt", "moved/one.txt"}), List({"fresh"}), 0), 0);
  EXPECT_EQ(Get("fresh/a.txt"), "new a");
  EXPECT_EQ(Get("fresh/one.txt"), "new b");
  EXPECT_TRUE(dialogs_.Unexpected().empty());
}

TEST_F(FileOperation, RenameNeverReplaces) {
  // A target without a folder part is taken as a new name in the source's own folder.
  EXPECT_EQ(Run(FO_RENAME, List({"src/a.txt"}), BuildPathList({u"renamed.txt"}), 0), 0);
  EXPECT_EQ(Get("src/renamed.txt"), "new a");
  // FOF_NOCONFIRMATION gives no leave to replace here: renaming onto an existing file fails, and
  // both files keep their contents.
  EXPECT_EQ(Run(FO_RENAME, List({"src/renamed.txt"}), List({"src/b.txt"}), FOF_NOCONFIRMATION | FOF_NOERRORUI),
            static_cast<int>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Get("src/renamed.txt"), "new a");
  EXPECT_EQ(Get("src/b.txt"), "new b");
}

TEST_F(FileOperation, RefusalsShowTheirErrorUnlessAskedNotTo) {
  struct Case {
    UINT op;
    const char* from;
    const char* to;
    int result;
  } cases[] = {
      {FO_COPY, "src", "src/sub", static_cast<int>(ERROR_INVALID_PARAMETER)},     // a folder into itself
      {FO_MOVE, "src", "src/sub/deeper", static_cast<int>(ERROR_INVALID_PARAMETER)},
      {FO_COPY, "src/a.txt", "src/a.txt", static_cast<int>(ERROR_INVALID_PARAMETER)},  // onto itself
      {FO_MOVE, "dst/a.txt", "dst", static_cast<int>(ERROR_INVALID_PARAMETER)},
      {FO_COPY, "src/gone.txt", "dst", static_cast<int>(ERROR_FILE_NOT_FOUND)},
      {FO_DELETE, "src/gone.txt", nullptr, static_cast<int>(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    // Each case runs twice and must return the same code. With no flags a single error box is
    // shown, and with both flags there is none.
    for (const uint32_t flags : {0u, FOF_NOERRORUI | FOF_NOCONFIRMATION}) {
      plvui::ScriptedDialogService dialogs;
      if (!flags) dialogs.AnswerMessageBox(IDOK);
      EXPECT_EQ(Run(c.op, List({c.from}), c.to ? List({c.to}) : std::u16string(), flags), c.result) << c.from;
      EXPECT_EQ(dialogs.Asked().size(), flags ? 0u : 1u) << c.from;
      if (!flags && !dialogs.Asked().empty()) {
        // Bits 4 to 7 of the type hold the icon.
        EXPECT_EQ(dialogs.Asked()[0].type & 0xF0, MB_ICONERROR) << c.from;
      }
      EXPECT_TRUE(dialogs.Unexpected().empty());
    }
  }
  EXPECT_EQ(Get("src/a.txt"), "new a");
  EXPECT_EQ(Get("src/sub/c.txt"), "new c");
  EXPECT_EQ(Get("dst/a.txt"), "old a");
  // A refused copy or move must not leave a half-made target folder behind.
  EXPECT_FALSE(Exists("src/sub/src"));
  EXPECT_FALSE(Exists("src/sub/deeper"));
}

TEST_F(FileOperation, DeleteOnlyAfterAYes) {
  dialogs_.AnswerMessageBox(IDNO);
  BOOL aborted = FALSE;
  // A No to deleting cancels the whole operation, unlike a No to replacing, which skips the item
  // and reports success.
  EXPECT_EQ(Run(FO_DELETE, List({"src/a.txt", "src/sub"}), {}, 0, &aborted), kShellOperationCancelled);
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(Exists("src/a.txt"));
  EXPECT_TRUE(Exists("src/sub/c.txt"));
  ASSERT_EQ(dialogs_.Asked().size(), 1u);
  EXPECT_EQ(dialogs_.Asked()[0].caption, u"Confirm Multiple File Delete");

  dialogs_.AnswerMessageBox(IDYES);
  EXPECT_EQ(Run(FO_DELETE, List({"src/a.txt", "src/sub"}), {}, 0, &aborted), 0);
  EXPECT_FALSE(aborted);
  EXPECT_FALSE(Exists("src/a.txt"));
  EXPECT_FALSE(Exists("src/sub"));
  // Without FOF_ALLOWUNDO the files are removed for good, so not even the trash folder is created.
  EXPECT_FALSE(Exists("data/Trash"));

  // A link is deleted, not what it points at.
  fs::create_directory_symlink(dir_ / "dst", dir_ / "link");
  EXPECT_EQ(Run(FO_DELETE, List({"link"}), {}, FOF_NOCONFIRMATION), 0);
  EXPECT_FALSE(Exists("link"));
  EXPECT_EQ(Get("dst/a.txt"), "old a");
  EXPECT_TRUE(dialogs_.Unexpected().empty());
}

TEST_F(FileOperation, UndoableDeleteGoesToTheTrashWithItsRecord) {
  // A second b.txt from another folder forces a name clash in the trash, where it becomes b.txt.2.
  // The name with a space and a percent sign tests the escaping in the record.
  Put("other/b.txt", "other b");
  Put("odd name%.txt", "odd");
  dialogs_.AnswerMessageBox(IDYES);
  EXPECT_EQ(Run(FO_DELETE, List({"src/b.txt", "other/b.txt", "odd name%.txt"}), {}, FOF_ALLOWUNDO), 0);
  EXPECT_TRUE(dialogs_.Asked()[0].text.find(u"Trash") != std::u16string::npos);
  EXPECT_FALSE(Exists("src/b.txt"));
  EXPECT_EQ(Get("data/Trash/files/b.txt"), "new b");
  EXPECT_EQ(Get("data/Trash/files/b.txt.2"), "other b");
  EXPECT_EQ(Get("data/Trash/files/odd name%.txt"), "odd");
  const std::string info = Get("data/Trash/info/b.txt.2.trashinfo");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  // The path appears unescaped in the expected text, which relies on the temporary folder's name
  // having no characters that need escaping.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (dir_ / "other/b.txt").string() + "\nDeletionDate=", 0), 0u) << info;
  // The time of deletion varies from run to run, so only its length is checked, against a sample
  // in the same format.
  EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=\nDeletionDate=2026-12-27T01:02:03\n").size() +
                             (dir_ / "other/b.txt").string().size());
  // Only the recorded path is escaped, with the space as %20 and the percent sign as %25. The file
  // in the trash keeps its real name.
  EXPECT_NE(Get("data/Trash/info/odd name%.txt.trashinfo").find("/odd%20name%25.txt\n"), std::string::npos);
}

TEST(Shortcut, NeedsInitAndReplacesOnlyShortcuts) {
  plvtest::TempFolder dir;
  const std::u16string link = Utf8ToUtf16((dir.path() / "Projects.lnk").string());
  const std::u16string target = Utf8ToUtf16(dir.path().string());
  // Shell state is shared by the process and an earlier test may have left it initialised. Tearing
  // it down first makes sure that CreateShortcut is refused for lack of ShellInit.
  ShellTeardown();
  EXPECT_EQ(CreateShortcut(target.c_str(), nullptr, link.c_str()), E_UNEXPECTED);
  ShellInit(2, nullptr);
  ASSERT_EQ(CreateShortcut(u"/elsewhere", target.c_str(), link.c_str()), S_OK);
  // The link already exists from the line above and points at /elsewhere. A shortcut may be
  // replaced, so it must now point at the temporary folder.
  ASSERT_EQ(CreateShortcut(target.c_str(), target.c_str(), link.c_str()), S_OK);
  EXPECT_EQ(fs::read_symlink(dir.path() / "Projects.lnk"), dir.path());
  std::ofstream(dir.path() / "file.lnk") << "data";
  const std::u16string file = Utf8ToUtf16((dir.path() / "file.lnk").string());
  // An ordinary file is not overwritten, even with the .lnk extension: the call fails and the
  // contents stay.
  EXPECT_EQ(CreateShortcut(target.c_str(), nullptr, file.c_str()), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(plvtest::ReadWholeFile(dir.path() / "file.lnk"), "data");
  ShellTeardown();
}

}  // namespace
