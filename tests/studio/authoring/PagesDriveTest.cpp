// The action pages and the file page driven in the studio by plvtool ui
// drive scripts, over shows made from ffmpeg-made WAV files; the saved
// shows are read back with plvtool props dump, the pictures with pngcheck.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs plvtool as a child process for each step and looks only at its output and the files it
// leaves. The environment set in SetUp is inherited by those children: home, configuration and
// data folders all lie in the test's temporary folder, so settings saved by one test don't reach
// the next, and Qt draws offscreen without a display.
class PagesDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    // The skip leaves dir empty, and TearDown, which runs all the same, then has nothing to
    // remove.
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = plvtest::MakeTempFolder("pagesdrive").string();
    ASSERT_FALSE(dir.empty());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The form with an error code doesn't throw, so a failed clean-up can't fail the test.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }

  // A show of one audio action over a WAV file of the length.
  std::string AudioShow(const std::string& name, double seconds) {
    const std::string wav = Path(name + ".wav"), show = Path(name + ".tsh");
    // An EXPECT rather than an ASSERT, because the ASSERT macros return without a value and can't
    // be used in a function that returns a string.
    EXPECT_EQ(plvtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=" + std::to_string(seconds), "-ac", "2", "-ar",
                                   "44100", wav}),
              0);
    EXPECT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, wav + "@100"}, Path("make.txt")), 0);
    return show;
  }

  // Runs the script's steps; the output lines, the exit code in *status.
  std::vector<std::string> Drive(const std::string& script, const std::vector<std::string>& extra, int* status) {
    const std::string file = Path("script.txt");
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before the tool reads it.
    std::ofstream(file) << script;
    std::vector<std::string> args = {tool, "ui", "drive", file};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = Path("out.txt"), err = Path("err.txt");
    *status = plvtest::RunProgram(args, out, err);
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::ifstream errIn(err);
    // Error lines come after all normal output and carry a prefix, so Starting can pick them out
    // without mixing them with results. Their place relative to the normal lines is lost.
    for (std::string line; std::getline(errIn, line);) lines.push_back("stderr: " + line);
    return lines;
  }

  // Keeps the lines that begin with the prefix, in their order, so the n-th "control" line belongs
  // to the n-th control step of the script.
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  // The dump's line of a content property (the first with the name).
  std::string Dumped(const std::string& show, const std::string& name) {
    const std::string dump = Path("dump.txt");
    EXPECT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, dump), 0);
    std::istringstream in(plvtest::ReadWholeFile(dump));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find_first_not_of(' ');
      // The name has to end at a bracket or a blank, so that a longer property name starting with
      // the same letters doesn't match. The size is tested first because the next character is
      // then read.
      if (at != std::string::npos && line.compare(at, name.size(), name) == 0 && line.size() > at + name.size() &&
          (line[at + name.size()] == '[' || line[at + name.size()] == ' '))
        return line.substr(at);
    }
    // An empty string stands for a property the dump doesn't have; callers rely on this to check
    // that something was removed.
    return std::string();
  }

  std::string tool, dir;
};

TEST_F(PagesDrive, AudioPageShowsTheClipAndSavesVolumeMuteFadesAndTrim) {
  const std::string show = AudioShow("tone", 45);
  // Taken before the studio touches the show, for the byte by byte comparison after the save.
  const std::string blockBefore = Dumped(show, "MEDIASERVERSETTING");
  ASSERT_FALSE(blockBefore.empty());
  int status = 0;
  // All steps run in one studio session, so each works on the state the earlier ones left. The
  // slide visits three positions to stand for a single drag. A typed text is followed by moving
  // the focus to another control, and only then is the result read. The last two steps go back to
  // the file page and save; without them the dumps below would show the old values.
  const std::vector<std::string> lines = Drive(
      "# the audio element of the first action\n"
      "tile:0:sound\n"
      "page\n"
      "control:12390\n"
      "control:12384\n"
      "slide:12384=30,25,20\n"
      "undo\n"
      "control:12519\n"
      "\n"
      "wheel:12384=1\n"
      "undo\n"
      "click:12417\n"
      "click:13315\n"
      "type:13319=2.5\n"
      "focus:13316\n"
      "control:13319\n"
      "undo\n"
      "click:12389\n"
      "control:812\n"
      "type:803=1.50\n"
      "focus:804\n"
      "control:812\n"
      "undo\n"
      "tab:0\n"
      "click:12184\n",
      {"--", show}, &status);
  // The output goes into the failure message because later checks index into it and would be hard
  // to read on their own.
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "page"), std::vector<std::string>{"page 4 dialog 12080"});
  const std::vector<std::string> controls = Starting(lines, "control");
  // One line for each control step, in script order; the indices below depend on it.
  ASSERT_EQ(controls.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_NE(controls[0].find("text \"Length 00:45.00\""), std::string::npos) << controls[0];
  // The stored volume 0.5 sits at 30 of 0-40.
  EXPECT_NE(controls[1].find("pos 30 range 0 40"), std::string::npos) << controls[1];
  EXPECT_NE(controls[2].find("text \"100%\""), std::string::npos) << controls[2];
  EXPECT_NE(controls[3].find("text \"2.50\""), std::string::npos) << controls[3];
  // The reference-file button follows the trim: off untrimmed, on once the in point moved.
  EXPECT_NE(controls[4].find("enabled 0"), std::string::npos) << controls[4];
  EXPECT_NE(controls[5].find("enabled 1"), std::string::npos) << controls[5];
  // A drag is one undo step, each wheel notch another, then the fade and the in point.
  EXPECT_EQ(Starting(lines, "undo"), (std::vector<std::string>{"undo 1 15005 redo 0 -", "undo 2 15005 redo 0 -",
                                                               "undo 3 15003 redo 0 -", "undo 4 12643 redo 0 -"}));
  // One notch up from 20: 19, volume 1.05.
  EXPECT_EQ(Dumped(show, "VOLUME"), "VOLUME[0] FLOAT32 1.0499999523162841797");
  // Mute is byte 2 of the 112-byte block; every other byte as it was.
  std::string blockAfter = Dumped(show, "MEDIASERVERSETTING");
  ASSERT_EQ(blockAfter.size(), blockBefore.size());
  // The dump writes a byte as two hex digits and a blank, three characters each, so byte 2 starts
  // 6 characters after the "DATA " label.
  const size_t data = blockBefore.find("DATA ") + 5;
  EXPECT_EQ(blockBefore.substr(data + 6, 2), "01");
  EXPECT_EQ(blockAfter.substr(data + 6, 2), "00");
  // Puts the old value back into the copy, so that one comparison of the whole line covers the
  // remaining bytes.
  blockAfter.replace(data + 6, 2, "01");
  EXPECT_EQ(blockAfter, blockBefore);
  // Fade-in on, 2.5 s as a float at byte 16.
  EXPECT_EQ(Dumped(show, "AUDIOCONTROL"),
            "AUDIOCONTROL[0] DATA 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 40 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 ");
  // The typed 1.50 s times ten million units per second. The out point was never touched and is
  // stored as the clip's full 45 s.
  EXPECT_EQ(Dumped(show, "INPOINT"), "INPOINT[0] INT64 15000000");
  EXPECT_EQ(Dumped(show, "OUTPOINT"), "OUTPOINT[0] INT64 450000000");
}

TEST_F(PagesDrive, FadeLengthsOutsideTheRangeShowTheStoredValueAgain) {
  const std::string show = AudioShow("fade", 5);
  int status = 0;
  // Control 13320 is read after each attempt, once the focus has moved to 13315. The first entry,
  // 1000, is just outside the range and the field falls back to 0.00.
  const std::vector<std::string> lines =
      Drive("tile:0:sound\nclick:13316\ntype:13320=1000\nfocus:13315\ncontrol:13320\ntype:13320=x7\nfocus:13315\n"
            "control:13320\nundo\n",
            {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_NE(controls[0].find("text \"0.00\""), std::string::npos) << controls[0];
  // "x" is swallowed by the character filter; the 7 stays and is taken.
  EXPECT_NE(controls[1].find("text \"7.00\""), std::string::npos) << controls[1];
  // The click and both entries together leave a single undo step.
  EXPECT_EQ(Starting(lines, "undo"), std::vector<std::string>{"undo 1 15004 redo 0 -"});
}

TEST_F(PagesDrive, FilePageNamesSavesAndSavesAs) {
  const std::string show = AudioShow("named", 2);
  const std::string other = Path("elsewhere/Copy.tsh");
  // The folder has to exist before the save as step writes into it.
  fs::create_directories(Path("elsewhere"));
  int status = 0;
  // The answer-file step comes before the click on 12187, since the answer must be waiting when
  // that click asks for a file. Control 13958 is read at the start, after the rename and after the
  // save as, so the three readings follow the show's name from "named" through "Renamed" to
  // "Copy".
  const std::vector<std::string> lines =
      Drive("control:13958\ntype:12181=Renamed\nfocus:12186\ncontrol:13958\nclick:12184\n"
            "answer-file:" + other + "\nclick:12187\ncontrol:13958\nsetting:Application.projectPath\n"
            "click:12573\nsetting:Application.ContentType\nclick:12589\nsetting:Controller.ZoomToVideoSafe\n",
            {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_NE(controls[0].find("text \"named\""), std::string::npos) << controls[0];
  EXPECT_NE(controls[1].find("text \"Renamed\""), std::string::npos) << controls[1];
  EXPECT_NE(controls[2].find("text \"Copy\""), std::string::npos) << controls[2];
  // The typed name names the saved file, beside the old one; save as writes the answered file.
  EXPECT_TRUE(fs::exists(Path("Renamed.tsh")));
  EXPECT_TRUE(fs::exists(other));
  // The save as also moved the project path to the folder of the new file, while the clicks on
  // 12573 and 12589 each changed a setting that is read right after.
  EXPECT_EQ(Starting(lines, "setting"),
            (std::vector<std::string>{"setting Application.projectPath \"" + Path("elsewhere") + "\"",
                                      "setting Application.ContentType 0", "setting Controller.ZoomToVideoSafe 1"}));
}

// 12491 opens the DV capture dialog over the file page: the tabs keep the
// file page and opening a show is refused until the dialog closes.
TEST_F(PagesDrive, DvCaptureHoldsTheViewUntilItCloses) {
  const std::string show = AudioShow("capture", 2), other = AudioShow("other", 1);
  int status = 0;
  // The same readings are made twice, with the dialog open and after click:1 has closed it, so the
  // test shows both that the view is held and that it is released. The waits give the dialog time
  // to open and to close before its visibility is read.
  const std::vector<std::string> lines =
      Drive("click:12491\nwait:200\ncontrol:12478\ntab:1\npage\nanswer-file:" + other +
                "\nclick:13337\ncontrol:13958\nclick:1\nwait:200\ncontrol:12478\ntab:1\npage\n",
            {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_NE(controls[0].find("visible 1"), std::string::npos) << controls[0];
  // Still the first show's name, although a file was answered and 13337 clicked: the other show
  // was not opened.
  EXPECT_NE(controls[1].find("text \"capture\""), std::string::npos) << controls[1];
  EXPECT_NE(controls[2].find("visible 0"), std::string::npos) << controls[2];
  // The first tab:1 had no effect, so page 0 is reported; the second one, after the dialog closed,
  // reaches page 1.
  EXPECT_EQ(Starting(lines, "page"), (std::vector<std::string>{"page 0 dialog 12034", "page 1 dialog 12011"}));
}

TEST_F(PagesDrive, ShowNamesThatLeaveTheFolderAreRefused) {
  const std::string show = AudioShow("kept", 2);
  int status = 0;
  // The save at the end matters: it would write the escaped file if the typed name had been kept.
  const std::vector<std::string> lines =
      Drive("type:12181=../escape\nfocus:12186\ncontrol:12181\nclick:12184\n", {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_NE(controls[0].find("text \"kept\""), std::string::npos) << controls[0];
  // Both lines look at the folder above the test's own, once through a ".." path as the typed name
  // would form it and once through the parent path.
  EXPECT_FALSE(fs::exists(Path("../escape.tsh")));
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "escape.tsh"));
  // Matches the start of the line, so the caption, the flags and the opening words have to agree
  // while the rest of the message may vary. Exactly one is expected, for one refused entry.
  EXPECT_EQ(Starting(lines, "message caption=12877 flags=0x40030 text=\"A show name may not").size(), 1u)
      << ::testing::PrintToString(lines);
}

TEST_F(PagesDrive, SyncPageEditsTheActionsLinkAndKeepsAHistory) {
  const std::string picture = Path("pic.bmp"), show = Path("sync.tsh");
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}), 0);
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@100"}, Path("make.txt")), 0);
  ASSERT_EQ(plvtest::RunProgram({tool, "show", "edit", show, "links-all"}, Path("edit.txt")), 0);
  int status = 0;
  // The commands are taken in turn: none, the fixed web page command, the custom entry with typed
  // text, then none again. Control 13024, the content, is read around these changes because it is
  // enabled only while there is a command. The undo reading stands before the custom command, so
  // it covers only the edits above it.
  const std::vector<std::string> lines = Drive(
      "tile:0:sync\n"
      "page\n"
      "control:13028\n"
      "control:13024\n"
      "select:13028=1\n"
      "control:13024\n"
      "type:13024=www.example.org\n"
      "focus:13026\n"
      "select:13042=2\n"
      "click:13027\n"
      "type:13026=Intro\n"
      "focus:13024\n"
      "undo\n"
      "# a fixed command takes no typing; the custom entry does\n"
      "type:13028=ignored\n"
      "control:13028\n"
      "select:13028=3\n"
      "type:13028=MyCmd\n"
      "focus:13024\n"
      "control:13028\n"
      "setting:Application.CommandList\n"
      "select:13028=0\n"
      "control:13024\n"
      "tab:0\n"
      "click:12184\n",
      {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "page"), std::vector<std::string>{"page 7 dialog 12630"});
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_NE(controls[0].find("class ComboBoxEx32 visible 1 enabled 1 checked - pos - range - count 4 sel 0"),
            std::string::npos)
      << controls[0];
  EXPECT_NE(controls[1].find("enabled 0"), std::string::npos) << controls[1];  // no command: no content
  EXPECT_NE(controls[2].find("enabled 1"), std::string::npos) << controls[2];
  // Typing on the fixed command changed nothing: entry 1 is still selected with its own text.
  EXPECT_NE(controls[3].find("sel 1 text \"Open a web page\""), std::string::npos) << controls[3];
  // The typed command joined the list as its fifth entry and became the selected one, where the
  // list had four at the start.
  EXPECT_NE(controls[4].find("count 5 sel 4 text \"MyCmd\""), std::string::npos) << controls[4];
  EXPECT_NE(controls[5].find("enabled 0"), std::string::npos) << controls[5];
  EXPECT_EQ(Starting(lines, "undo"), std::vector<std::string>{"undo 4 15010 redo 0 -"});
  EXPECT_EQ(Starting(lines, "setting"), std::vector<std::string>{"setting Application.CommandList \"MyCmd\""});
  // Command 0 removed "Command"; the rest as typed, frames as their literals.
  EXPECT_EQ(Dumped(show, "COMMAND").find("COMMAND[0]"), std::string::npos);
  EXPECT_EQ(Dumped(show, "CONTENTSTRING"), "CONTENTSTRING[0] WCSTRING \"http://www.example.org\"");
  EXPECT_EQ(Dumped(show, "FRAMESTRING"), "FRAMESTRING[0] WCSTRING \"_rpbrowser\"");
  EXPECT_EQ(Dumped(show, "TIMEMARKERINT"), "TIMEMARKERINT[0] INT32 1");
  EXPECT_EQ(Dumped(show, "TIMEMARKERNAME"), "TIMEMARKERNAME[0] WCSTRING \"Intro\"");
}

TEST_F(PagesDrive, TrimmedClipSavesAReferenceFileThatDropsBackOntoThePage) {
  const std::string show = AudioShow("clip", 45);
  const std::string reference = Path("clip_Clip.qbp");
  int status = 0;
  // The in point has to be moved first, since button 812 is enabled only for a trimmed clip. The
  // answer must be waiting before the click, and the drop comes last because it uses the file the
  // click has just written. The trace option supplies the line looked for at the end.
  const std::vector<std::string> lines = Drive("tile:0:sound\nclick:12389\ntype:803=2.00\nfocus:804\nanswer-file:" +
                                                   reference + "\nclick:812\ndrop:12393=" + reference + "\n",
                                               {"--trace", "--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  // Fatal, because each dump below needs this file.
  ASSERT_TRUE(fs::exists(reference));
  // The whole content set, with its audio reference type and the trimmed in point.
  EXPECT_EQ(Dumped(reference, "FILE_TYPE"), "FILE_TYPE[0] GUID {3362B5A2-3CCA-414C-B84B-9A18CF4C19C7}");
  // The typed 2.00 s in units of 100 ns, carried into the reference file.
  EXPECT_EQ(Dumped(reference, "INPOINT"), "INPOINT[0] INT64 20000000");
  // The reference records its own path, not that of the WAV file it was cut from.
  EXPECT_EQ(Dumped(reference, "REFERENCEFILENAME"), "REFERENCEFILENAME[0] WCSTRING \"" + reference + "\"");
  // Dropped on the thumbnail frame: its clip is previewed as a stand-alone action in trim mode.
  EXPECT_EQ(Starting(lines, "ui 12 ShowContentPage object 8 1").size(), 1u) << ::testing::PrintToString(lines);
}

TEST_F(PagesDrive, TitlePageShowsItsFileAndStartsTheDesignerOnlyWhereInstalled) {
  const std::string title = Path("opening.cgp"), show = Path("title.tsh");
  // The content is a single letter; only the file's path and the page's label are checked here.
  std::ofstream(title) << "x";
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, title + "@100"}, Path("make.txt")), 0);
  // A program folder of our own: the program's resources, and a designer that writes what it got.
  const fs::path program = Path("program"), bin = program / "Bin";
  // Copying single files doesn't create their folder, so Bin has to be there first.
  fs::create_directories(bin);
  const fs::path built = fs::path(PLV_BINARY_DIR) / "bin";
  for (const char* name : {"imgdef.xml", "Plovora30en_US.pack", "Plovora.pack"}) fs::copy_file(built / name, bin / name);
  fs::copy(built / "Effects", bin / "Effects", fs::copy_options::recursive);
  const std::string got = Path("designer.txt");
  int status = 0;
  // The first run has no designer in the program folder, the second one has. Both use the same
  // show and click the same button, so only the presence of the file Vorsel differs.
  std::vector<std::string> lines =
      Drive("tile:0\npage\ncontrol:12377\ncontrol:12378\nclick:12383\nwait:200\n", {"--program", program.string(), "--", show},
            &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "page"), std::vector<std::string>{"page 3 dialog 12077"});
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_NE(controls[0].find("text \"Title\""), std::string::npos) << controls[0];
  EXPECT_NE(controls[1].find("text \"" + title + "\""), std::string::npos) << controls[1];
  EXPECT_FALSE(fs::exists(got));  // not installed: nothing starts, nothing is said
  EXPECT_TRUE(Starting(lines, "message").empty()) << ::testing::PrintToString(lines);
  std::ofstream(bin / "Vorsel") << "#!/bin/sh\npwd > '" << got << "'\nfor a in \"$@\"; do echo \"[$a]\" >> '" << got
                                << "'; done\n";
  // A newly written file is not executable, and the studio could not start it without this.
  fs::permissions(bin / "Vorsel", fs::perms::owner_all);
  lines = Drive("tile:0\nclick:12383\nwait:300\n", {"--program", program.string(), "--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  // The designer runs on its own and may still be starting when the drive has ended, so its file
  // is awaited for up to 50 * 20 ms, one second.
  for (int i = 0; i < 50 && !fs::exists(got); ++i) usleep(20000);
  // It was started in Bin, and it received exactly one argument, with the quotes around the path
  // as part of the text.
  EXPECT_EQ(plvtest::ReadWholeFile(got), bin.string() + "\n[prj:\"" + title + "\"]\n");
}

TEST_F(PagesDrive, ScriptErrorsAndMissingControls) {
  int status = 0;
  // The slide has no position after the equals sign. The number in the message counts comment
  // lines too, so the third line is reported as 3.
  std::vector<std::string> lines = Drive("# fine\nstate\nslide:12384=\n", {}, &status);
  // Exit code 2 stands for a script that can't be read, while 1, below, stands for a step that
  // failed when it ran.
  EXPECT_EQ(status, 2);
  EXPECT_EQ(Starting(lines, "stderr: script"), std::vector<std::string>{"stderr: script 3: bad step \"slide:12384=\""});
  lines = Drive("page\ncontrol:4242\npage\n", {}, &status);
  EXPECT_EQ(status, 1);
  // Only the first page step reported. The one after the missing control never ran, so a failing
  // step ends the script.
  EXPECT_EQ(Starting(lines, "page"), std::vector<std::string>{"page 0 dialog 12034"});
  EXPECT_EQ(Starting(lines, "stderr: step"), std::vector<std::string>{"stderr: step 2: no control 4242"});
}

TEST_F(PagesDrive, PagePicturesArePngsOnlyWhileShown) {
  const std::string show = AudioShow("shot", 45);
  const std::string audio = Path("audio.png"), file = Path("file.png");
  // The show can be given with its own option or after "--"; the two shots use one form each.
  ASSERT_EQ(plvtest::RunProgram({tool, "ui", "shot", "audio-page", audio, "--show", show, "--tile", "0:sound"},
                                Path("o1.txt")),
            0);
  ASSERT_EQ(plvtest::RunProgram({tool, "ui", "shot", "file-page", file, "--", show}, Path("o2.txt")), 0);
  for (const std::string& png : {audio, file}) EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", png}), 0) << png;
  // The 68 x 52 thumbnail frame of the header: a black outline at the page's top left.
  const std::string pixel = Path("pixel.txt");
  // Cuts out the top row across the frame's width and prints its lowest red value, from 0 for
  // black to 1.
  ASSERT_EQ(plvtest::RunProgram({"convert", audio, "-crop", "68x1+0+0", "-format", "%[fx:minima.r]", "info:"}, pixel),
            0);
  EXPECT_EQ(plvtest::ReadWholeFile(pixel).substr(0, 1), "0");
  const std::string missing = Path("nil.png");
  // An unknown page has to fail with a message and must not leave a picture file behind.
  EXPECT_EQ(plvtest::RunProgram({tool, "ui", "shot", "nil-page", missing}, Path("o3.txt"), Path("e3.txt")), 1);
  EXPECT_NE(plvtest::ReadWholeFile(Path("e3.txt")).find("shot nil-page: not shown"), std::string::npos);
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
