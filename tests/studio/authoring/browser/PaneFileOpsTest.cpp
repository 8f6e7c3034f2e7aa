// A pane's file operations on trees made by Python, checked by md5 sums of
// whole trees: copy into a folder, delete and rename with a show's companion
// folder (subfolders included), refused labels, the open show left alone,
// and the CF_HDROP data object of a selection.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../common/RunProgram.h"
#include "../../../common/TempFolder.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/DropFilesBlock.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/browser/PaneCommands.h"
#include "studio/authoring/browser/PaneFileOps.h"

namespace {

namespace fs = std::filesystem;

// Runs rename, delete and copy on a real folder tree that is built again for each test. Most
// checks compare md5 listings from before and after, so a lost, changed or stray file shows up
// wherever it lies. A scripted dialog service stands in for the user, and its answers are queued
// before the call that asks. Paths go in as full names inside the temporary folder, while new
// names are given as bare labels.
class PaneFileOps : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    // Must come first, because the script below writes into the folder that the base class
    // prepares.
    TempFolderTest::SetUp();
    // The media files get random bytes, so two of them cannot pass for each other in a digest.
    // X_files has a nested folder to test recursion, and Busy_files exists without a show so that
    // a rename can collide with it.
    const std::string script =
        "import os,sys\n"
        "d=sys.argv[1]\n"
        "def put(p, b):\n"
        "    p=os.path.join(d,p); os.makedirs(os.path.dirname(p), exist_ok=True); open(p,'wb').write(b)\n"
        "put('shows/X.tsh', b'show X')\n"
        "put('shows/X_files/take1.avi', os.urandom(5000))\n"
        "put('shows/X_files/take2.wav', os.urandom(3000))\n"
        "put('shows/X_files/Export_files/page.html', b'<html/>')\n"
        "put('shows/Other.tsh', b'other')\n"
        "put('shows/Busy_files/keep.txt', b'busy')\n"
        "put('media/clip.avi', os.urandom(7000))\n"
        "put('media/sub/pic.png', os.urandom(900))\n"
        "os.makedirs(os.path.join(d,'target'))\n";
    // A failure here is fatal, and the test body is then not run on a half-built tree.
    ASSERT_EQ(plvtest::RunProgram({"python3", "-c", script, dir_.string()}), 0);
  }

  // "relative-path md5" lines of every file below `folder`, sorted.
  std::vector<std::string> Digest(const std::string& folder) {
    // Only files are listed, so an empty folder leaves no trace in the result.
    const std::string script =
        "import hashlib,os,sys\n"
        "r=sys.argv[1]\n"
        "for b,ds,fs in os.walk(r):\n"
        "    for f in fs:\n"
        "        p=os.path.join(b,f); print(os.path.relpath(p,r), hashlib.md5(open(p,'rb').read()).hexdigest())\n";
    std::vector<std::string> lines;
    // The output goes beside the test folder, not into it, or a digest of the whole tree would
    // include its own output file.
    const std::string out = (dir_.parent_path() / (dir_.filename().string() + ".digest")).string();
    plvtest::RunProgramLines({"python3", "-c", script, (dir_ / folder).string()}, out, &lines);
    fs::remove(out);
    // os.walk gives no fixed order, so the lines are sorted to make two digests comparable.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Looks at the link itself and does not follow it, so a dangling link still counts as existing.
  bool Exists(const std::string& relative) const { return fs::exists(fs::symlink_status(dir_ / relative)); }
  plvui::ScriptedDialogService dialogs_;
};

TEST_F(PaneFileOps, RenamingAShowMovesItsWholeCompanionFolder) {
  const std::vector<std::string> before = Digest("shows/X_files");
  // The two takes and Export_files/page.html. The count guards against comparing two empty lists
  // later.
  ASSERT_EQ(before.size(), 3u);
  std::u16string renamed;
  // The label has no extension, so X.tsh becomes Y.tsh, and X_files follows as Y_files.
  ASSERT_EQ(RenamePaneItem(nullptr, W("shows/X.tsh"), u"Y", u"", &renamed), S_OK);
  EXPECT_EQ(renamed, W("shows/Y.tsh"));
  EXPECT_EQ(Get("shows/Y.tsh"), "show X");
  EXPECT_EQ(Digest("shows/Y_files"), before);  // subfolders such as Export_files came along
  EXPECT_FALSE(Exists("shows/X.tsh"));
  EXPECT_FALSE(Exists("shows/X_files"));
  EXPECT_TRUE(dialogs_.Unexpected().empty());
}

// A label must be a plain name: empty, dot names and both kinds of slash are refused. "sub/clip"
// matters because media/sub exists, so the rename would otherwise move the file there.
TEST_F(PaneFileOps, RefusedRenamesLeaveTheTreeAsItWas) {
  const std::vector<std::string> before = Digest("");
  struct Case {
    const char* path;
    const char16_t* label;
    const char* openShow;
  } cases[] = {
      {"shows/X.tsh", u"", ""},          {"shows/X.tsh", u".", ""},
      {"shows/X.tsh", u"..", ""},        {"shows/X.tsh", u"../X", ""},
      {"shows/X.tsh", u"a\\b", ""},      {"media/clip.avi", u"sub/clip", ""},
      {"shows/X.tsh", u"Busy", ""},      // Busy_files exists: the takes would mix
      {"shows/X.tsh", u"Z", "shows/X.tsh"},  // the controller writes takes into X_files
  };
  for (const Case& c : cases) {
    // A known start value shows that a failed rename leaves the output alone.
    std::u16string renamed = u"unchanged";
    const std::u16string open = *c.openShow ? W(c.openShow) : u"";
    EXPECT_TRUE(FAILED(RenamePaneItem(nullptr, W(c.path), c.label, open, &renamed))) << Utf16ToUtf8(c.label);
    EXPECT_EQ(renamed, u"unchanged");
  }
  EXPECT_EQ(Digest(""), before);
  // The same name again changes nothing.
  EXPECT_EQ(RenamePaneItem(nullptr, W("media/clip.avi"), u"clip", u"", nullptr), S_FALSE);
  EXPECT_EQ(Digest(""), before);
}

// A label with a dot is taken as it stands; otherwise the old name's last extension is added, so
// Clip.avi.lnk with "Other" becomes Other.lnk. A name without an extension gains none, and a
// refused label gives an empty string.
TEST_F(PaneFileOps, ALabelWithoutADotKeepsTheExtension) {
  struct Case {
    const char16_t* oldName;
    const char16_t* label;
    const char16_t* expected;
  } cases[] = {
      {u"clip.avi", u"movie", u"movie.avi"}, {u"clip.avi", u"movie.mpg", u"movie.mpg"},
      {u"Show.tsh", u"Talk", u"Talk.tsh"},   {u"Clip.avi.lnk", u"Other", u"Other.lnk"},
      {u"notes", u"memo", u"memo"},          {u"clip.avi", u"..", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(RenamedFileName(c.oldName, c.label), c.expected) << Utf16ToUtf8(c.label);
  std::u16string renamed;
  ASSERT_EQ(RenamePaneItem(nullptr, W("media/clip.avi"), u"movie", u"", &renamed), S_OK);
  EXPECT_TRUE(Exists("media/movie.avi"));
}

TEST_F(PaneFileOps, DeletingAShowTakesItsCompanionFolderOnlyWhenConfirmed) {
  const std::vector<std::string> before = Digest("shows");
  // Answers must be queued before the call, since the delete asks while it runs.
  dialogs_.AnswerMessageBox(IDNO);
  // Nonzero means that the delete was not carried out.
  EXPECT_NE(DeletePaneItems(nullptr, {W("shows/X.tsh")}, u""), 0);
  EXPECT_EQ(Digest("shows"), before);
  // The open show is refused before anything is asked.
  EXPECT_NE(DeletePaneItems(nullptr, {W("shows/Other.tsh"), W("shows/X.tsh")}, W("shows/X.tsh")), 0);
  EXPECT_EQ(Digest("shows"), before);
  dialogs_.AnswerMessageBox(IDYES);
  EXPECT_EQ(DeletePaneItems(nullptr, {W("shows/X.tsh")}, u""), 0);
  EXPECT_FALSE(Exists("shows/X.tsh"));
  EXPECT_FALSE(Exists("shows/X_files"));
  EXPECT_TRUE(Exists("shows/Other.tsh"));
  EXPECT_TRUE(dialogs_.Unexpected().empty());
  // Two answers were queued and both are used, so the refused call in between took none of them.
  EXPECT_EQ(dialogs_.PendingAnswers(), 0u);
}

TEST_F(PaneFileOps, CopiedSelectionsArriveWhole) {
  std::vector<std::u16string> list;
  CollectWithCompanions({W("shows/X.tsh"), W("media/clip.avi"), W("media/sub")}, &list, nullptr);
  // The companion folder comes right after its show, and items without one pass through in their
  // given order.
  EXPECT_EQ(list, (std::vector<std::u16string>{W("shows/X.tsh"), W("shows/X_files"), W("media/clip.avi"),
                                               W("media/sub")}));
  // Through the data object a copy or drag makes, then into the folder.
  IDataObject* data = MakeFileListData(list);
  // The object already carries a reference for the caller, so the test only has to release it.
  ASSERT_NE(data, nullptr);
  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  FORMATETC format{};
  ULONG fetched = 0;
  ASSERT_EQ(formats->Next(1, &format, &fetched), S_OK);
  EXPECT_EQ(format.cfFormat, CF_HDROP);
  EXPECT_EQ(format.dwAspect, DVASPECT_CONTENT);
  EXPECT_EQ(format.lindex, -1);
  EXPECT_EQ(format.tymed, TYMED_HGLOBAL);
  formats->Release();
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  DROPFILES header{};
  // The header is copied out so that the block can be unlocked before the checks.
  std::memcpy(&header, GlobalLock(medium.hGlobal), sizeof header);
  GlobalUnlock(medium.hGlobal);
  // The names start directly after the 20-byte header, and the wide flag says they are UTF-16.
  EXPECT_EQ(header.pFiles, 20u);
  EXPECT_EQ(header.fWide, 1);
  // The paths are copied into strings, so they stay valid after the medium and the data object are
  // released.
  const std::vector<std::u16string> dropped = DroppedFiles(medium.hGlobal);
  EXPECT_EQ(dropped, list);
  ReleaseStgMedium(&medium);
  data->Release();
  // Zero means success. The show and its companion folder were both in the list, so both arrive in
  // the target.
  EXPECT_EQ(CopyIntoPaneFolder(nullptr, dropped, W("target")), 0);
  EXPECT_EQ(Digest("target/X_files"), Digest("shows/X_files"));
  EXPECT_EQ(Digest("target/sub"), Digest("media/sub"));
  EXPECT_EQ(Get("target/clip.avi"), Get("media/clip.avi"));
  EXPECT_EQ(Get("target/X.tsh"), "show X");
  // An empty selection gives no data object at all, so callers must check for null.
  EXPECT_EQ(MakeFileListData({}), nullptr);
}

}  // namespace
