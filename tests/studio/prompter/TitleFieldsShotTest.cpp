// The title page editor in the studio, driven by plvtool ui shot
// title-fields over shows plvtool studio make-show makes from pages plvtool
// title doc new makes: the fields' visiting order, the preview against
// plvtool title fill (ImageMagick compares the pictures and finds where they
// changed), the texts in the content and in the saved show (plvtool props
// dump), one undo step per edit and its undo and redo, multi-line fields,
// a page that cannot be opened, and custom titles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// Tests the editor from outside, by running plvtool and reading what it prints and writes. Show
// builds a page and a show around it, Shot opens the editor on that show and plays a list of steps
// in order, and Starting picks the printed lines a test cares about; Magick and Dumped examine
// pictures and saved shows. Steps such as state, fields and content report at the moment they are
// reached, so their place in the list matters. The helpers reuse fixed file names in the test's
// folder, so a result has to be read before the next run overwrites it.
class TitleFieldsShot : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    tool_ = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
    // A skip leaves SetUp here, before any variable is saved or changed. TearDown still runs, but
    // finds an empty list and an empty display_ and so restores nothing.
    if (plvtest::RunProgram({"sh", "-c", "command -v compare && command -v convert && command -v pngcheck"}) != 0)
      GTEST_SKIP() << "no ImageMagick or pngcheck";
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PLOVORA_PACK_FILE", "QT_QPA_PLATFORM"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? v : "", v != nullptr});
    }
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Two string literals joined by the compiler, so PLV_BINARY_DIR has to be a literal itself.
    setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    // With Qt's offscreen platform and no DISPLAY, the editor is drawn without a window system.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // An unset DISPLAY is kept as an empty string, which TearDown takes to mean that there is
    // nothing to put back.
    display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    TempFolderTest::TearDown();
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // A page of named fields ("NAME=TEXT@TOP,BOTTOM,LEFT,RIGHT" in page units) and a show of one title action over it.
  std::string Show(const std::string& name, const std::vector<std::string>& fields) {
    std::vector<std::string> args = {tool_, "title", "doc", "new", P(name + ".pg"), "640", "480"};
    for (const std::string& f : fields) {
      // For "Name=Anna@100,200,50,400" eq is 4 and at is 9: the label is the first 4 characters,
      // the text the 4 after the equals sign, and the rest the margins. The first of each sign
      // counts, so a label can hold neither and a text cannot hold an @.
      const size_t eq = f.find('='), at = f.find('@');
      args.insert(args.end(), {"--layer", f.substr(0, eq), "--text", f.substr(eq + 1, at - eq - 1), "--margins",
                               f.substr(at + 1)});
    }
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
    EXPECT_EQ(plvtest::RunProgram(args, P("new.txt")), 0);
    const std::string show = P(name + ".tsh");
    EXPECT_EQ(plvtest::RunProgram({tool_, "studio", "make-show", show, P(name + ".pg") + "@100"}, P("make.txt")), 0);
    return show;
  }

  // The command's output lines that are not the engine's traces; its exit status in *status.
  std::vector<std::string> Shot(const std::string& show, const std::vector<std::string>& extra, int* status) {
    // Show makes a single title action, so number 0 is the one to edit. The caller's steps and
    // options follow unchanged.
    std::vector<std::string> args = {tool_, "ui", "shot", "title-fields", P("out.png"), show, "--action", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    *status = plvtest::RunProgram(args, P("shot.txt"), P("shot.err"));
    std::vector<std::string> lines;
    std::ifstream in(P("shot.txt"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("%%%%", 0) != 0) lines.push_back(line);
    return lines;
  }

  // Prefixes are matched as written: "field " with its blank selects the field lines, while
  // "dialog" takes both the open and the closed reports.
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return plvtest::LinesStarting(lines, prefix);
  }

  // What ImageMagick prints for a command.
  std::string Magick(const std::vector<std::string>& args) {
    // The exit status is ignored, since compare also returns non-zero when pictures merely differ.
    // Compare prints its count on the error stream and the other commands print on standard
    // output, so both are joined, then trimmed to let callers compare with a bare "0".
    plvtest::RunProgram(args, P("magick.txt"), P("magick.err"));
    std::string out = plvtest::ReadWholeFile(P("magick.txt")) + plvtest::ReadWholeFile(P("magick.err"));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The "CGTEXT"/"CGLABEL" lines of the saved show's dump, in dump order.
  std::string Dumped(const std::string& show, const std::string& key) {
    plvtest::RunProgram({tool_, "props", "dump", show}, P("dump.txt"));
    std::istringstream in(plvtest::ReadWholeFile(P("dump.txt")));
    std::string out;
    for (std::string line; std::getline(in, line);) {
      // The bracket is part of the search, so the key must be followed by an entry number. The
      // entry is cut from the key onwards, which drops whatever stands before it on the line.
      const size_t at = line.find(key + "[");
      if (at == std::string::npos) continue;
      // An odd number of quotes means the text is still open. For A, B and C on three lines, the
      // first line has one quote, and lines are added until the closing one makes two. This counts
      // on texts without quotes of their own.
      std::string entry = line.substr(at);
      // A text with a line break goes on over the next lines.
      while (std::count(entry.begin(), entry.end(), '"') % 2 == 1 && std::getline(in, line)) entry += "\n" + line;
      // The bar ends each entry, so a single string comparison checks the number, order and
      // contents of the entries together.
      out += entry + "|";
    }
    return out;
  }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
  std::string tool_, display_;
};

// Listed so that the page order is the reverse of the visiting order: Lower is field 0 of the page
// but is visited last, and Left is field 2 but comes first.
const std::vector<std::string> kThree = {"Lower=Lower text@300,400,0,400", "Right=Right@100,200,200,400",
                                         "Left=Left@100,200,50,150"};

TEST_F(TitleFieldsShot, FieldsInVisitingOrderFirstFrameAndNextWraps) {
  const std::string show = Show("three", kThree);
  int status = 0;
  // Three next steps over three fields: the first state reports field 0, the second field 1 after
  // one step, and the third field 0 again after two more, which is the wrap.
  const std::vector<std::string> lines =
      Shot(show, {"fields", "state", "next", "state", "next", "next", "state", "shot:" + P("dialog.png")}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  // Tops 100, 100, 300 and lefts 50, 200, 0: the upper row left to right, then the lower field.
  const std::vector<std::string> fields = Starting(lines, "field ");
  ASSERT_EQ(fields.size(), 3u) << ::testing::PrintToString(lines);
  // The first number is the place in the visiting order, the index is the field's number in the
  // page. The comparison stops before the text's closing quote and leaves out what follows, such
  // as the box.
  EXPECT_EQ(fields[0].substr(0, 39), "field 0 index 2 label \"Left\" text \"Left");
  EXPECT_EQ(fields[1].substr(0, 41), "field 1 index 1 label \"Right\" text \"Right");
  EXPECT_EQ(fields[2].substr(0, 46), "field 2 index 0 label \"Lower\" text \"Lower text");
  EXPECT_EQ(Starting(lines, "dialog open"),
            (std::vector<std::string>{"dialog open changed 0 field 0 of 3", "dialog open changed 0 field 1 of 3",
                                      "dialog open changed 0 field 0 of 3"}));
  // pngcheck ends with 0 for a well-formed PNG, so this checks the files and not what they show.
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", P("out.png")}), 0);
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", P("dialog.png")}), 0);
}

TEST_F(TitleFieldsShot, PreviewIsThePageFilledAndTypingChangesOnlyThatField) {
  const std::string show = Show("two", {"Name=Anna@100,200,50,400", "Role=Host@300,400,50,400"});
  int status = 0;
  // The first preview has to be taken before the text step, as it is the picture the later one is
  // compared with.
  const std::vector<std::string> lines = Shot(
      show, {"preview:" + P("before.png"), "text:Bob", "preview:" + P("after.png"), "fields", "state"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  EXPECT_EQ(Starting(lines, "dialog"), std::vector<std::string>{"dialog open changed 1 field 0 of 2"});
  // The preview's size is read from the picture and handed to title fill, so that both are drawn
  // at the same size and can be compared pixel by pixel.
  const std::string size = Magick({"identify", "-format", "%w %h", P("after.png")});
  const int w = std::stoi(size.substr(0, size.find(' '))), h = std::stoi(size.substr(size.find(' ') + 1));
  ASSERT_GT(w, 0);
  // The preview of the typed texts is what the title engine makes of the page filled with them.
  ASSERT_EQ(plvtest::RunProgram({tool_, "title", "fill", P("two.pg"), "Name=Bob", "Role=Host", P("fill.png"),
                                 "--preview", std::to_string(w), std::to_string(h), P("fill_preview.png")},
                                P("fill.txt")),
            0);
  // The AE metric is the number of pixels that differ, so "0" means identical pictures.
  EXPECT_EQ(Magick({"compare", "-metric", "AE", P("after.png"), P("fill_preview.png"), "null:"}), "0");
  // Without a real difference between the two previews, the check of the changed area below would
  // have nothing to measure.
  EXPECT_NE(Magick({"compare", "-metric", "AE", P("before.png"), P("after.png"), "null:"}), "0");
  // Every changed pixel lies in field 0's box mapped from the page to the preview.
  const std::vector<std::string> fields = Starting(lines, "field 0 ");
  ASSERT_EQ(fields.size(), 1u);
  int left = 0, top = 0, bw = 0, bh = 0;
  // " box " is five characters long, so the scan starts at the first number. The four are left,
  // top, width and height in the page's pixels.
  ASSERT_EQ(std::sscanf(fields[0].c_str() + fields[0].find(" box ") + 5, "%d %d %d %d", &left, &top, &bw, &bh), 4);
  // The difference picture is black wherever nothing changed, and the threshold turns any
  // remaining trace to full strength. The %@ format then prints the smallest box around what is
  // left, as width x height + x + y.
  const std::string changed = Magick({"convert", P("before.png"), P("after.png"), "-compose", "difference",
                                      "-composite", "-threshold", "0", "-format", "%@", "info:"});
  int cw = 0, ch = 0, cx = 0, cy = 0;
  ASSERT_EQ(std::sscanf(changed.c_str(), "%dx%d+%d+%d", &cw, &ch, &cx, &cy), 4) << changed;
  // The page is 640 x 480, so these factors turn page pixels into preview pixels. The limits allow
  // one pixel on the near sides and two on the far sides for rounding and soft edges. In a preview
  // 320 wide, a left of 50 maps to 25, and a change may start at 24.
  const double sx = w / 640.0, sy = h / 480.0;
  EXPECT_GE(cx, static_cast<int>(left * sx) - 1) << changed;
  EXPECT_GE(cy, static_cast<int>(top * sy) - 1) << changed;
  EXPECT_LE(cx + cw, static_cast<int>((left + bw) * sx) + 2) << changed;
  EXPECT_LE(cy + ch, static_cast<int>((top + bh) * sy) + 2) << changed;
}

TEST_F(TitleFieldsShot, OneUndoStepPerEditThatUndoesEveryFieldAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::string undoTop;
    std::vector<std::string> content;  // CGText 0 and 1 at the end
  };
  // A step is recorded when the texts at the end differ from those at the start, however much was
  // typed between. Each edited case changes one or both fields in a single session, and one undo
  // must bring back both texts and leave the undo list empty. An emptied box is stored as one
  // space, not as an empty text.
  const Case cases[] = {
      {"no change", {"done"}, "undo-top none", {"Anna", "Host"}},
      {"the same text typed", {"text:Anna", "done"}, "undo-top none", {"Anna", "Host"}},
      {"typed and typed back", {"text:Ann", "text:Anna", "done"}, "undo-top none", {"Anna", "Host"}},
      {"one change", {"text:Bob", "done"}, "undo-top \"Edit Title Text\"", {"Bob", "Host"}},
      {"two fields, one step", {"text:Bob", "next", "text:Guest", "done"}, "undo-top \"Edit Title Text\"",
       {"Bob", "Guest"}},
      {"undone", {"text:Bob", "next", "text:Guest", "done", "undo"}, "undo-top none", {"Anna", "Host"}},
      {"redone", {"text:Bob", "next", "text:Guest", "done", "undo", "redo"}, "undo-top \"Edit Title Text\"",
       {"Bob", "Guest"}},
      {"the close box ends it as done", {"text:Bob", "close"}, "undo-top \"Edit Title Text\"", {"Bob", "Host"}},
      {"an empty box stores a space", {"text:", "done"}, "undo-top \"Edit Title Text\"", {" ", "Host"}},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Every case builds its show under the same name, so the page, the show and its files folder
    // are removed first; otherwise a case could start from texts that an earlier one had edited.
    for (const char* leftover : {"two.tsh", "two_files", "two.pg"}) fs::remove_all(P(leftover), ec);
    const std::string show = Show("two", {"Name=Anna@100,200,50,400", "Role=Host@300,400,50,400"});
    std::vector<std::string> steps = c.steps;
    // Added after the case's own steps, so these report the state once the editor has ended and
    // any undo or redo is done.
    steps.insert(steps.end(), {"state", "undo-top", "content", "fields", "--save", P("saved.tsh")});
    int status = 0;
    const std::vector<std::string> lines = Shot(show, steps, &status);
    ASSERT_EQ(status, 0) << c.what << plvtest::ReadWholeFile(P("shot.err"));
    EXPECT_EQ(Starting(lines, "undo-top"), std::vector<std::string>{c.undoTop}) << c.what;
    // Printed by the state step: the editor must be closed by then, whether through done or
    // through the close box.
    EXPECT_EQ(Starting(lines, "dialog closed").size(), 1u) << c.what << ::testing::PrintToString(lines);
    // The content lists its labels before its texts, and the prefix "CG" selects both kinds.
    const std::vector<std::string> content = {"CGLabel 0 \"Name\"", "CGLabel 1 \"Role\"", "CGText 0 \"" + c.content[0] + "\"",
                                              "CGText 1 \"" + c.content[1] + "\""};
    EXPECT_EQ(Starting(lines, "CG"), content) << c.what;
    // The page the content shows holds the same texts.
    const std::vector<std::string> fields = Starting(lines, "field ");
    ASSERT_EQ(fields.size(), 2u) << c.what;
    // Checked apart from the stored entries, because a text could reach the content without being
    // written into the page, or the other way round.
    EXPECT_NE(fields[0].find("text \"" + c.content[0] + "\""), std::string::npos) << c.what << fields[0];
    EXPECT_NE(fields[1].find("text \"" + c.content[1] + "\""), std::string::npos) << c.what << fields[1];
    // The saved show holds them as wide strings, entry = field number.
    EXPECT_EQ(Dumped(P("saved.tsh"), "CGTEXT"),
              "CGTEXT[0] WCSTRING \"" + c.content[0] + "\"|CGTEXT[1] WCSTRING \"" + c.content[1] + "\"|")
        << c.what;
    EXPECT_EQ(Dumped(P("saved.tsh"), "CGLABEL"), "CGLABEL[0] WCSTRING \"Name\"|CGLABEL[1] WCSTRING \"Role\"|")
        << c.what;
  }
}

TEST_F(TitleFieldsShot, MultiLineFieldsKeepEveryLine) {
  // The backslash and n reach the tool as two characters and become the line break in the page.
  const std::string show = Show("lines", {"Credits=First line\\nSecond line@100,300,50,600", "Tag=One@400,500,50,600"});
  int status = 0;
  // Done without a change, then with the other field changed: the two lines stay.
  std::vector<std::string> lines = Shot(show, {"next", "text:Two", "done", "content", "undo", "content"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  EXPECT_EQ(Starting(lines, "CGText 0"),
            (std::vector<std::string>{"CGText 0 \"First line\\nSecond line\"", "CGText 0 \"First line\\nSecond line\""}));
  // Lines typed into the box go into the page, the content and the saved show.
  lines = Shot(show, {"text:A\\nB\\nC", "done", "fields", "--save", P("saved.tsh")}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  EXPECT_NE(Starting(lines, "field 0")[0].find("text \"A\\nB\\nC\""), std::string::npos);
  // The dump prints real line breaks, whereas the field and CGText lines show them as a backslash
  // and n. One in the second entry also shows that the Two typed and undone in the first run left
  // nothing behind.
  EXPECT_EQ(Dumped(P("saved.tsh"), "CGTEXT"), "CGTEXT[0] WCSTRING \"A\nB\nC\"|CGTEXT[1] WCSTRING \"One\"|");
}

TEST_F(TitleFieldsShot, EffectPageOpensItForTheEffectsTitleSource) {
  const std::string show = Show("effect", {"Name=Anna@100,200,50,400"});
  int status = 0;
  // The same steps with the editor opened in mode 1: the typed text must reach the content and
  // give the same undo step as for a title action.
  const std::vector<std::string> lines =
      Shot(show, {"--mode", "1", "state", "text:Zed", "done", "content", "undo-top"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  EXPECT_EQ(Starting(lines, "dialog open"), std::vector<std::string>{"dialog open changed 0 field 0 of 1"});
  EXPECT_EQ(Starting(lines, "CGText"), std::vector<std::string>{"CGText 0 \"Zed\""});
  EXPECT_EQ(Starting(lines, "undo-top"), std::vector<std::string>{"undo-top \"Edit Title Text\""});
}

TEST_F(TitleFieldsShot, PageThatCannotBeOpenedGivesNoFieldsAndNoStep) {
  const std::string show = Show("gone", {"Name=Anna@100,200,50,400"});
  std::error_code ec;
  // Removed after the show was made, together with the files folder, so the show still names a
  // page that is no longer there.
  fs::remove(P("gone.pg"), ec);
  fs::remove_all(P("gone_files"), ec);
  int status = 0;
  // The editor must still open, on field 0 of 0. Typing and next then have nothing to act on, so
  // changed stays 0 through all three reports and done leaves no undo step.
  const std::vector<std::string> lines =
      Shot(show, {"state", "fields", "text:Bob", "next", "state", "done", "undo-top", "state"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  EXPECT_TRUE(Starting(lines, "field ").empty()) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "dialog"),
            (std::vector<std::string>{"dialog open changed 0 field 0 of 0", "dialog open changed 0 field 0 of 0",
                                      "dialog closed changed 0 field 0 of 0"}));
  EXPECT_EQ(Starting(lines, "undo-top"), std::vector<std::string>{"undo-top none"});
}

TEST_F(TitleFieldsShot, CustomTitleIsProposedUniqueAndSavedWithTheTypedTexts) {
  const std::string show = Show("Lower Third", {"Name=Anna@100,200,50,400"});
  int status = 0;
  // The chooser's answer names a file in this folder, so the folder has to be there before the
  // run.
  fs::create_directories(P("out"));
  // Custom comes after the typing and before done, so the new file has to take its text from the
  // open editor. The option after the steps supplies the file the chooser answers with.
  std::vector<std::string> lines = Shot(show, {"text:Bob", "custom", "done", "--answer-file", P("out/first.pg")}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  std::vector<std::string> chooser = Starting(lines, "chooser save");
  ASSERT_EQ(chooser.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(chooser[0].find("name=\"Lower Third_Custom.pg\" extension=\"pg\""), std::string::npos) << chooser[0];
  EXPECT_NE(chooser[0].find("flags=0x6"), std::string::npos) << chooser[0];
  // The chosen file holds the typed text (the engine reads it back).
  ASSERT_TRUE(fs::exists(P("out/first.pg")));
  // Called with a page and a picture but no replacement texts, title fill lists the fields as the
  // file holds them.
  ASSERT_EQ(plvtest::RunProgram({tool_, "title", "fill", P("out/first.pg"), P("first.png")}, P("fill.txt")), 0);
  EXPECT_NE(plvtest::ReadWholeFile(P("fill.txt")).find("text \"Bob\""), std::string::npos)
      << plvtest::ReadWholeFile(P("fill.txt"));
  // The folder chosen is where the next proposal goes, made unique there.
  std::ofstream(P("out/Lower Third_Custom.pg")) << "taken";
  // A separate plvtool process, given no answer file: the folder must have been stored by the
  // first run, in the home or configuration folder that SetUp keeps the same for both.
  lines = Shot(show, {"custom", "done"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(P("shot.err"));
  chooser = Starting(lines, "chooser save");
  ASSERT_EQ(chooser.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(chooser[0].find("folder=\"" + P("out") + "/\""), std::string::npos) << chooser[0];
  // The file written just above takes the plain name in the chosen folder, so the proposal moves
  // on to number 1.
  EXPECT_NE(chooser[0].find("name=\"Lower Third_Custom (1).pg\""), std::string::npos) << chooser[0];
}

}  // namespace
