// The effect page and the property editor page driven in the studio by
// plvtool ui drive over shows of the default Dissolve effect, whose effect
// set the test extends with "parameters" records of its own writer (the
// stored offsets, not the code's struct); the saved shows are read back with
// plvtool props dump, the trackball's picture with ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A definition record as hex: name 0, description 128, hint 640, default
// 648, minimum 776, maximum 904, type 1040, size 1044, flags 1048, text 1052.
struct RecordHex {
  // All 1568 bytes start at zero, so fields that are not set read as 0, and a text shorter than
  // its field is followed by zeros that end it.
  std::vector<uint8_t> b = std::vector<uint8_t>(1568, 0);
  // Writes UTF-16 in little-endian order by setting only the low bytes: "Mode" at 0 fills bytes 0,
  // 2, 4 and 6. The high bytes stay zero, so the text has to be ASCII and the field untouched
  // before, and it must fit before the next field.
  RecordHex& Wide(size_t at, const std::string& ascii) {
    for (size_t i = 0; i < ascii.size(); ++i) b[at + 2 * i] = static_cast<uint8_t>(ascii[i]);
    return *this;
  }
  // Stores the low byte first whatever the machine's own order: 0x10000 becomes 00 00 01 00. Like
  // the other setters it returns the record, so that calls can be chained.
  RecordHex& U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  RecordHex& F32(size_t at, float v) {
    uint32_t u;
    // Copies the bits instead of converting the number: 0.75 becomes 0x3F400000, stored as 00 00
    // 40 3F.
    std::memcpy(&u, &v, 4);
    return U32(at, u);
  }
  // Fills the fields that each property needs. The default, the minimum, the maximum and the text
  // stay zero until the caller sets them.
  static RecordHex Of(const std::string& name, uint32_t type, uint32_t size, uint32_t hint, uint32_t flags) {
    RecordHex r;
    r.Wide(0, name).Wide(128, name + " help").U32(640, hint).U32(1040, type).U32(1044, size).U32(1048, flags);
    return r;
  }
  std::string Hex() const {
    std::string out;
    char two[3];
    // Each byte becomes two digits, and the third place in the buffer takes the terminating zero.
    // A record therefore comes out as 3136 digits.
    for (uint8_t c : b) std::snprintf(two, sizeof two, "%02X", c), out += two;
    return out;
  }
};

// Builds a show, drives it and reads the saved file back, all through plvtool as a child process.
// The children inherit the environment set here, which keeps their settings in the temporary
// folder and their windows offscreen. Drive returns only the normal output; error output goes to
// err.txt and is not part of the lines.
class PropEditDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = plvtest::MakeTempFolder("propedit").string();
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
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }

  // A show of one Dissolve effect action; `sets` are props set items on the action's effect.
  std::string EffectShow(const std::string& name, const std::vector<std::string>& sets) {
    const std::string show = Path(name + ".tsh");
    EXPECT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, PLV_BINARY_DIR "/bin/Effects/Dissolve.tfx@100"},
                                  Path("make.txt")),
              0);
    // The items alternate between a property path and its value. The path ends in a percent sign
    // and letters for the type, such as %i for an integer or %f for a float.
    if (!sets.empty()) {
      std::vector<std::string> args = {tool, "props", "set", show};
      for (const std::string& s : sets) args.push_back(s);
      // The tool's own output is added to the message, as it is the only trace of an item it
      // refused.
      EXPECT_EQ(plvtest::RunProgram(args, Path("set.txt")), 0) << plvtest::ReadWholeFile(Path("set.txt"));
    }
    return show;
  }

  std::vector<std::string> Drive(const std::string& script, const std::vector<std::string>& extra, int* status) {
    const std::string file = Path("script.txt");
    std::ofstream(file) << script;
    std::vector<std::string> args = {tool, "ui", "drive", file};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = Path("out.txt"), err = Path("err.txt");
    *status = plvtest::RunProgram(args, out, err);
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  // The dump's line of a property (the first with the name and a value of the type).
  std::string Dumped(const std::string& show, const std::string& name, const std::string& type) {
    const std::string dump = Path("dump.txt");
    EXPECT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, dump), 0);
    std::istringstream in(plvtest::ReadWholeFile(dump));
    for (std::string line; std::getline(in, line);) {
      const size_t start = line.find_first_not_of(' ');
      // The type is part of the match because one name can appear in the dump with values of
      // different types, for example as a definition record and as the property itself.
      const std::string head = name + "[0] " + type + " ";
      if (start != std::string::npos && line.compare(start, head.size(), head) == 0) return line.substr(start);
    }
    return "";
  }

  // Every dump line of a property with a value of the type, in the dump's order.
  std::vector<std::string> AllDumped(const std::string& show, const std::string& name, const std::string& type) {
    // For properties that each entry of an effect has, where the first match that Dumped gives
    // would not be enough.
    const std::string dump = Path("dump.txt");
    EXPECT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, dump), 0);
    std::istringstream in(plvtest::ReadWholeFile(dump));
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
      const size_t start = line.find_first_not_of(' ');
      const std::string head = name + "[0] " + type + " ";
      if (start != std::string::npos && line.compare(start, head.size(), head) == 0) found.push_back(line.substr(start));
    }
    return found;
  }

  std::string tool, dir;
};

// Goes back to the file page and saves. It has to end a script whose changes are read from the
// show file afterwards.
constexpr const char* kSave = "tab:0\nclick:12184\n";

TEST_F(PropEditDrive, EffectPageStoresLengthPauseEasingAndFlags) {
  const std::string show = EffectShow("fx", {});
  int status = 0;
  // The length is typed three times. Only 2.5 is usable, and the field is read after each attempt,
  // so a refused text has to give way to the stored value before the next one is typed.
  const std::vector<std::string> lines = Drive(std::string("tile:0:effect\npage\n") +
                                                   "type:12362=2.5\nfocus:12363\ncontrol:12362\nundo\n"
                                                   "type:12362=0\nfocus:12363\ncontrol:12362\n"
                                                   "type:12362=inf\nfocus:12363\ncontrol:12362\n"
                                                   "type:12363=1.5\nfocus:12362\nundo\n"
                                                   "slide:12506=48\nslide:12348=100\nclick:12629\n"
                                                   "click:12406\neditor\ncontrol:12550\nclick:12549\n" + kSave,
                                               {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "page"), std::vector<std::string>{"page 5 dialog 12073"});
  std::vector<std::string> controls = Starting(lines, "control");
  // Three readings of the length field and one of the property list.
  ASSERT_EQ(controls.size(), 4u) << ::testing::PrintToString(lines);
  // The Dissolve has no editable properties: no editor, the list hidden.
  EXPECT_EQ(Starting(lines, "editor"), std::vector<std::string>{"editor -"});
  EXPECT_NE(controls.back().find("visible 0"), std::string::npos) << controls.back();
  // Drops the list's line, so that the loop below sees only the length readings.
  controls.pop_back();
  // 2.5 s is 150 frames at 60; "0" and "inf" put the stored length back.
  for (const std::string& c : controls) EXPECT_NE(c.find("text \"2.5\""), std::string::npos) << c;
  // The second reading is 2, not more: the refused "0" and "inf" between the two left no undo
  // steps.
  EXPECT_EQ(Starting(lines, "undo"), (std::vector<std::string>{"undo 1 15027 redo 0 -", "undo 2 15028 redo 0 -"}));
  // The seconds shown on the page are stored as frames, 2.5 * 60.
  EXPECT_EQ(Dumped(show, "LENGTH", "INT32"), "LENGTH[0] INT32 150");
  EXPECT_EQ(Dumped(show, "PAUSE", "FLOAT32"), "PAUSE[0] FLOAT32 1.5");
  // A pause without a pause point sets "Flags" bit 1 at once (the Dissolve's flags are 2).
  EXPECT_EQ(Dumped(show, "FLAGS", "INT32"), "FLAGS[0] INT32 3");
  // 12506 writes both eases as position / 16, 12348 the ease-out as the position itself.
  EXPECT_EQ(Dumped(show, "EASEIN", "FLOAT32"), "EASEIN[0] FLOAT32 3");
  // The order of the slides matters: 12506 set both eases to 48 / 16 = 3 first, and 12348 then
  // replaced the ease-out alone.
  EXPECT_EQ(Dumped(show, "EASEOUT", "FLOAT32"), "EASEOUT[0] FLOAT32 100");
  EXPECT_EQ(Dumped(show, "PAUSEONCOMPLETE", "INT32"), "PAUSEONCOMPLETE[0] INT32 1");
}

TEST_F(PropEditDrive, ZeroPausesFollowTheEffectsRules) {
  struct Case {
    // The shows are made with the flag of value 1 added and a pause of 2, so that typing 0 is a
    // real change. The last two cases have the same flags, 5, and differ only in the id, yet one
    // takes the zero and the other refuses it.
    int fxId, flags;
    bool accepted;
    const char* message;  // the start of the refusal
    // An accepted zero also clears the flag of value 1, so 5 becomes 4. A refused one leaves the
    // flags as the show had them, 1 and 5.
    const char* flagsAfter;
  } cases[] = {{1550, 0, false, "This effect needs a pause", "FLAGS[0] INT32 1"},
               {2050, 5, true, "", "FLAGS[0] INT32 4"},
               {1001, 5, false, "This effect holds its picture", "FLAGS[0] INT32 5"}};
  for (const Case& c : cases) {
    // Puts the effect's id into each failure message, since the checks are the same for all cases.
    SCOPED_TRACE(c.fxId);
    const std::string show = EffectShow("pause" + std::to_string(c.fxId),
                                        {"Action[0].Effect.FXId%i", std::to_string(c.fxId), "Action[0].Effect.Flags%i",
                                         std::to_string(c.flags | 1), "Action[0].Effect.Pause%f", "2"});
    int status = 0;
    const std::vector<std::string> lines =
        Drive(std::string("tile:0:effect\ntype:12363=0\nfocus:12362\ncontrol:12363\n") + kSave, {"--", show}, &status);
    ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
    const std::vector<std::string> messages = Starting(lines, "message caption=12877");
    if (c.accepted) {
      EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(lines);
      EXPECT_EQ(Dumped(show, "PAUSE", "FLOAT32"), "PAUSE[0] FLOAT32 0");
    } else {
      ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(lines);
      EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
      EXPECT_EQ(Dumped(show, "PAUSE", "FLOAT32"), "PAUSE[0] FLOAT32 2");
      const std::vector<std::string> controls = Starting(lines, "control");
      ASSERT_EQ(controls.size(), 1u);
      // After a refusal the field shows the stored pause again instead of the typed 0.
      EXPECT_NE(controls[0].find("text \"2.0\""), std::string::npos) << controls[0];
    }
    EXPECT_EQ(Dumped(show, "FLAGS", "INT32"), c.flagsAfter);
  }
}

TEST_F(PropEditDrive, WipeSoftnessColourAndInversion) {
  // "WipeColor" keeps red in its third byte; the colour dialog in its first.
  const std::string show = EffectShow("wipe", {"Action[0].Effect.Flags%i", "10", "Action[0].Effect.WipeColor%ui",
                                               std::to_string(0x00112233)});
  int status = 0;
  // The slider is moved to its lowest position here and to its highest in the second drive. The
  // colour is answered before the click on 12374 that asks for it.
  std::vector<std::string> lines = Drive(std::string("tile:0:effect\ncontrol:12402\nslide:12402=0\n") +
                                             "answer-color:0x0000FF\nclick:12374\nclick:12404\n" + kSave,
                                         {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_NE(Starting(lines, "control")[0].find("visible 1"), std::string::npos);
  // The softness runs against the slider: position 0 stores 255, and position 255 stores 1 rather
  // than 0.
  EXPECT_EQ(Dumped(show, "WIPESOFTNESS", "FLOAT32"), "WIPESOFTNESS[0] FLOAT32 255");
  // The dialog's 0x0000FF is red in the first byte; the stored colour needs red in the third,
  // hence 0x00FF0000. The dump prints it as a decimal number.
  EXPECT_EQ(Dumped(show, "WIPECOLOR", "UINT32"), "WIPECOLOR[0] UINT32 " + std::to_string(0x00FF0000));
  EXPECT_EQ(Dumped(show, "INVERTWIPE", "INT32"), "INVERTWIPE[0] INT32 1");
  // Opens the show the first drive saved, so this slide starts from a softness of 255 and not from
  // the effect's default.
  lines = Drive(std::string("tile:0:effect\nslide:12402=255\n") + kSave, {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Dumped(show, "WIPESOFTNESS", "FLOAT32"), "WIPESOFTNESS[0] FLOAT32 1");
}

// The records of the property editor page's show, in list order.
std::vector<std::string> EditableShowItems(const std::string& clipFolder) {
  const float half = 0.5f;
  // A float of 4 bytes. Its flags of 1 mark that the record carries a default, which the next line
  // sets to 0.75, different from the current value of 0.5 so that the two can be told apart.
  RecordHex blend = RecordHex::Of("Blend", 20, 4, 1, 1);
  blend.F32(648, 0.75f);
  // A single unsigned byte, chosen so that a typed 300 goes beyond what the type can hold. It has
  // no default flag.
  RecordHex level = RecordHex::Of("Level", 13, 1, 1, 0);
  RecordHex mode = RecordHex::Of("Mode", 16, 4, 2, 0);
  // The minimum field holds 5, binary 101: two set bits for the two labels. This fits the drive
  // below, where the second box changes bit 2.
  mode.U32(776, 5).Wide(1052, "First|Second");
  // Three floats in 12 bytes. No value is set for this property below, so the editor starts from
  // zeros.
  RecordHex offset = RecordHex::Of("Offset", 35, 12, 1, 0);
  // A file name property; the maximum field then carries the prompt and the text field the name
  // and pattern of the file filter.
  RecordHex clip = RecordHex::Of("Clip", 43, 522, 1, 0x10000);
  clip.Wide(904, "Pick a clip").Wide(1052, "Clips|*.avi");
  (void)half;
  // Each record goes under "parameters" and the value under the same name on the effect itself.
  // Only the path of old.avi is stored; no such file is made.
  return {"Action[0].Effect.parameters.Blend%D", blend.Hex(),   "Action[0].Effect.parameters.Level%D", level.Hex(),
          "Action[0].Effect.parameters.Mode%D",  mode.Hex(),    "Action[0].Effect.parameters.Offset%D", offset.Hex(),
          "Action[0].Effect.parameters.Clip%D",  clip.Hex(),    "Action[0].Effect.Blend%f", "0.5",
          "Action[0].Effect.Level%ub",           "7",           "Action[0].Effect.Mode%i", "8",
          "Action[0].Effect.Clip%S",             clipFolder + "/old.avi"};
}

TEST_F(PropEditDrive, PropertyPageEditsEachPropertyWithItsEditor) {
  const std::string show = EffectShow("props", EditableShowItems(dir));
  const std::string browsed = Path("browsed.avi"), dropped = Path("dropped.avi");
  int status = 0;
  // Each editor step prints the current property and its value, so the script reads the editor
  // before and after an edit. The browsed file is answered before its click. For the drop, Mode is
  // selected first, so the page has to find the file name property by itself and switch to it.
  const std::vector<std::string> lines = Drive(
      // The list follows the atoms' order: MODE is interned first (the machine check's display
      // facts at start-up), then BLEND, LEVEL, CLIP and OFFSET.
      std::string("tile:0:effect\nclick:12406\nselect:12550=1\neditor\ncontrol:12560\n") +
          // Blend: a drag is one step, revert another, the default none.
          "slide:12341=80,64\nundo\neditor\nclick:12557\nundo\neditor\nclick:12560\nundo\neditor\n"
          // Level: typed past its type's top.
          "select:12550=2\neditor\ntype:12563=300\nfocus:12342\neditor\ncontrol:12560\n"
          // Mode: the second box is bit 2; bit 3 has no box and stays.
          "select:12550=0\neditor\nclick:12245\neditor\n"
          // Clip: browsed, then dropped on the page (its only file-name property).
          "select:12550=3\neditor\nanswer-file:" + browsed + "\nclick:12155\neditor\nselect:12550=0\ndrop:12550=" +
          dropped + "\neditor\n"
          // Offset: 100 pixels right, then the same with Alt.
          "select:12550=4\neditor\ndrag:12583=20,30,120,30\neditor\ndrag:12583=20,30,120,30,alt\neditor\nundo\n"
          // Back to the effect page.
          "click:12549\ncontrol:12362\n" + kSave,
      {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> editors = Starting(lines, "editor");
  // Blend goes from 0.5 to 0.25 with the drag, back to the stored 0.5 with the revert, then to the
  // record's default of 0.75. Level stops at 255. Mode gains bit 2, 8 + 4 = 12. Offset moves by
  // 1.0 for 100 pixels, and by a tenth of that with Alt, which makes 1.1.
  const std::vector<std::string> expected = {
      "editor 12113 type 20 hint 1 value \"0.5\"",  "editor 12113 type 20 hint 1 value \"0.25\"",
      "editor 12113 type 20 hint 1 value \"0.5\"",  "editor 12113 type 20 hint 1 value \"0.75\"",
      "editor 12113 type 13 hint 1 value \"7\"",    "editor 12113 type 13 hint 1 value \"255\"",
      "editor 12119 type 16 hint 2 value \"8\"",    "editor 12119 type 16 hint 2 value \"12\"",
      "editor 12114 type 43 hint 1 value \"" + dir + "/old.avi\"",
      "editor 12114 type 43 hint 1 value \"" + browsed + "\"",
      "editor 12114 type 43 hint 1 value \"" + dropped + "\"",
      "editor 12118 type 35 hint 1 value \"(0.000000, 0.000000, 0.000000)\"",
      "editor 12118 type 35 hint 1 value \"(1.000000, 0.000000, 0.000000)\"",
      "editor 12118 type 35 hint 1 value \"(1.100000, 0.000000, 0.000000)\""};
  // The whole list is compared at once, so a missing or extra editor line fails as well as a wrong
  // value.
  EXPECT_EQ(editors, expected) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 3u) << ::testing::PrintToString(lines);
  // The default button follows flag bit 0: on for Blend, off for Level.
  EXPECT_NE(controls[0].find("enabled 1"), std::string::npos) << controls[0];
  EXPECT_NE(controls[1].find("enabled 0"), std::string::npos) << controls[1];
  // The effect page's length field is visible again, so click:12549 did leave the property page.
  EXPECT_NE(controls[2].find("visible 1"), std::string::npos) << controls[2];
  EXPECT_EQ(Starting(lines, "undo"), (std::vector<std::string>{"undo 1 15011 redo 0 -", "undo 2 15012 redo 0 -",
                                                               "undo 2 15012 redo 0 -", "undo 7 15011 redo 0 -"}));
  // The dump has each of these names twice, as a definition record and as a value; the type asked
  // for picks the value.
  EXPECT_EQ(Dumped(show, "BLEND", "FLOAT32"), "BLEND[0] FLOAT32 0.75");
  EXPECT_EQ(Dumped(show, "LEVEL", "UINT8"), "LEVEL[0] UINT8 255");
  EXPECT_EQ(Dumped(show, "MODE", "INT32"), "MODE[0] INT32 12");
  EXPECT_NE(Dumped(show, "CLIP", "WCSTRING").find(dropped), std::string::npos);
}

TEST_F(PropEditDrive, TrackballShotShowsTheGridOverTheReference) {
  const std::string show = EffectShow("ball", EditableShowItems(dir));
  const std::string png = Path("ball.png");
  // The steps after the tile open the property page and select entry 4, Offset, which has the
  // trackball. They run before the picture is taken.
  ASSERT_EQ(plvtest::RunProgram({tool, "ui", "shot", "properties-editor", png, "--show", show, "--tile", "0:effect",
                                 "click:12406", "select:12550=4"},
                                Path("shot.txt")),
            0)
      << plvtest::ReadWholeFile(Path("shot.txt"));
  ASSERT_EQ(plvtest::RunProgram({"pngcheck", "-q", png}, Path("pngcheck.txt")), 0);
  // The red reference frame stands at 10 % inside the trackball: its box gives the trackball's.
  ASSERT_EQ(plvtest::RunProgram({"convert", png, "-fuzz", "30%", "-fill", "white", "+opaque", "#FF0000", "-trim",
                                 "-format", "%w %h %X %Y", "info:"},
                                Path("box.txt")),
            0);
  int rw = 0, rh = 0, rx = 0, ry = 0;
  std::istringstream box(plvtest::ReadWholeFile(Path("box.txt")));
  box >> rw >> rh >> rx >> ry;
  // Stops here if no red frame of a sensible size was found, since all positions below are
  // computed from its box.
  ASSERT_GT(rw, 40);
  ASSERT_GT(rh, 30);
  // The frame leaves 10 % free on each side and so covers 80 % of the trackball, or 1.6 of its
  // half width. A frame 161 pixels wide gives (161 - 1) / 1.6 = 100 for the half width.
  const double cx = (rw - 1) / 1.6, cy = (rh - 1) / 1.6;
  // The trackball's own corner lies a tenth of its full size, 0.2 of the half size, outside the
  // frame's corner: 20 pixels for a half width of 100.
  const int x = static_cast<int>(std::lround(rx - 0.2 * cx)), y = static_cast<int>(std::lround(ry - 0.2 * cy));
  // At the identity the centre column of the grid spans the reference's height (z + 1.207 fits
  // it to 80 %), the row at v = 0.25 sits at 0.4 of the half height; the reference is red.
  const double yScale = 1.0 / std::tan(3.14159265358979 / 8), xScale = yScale / (4.0 / 3.0);
  // A perspective view of 45 degrees scales heights by 1 / tan(22.5 degrees), about 2.414. At the
  // distance of 1.207 a point at 0.25 lands at 0.25 * 2.414 / 1.207 = 0.5, and the 80 % make it
  // 0.4 of the half height above the centre.
  const double rowY = cy - cy * (0.25 * yScale / 1.207) * 0.8;
  // The same projection for the width, whose scale is smaller by the 4:3 shape: 0.33 * 1.811 /
  // 1.207 * 0.8 is about 0.4 of the half width to the right.
  const double rowX = cx + cx * (0.33 * xScale / 1.207) * 0.8;
  struct Probe {
    double px, py;
    // Green probes lie on lines of the grid, red ones on the reference frame, and the black one in
    // a gap between lines.
    const char* colour;
  } probes[] = {{cx, cy + 0.5 * cy, "green"},
                {rowX + 0.1 * cx, rowY, "green"},
                {cx - 0.8 * cx, cy - 0.6 * cy, "red"},
                {cx + 0.4 * cx, cy + 0.8 * cy, "red"},
                {cx + 0.2 * cx, cy + 0.2 * cy, "black"}};
  for (const Probe& p : probes) {
    // The probe is the middle of a square of 3 x 3 pixels, so a thin line that falls a pixel
    // beside the rounded position is still found.
    const int px = x + static_cast<int>(std::lround(p.px)) - 1, py = y + static_cast<int>(std::lround(p.py)) - 1;
    const std::string crop = std::to_string(3) + "x" + std::to_string(3) + "+" + std::to_string(px) + "+" + std::to_string(py);
    // Prints the highest green and the highest red in the square, each from 0 to 1.
    ASSERT_EQ(plvtest::RunProgram({"convert", png, "-crop", crop, "+repage", "-format", "%[fx:maxima.g] %[fx:maxima.r]",
                                   "info:"},
                                  Path("px.txt")),
              0);
    double g = 0, r = 0;
    std::istringstream(plvtest::ReadWholeFile(Path("px.txt"))) >> g >> r;
    const std::string colour = p.colour;
    // A line needs its own colour strong somewhere in the square. Black needs both colours low
    // everywhere, so the stronger of the two is taken from 1.
    const double want = colour == "green" ? g : colour == "red" ? r : 1.0 - std::max(r, g);
    EXPECT_GT(want, 0.5) << colour << " at " << p.px << "," << p.py << " r " << r << " g " << g;
  }
}

TEST_F(PropEditDrive, TrackballMenuScalesTheTransform) {
  RecordHex move = RecordHex::Of("Move", 39, 64, 1, 0);
  std::string identity;
  // Sixteen floats of a 4 x 4 matrix. The indices 0, 5, 10 and 15 are its diagonal, and 0000803F
  // is 1.0 with the low byte first.
  for (int i = 0; i < 16; ++i) identity += i % 5 == 0 ? "0000803F" : "00000000";
  const std::string show =
      EffectShow("menu", {"Action[0].Effect.parameters.Move%D", move.Hex(), "Action[0].Effect.Move%D", identity});
  int status = 0;
  // The identity transform; "scale x 2" of the held inverse doubles the picture about its centre.
  const std::vector<std::string> lines = Drive(
      "tile:0:effect\nclick:12406\neditor\nanswer-menu:12747\nrclick:12570\neditor\ncontrol:12188\nundo\n",
      {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  // One reading before the menu command and one after it.
  const std::vector<std::string> editors = Starting(lines, "editor");
  ASSERT_EQ(editors.size(), 2u) << ::testing::PrintToString(lines);
  // Only the start of the matrix is compared, enough to show the identity's first element.
  EXPECT_EQ(editors[0].rfind("editor 12115 type 39 hint 1 value \"((1.000000, 0.000000", 0), 0u) << editors[0];
  EXPECT_EQ(editors[1].rfind("editor 12115 type 39 hint 1 value \"((2.000000, 0.000000", 0), 0u) << editors[1];
  // The last row moves the picture so that its centre stays put: with a scale of 2, the point 0.5
  // goes to 0.5 * 2 - 0.5 = 0.5.
  EXPECT_NE(editors[1].find("(-0.500000, -0.500000, 0.000000, 1.000000))"), std::string::npos) << editors[1];
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 1u);
  // The field reads 0.50 and not 2.00, which fits the inverse that is held: its scale is one half
  // when the picture is doubled.
  EXPECT_NE(controls[0].find("text \" 0.50\""), std::string::npos) << controls[0];
}

TEST_F(PropEditDrive, EffectPageControlsFollowTheEffectsIdAndFlags) {
  struct Case {
    // The first three cases have the same flags and differ only in the id, so their differences
    // come from the id alone. The fourth adds the flag 0x200.
    int fxId, flags;
    const char* type;            // the type label's text
    bool lengthOn, pauseOn, setShown, titleShown, pauseOnCompleteOn;
  } cases[] = {{1001, 2, "Effect", true, true, false, false, true},
               {1003, 2, "Sound effect", false, false, false, false, true},
               {1005, 2, "Effect set", false, false, true, false, true},
               {1009, 0x202, "Effect", false, false, false, true, false},
               {1801, 10, "Wipe", true, false, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fxId);
    // The id is part of the file name, so each case gets a show of its own.
    const std::string show = EffectShow("ids" + std::to_string(c.fxId), {"Action[0].Effect.FXId%i", std::to_string(c.fxId),
                                                                        "Action[0].Effect.Flags%i", std::to_string(c.flags)});
    int status = 0;
    const std::vector<std::string> lines = Drive(
        "tile:0:effect\ncontrol:12397\ncontrol:12362\ncontrol:12363\ncontrol:13011\ncontrol:12442\ncontrol:12443\n"
        "control:12629\n",
        {"--", show}, &status);
    ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
    const std::vector<std::string> controls = Starting(lines, "control");
    ASSERT_EQ(controls.size(), 7u) << ::testing::PrintToString(lines);
    // The index is the place of the control step in the script, so the order of the checks below
    // has to follow the order of the steps above.
    auto has = [&](size_t i, const std::string& text) { return controls[i].find(text) != std::string::npos; };
    EXPECT_TRUE(has(0, std::string("text \"") + c.type + "\"")) << controls[0];
    EXPECT_TRUE(has(1, c.lengthOn ? "enabled 1" : "enabled 0")) << controls[1];
    EXPECT_TRUE(has(2, c.pauseOn ? "enabled 1" : "enabled 0")) << controls[2];
    EXPECT_TRUE(has(3, c.setShown ? "visible 1" : "visible 0")) << controls[3];
    EXPECT_TRUE(has(4, c.titleShown ? "visible 1" : "visible 0")) << controls[4];
    // The title choice is made of two controls, 12442 and 12443, which have to appear and
    // disappear together.
    EXPECT_TRUE(has(5, c.titleShown ? "visible 1" : "visible 0")) << controls[5];
    EXPECT_TRUE(has(6, c.pauseOnCompleteOn ? "enabled 1" : "enabled 0")) << controls[6];
  }
}

// A wipe entry offers its pattern and, with no particle images, the
// effect's wipe transform and tiling; its spline's parameter comes between.
// Each edits its own set: the tiling the effect's "Count", the parameter
// the spline's "Parameters".
TEST_F(PropEditDrive, AWipeEntryOffersItsPatternSplineParameterTransformAndTiling) {
  const std::string wipe = Path("wipe.png");
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "16x12", "gradient:black-white", wipe}), 0);
  // No definition records are written here, unlike the shows above: the list comes from the wipe
  // source, the spline's parameters and the effect's own values.
  const std::string show = EffectShow("wipeprops", {"Action[0].Effect.EffectSet[0].WipeSource%S", wipe,
                                                    "Action[0].Effect.Count%i", "2",
                                                    "Action[0].Effect.EffectSet[0].SplinePath.Parameters.Spread%f",
                                                    "0.5"});
  int status = 0;
  // The entries are the pattern, Spread, the transform and the tiling, in this order. After each
  // typed value the focus goes to the list 12550, which takes the text before the editor is read
  // again.
  const std::vector<std::string> lines = Drive(
      std::string("tile:0:effect\nclick:12406\neditor\n") +
          "select:12550=1\neditor\ntype:12548=0.25\nfocus:12550\neditor\n"
          "select:12550=2\neditor\n"
          "select:12550=3\neditor\ntype:12548=3\nfocus:12550\neditor\nundo\n"
          "click:12549\n" + kSave,
      {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> editors = Starting(lines, "editor");
  // Pattern, Spread before and after typing, transform, then tiling before and after.
  ASSERT_EQ(editors.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(editors[0], "editor 12114 type 43 hint 1 value \"" + wipe + "\"");
  EXPECT_EQ(editors[1], "editor 12111 type 20 hint 0 value \"0.5\"");
  EXPECT_EQ(editors[2], "editor 12111 type 20 hint 0 value \"0.25\"");
  // The value of the transform is left out of the comparison; only the editor, the type and the
  // hint matter here.
  EXPECT_EQ(editors[3].rfind("editor 12115 type 39 hint 1 value ", 0), 0u) << editors[3];
  EXPECT_EQ(editors[4], "editor 12111 type 16 hint 0 value \"2\"");
  EXPECT_EQ(editors[5], "editor 12111 type 16 hint 0 value \"3\"");
  // One step for each of the two typed values. Selecting other entries adds none.
  EXPECT_EQ(Starting(lines, "undo"), std::vector<std::string>{"undo 2 15011 redo 0 -"});
  EXPECT_EQ(Dumped(show, "COUNT", "INT32"), "COUNT[0] INT32 3");
  EXPECT_EQ(Dumped(show, "SPREAD", "FLOAT32"), "SPREAD[0] FLOAT32 0.25");
}

// The source choice of an optionally keyed effect shows where its pair is
// and moves it: "keyed on layer 2" puts both sources there.
TEST_F(PropEditDrive, TheSourceChoiceMovesTheKeyedPair) {
  // The flag 0x100 makes the effect optionally keyed, and Entries has to be 2 for there to be a
  // pair. The second entry starts on layer 1 with index 1, so moving to layer 2 has something to
  // change.
  const std::string show = EffectShow(
      "keyed", {"Action[0].Effect.Flags%i", std::to_string(0x100 | 2), "Action[0].Effect.Entries%i", "2",
                "Action[0].Effect.EffectSet[1].FXLayer%i", "1", "Action[0].Effect.EffectSet[1].VidNdx%i", "1"});
  int status = 0;
  const std::vector<std::string> lines =
      Drive(std::string("tile:0:effect\ncontrol:12611\nselect:12611=2\ncontrol:12611\n") + kSave, {"--", show},
            &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 2u) << ::testing::PrintToString(lines);
  // The choice is there at all because of the keyed flag.
  EXPECT_NE(controls[0].find("visible 1"), std::string::npos) << controls[0];
  // One line for each entry: both now sit on layer 2.
  EXPECT_EQ(AllDumped(show, "FXLAYER", "INT32"),
            (std::vector<std::string>{"FXLAYER[0] INT32 2", "FXLAYER[0] INT32 2"}));
  // On the same layer the two sources are told apart by their index, 2 for the first entry and 1
  // for the second.
  EXPECT_EQ(AllDumped(show, "VIDNDX", "INT32"), (std::vector<std::string>{"VIDNDX[0] INT32 2", "VIDNDX[0] INT32 1"}));
  // The effect's own incoming and outgoing layers have to follow the pair, or they would disagree
  // with the layers stored in the entries.
  EXPECT_EQ(Dumped(show, "INCOMINGLAYER", "INT32"), "INCOMINGLAYER[0] INT32 2");
  EXPECT_EQ(Dumped(show, "OUTGOINGLAYER", "INT32"), "OUTGOINGLAYER[0] INT32 2");
}

}  // namespace
