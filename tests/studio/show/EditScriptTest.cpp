// plvtool show edit / track / snap scripts, with the saved show and the
// default effect files read back by the independent binary-form reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/BinaryFormReader.h"
#include "tests/studio/show/EditorWorld.h"

using namespace showtest;
namespace fs = std::filesystem;

namespace {

// INT32_MIN stands for a null block, a missing entry or a value that isn't four bytes long. No
// test here expects that number, so a gap in the file shows up as a failed comparison, not a
// crash. memcpy is used because the value is a run of bytes with no alignment promised for an
// int32_t.
int32_t Int(const FormBlock* block, const char* name, uint32_t index = 0) {
  const FormEntry* e = block ? block->Find(name, index) : nullptr;
  if (!e || e->value.size() != 4) return INT32_MIN;
  int32_t v = 0;
  std::memcpy(&v, e->value.data(), 4);
  return v;
}

// The fallback of -1 plays the same part as INT32_MIN in Int: the anchors compared here are
// positive, so a missing or wrongly sized entry can't match one.
float Float(const FormBlock* block, const char* name) {
  const FormEntry* e = block ? block->Find(name) : nullptr;
  float v = -1.0f;
  if (e && e->value.size() == 4) std::memcpy(&v, e->value.data(), 4);
  return v;
}

// Keeps the low byte of each two-byte unit and stops at the first zero unit, so 61 00 2E 00 00 00
// reads as "a.". This holds for plain ASCII text, which the compared paths and frame strings must
// therefore be; an odd last byte is ignored.
std::string Text(const FormBlock* block, const char* name) {
  const FormEntry* e = block ? block->Find(name) : nullptr;
  std::string out;
  if (!e) return out;
  for (size_t i = 0; i + 1 < e->value.size(); i += 2) {
    if (e->value[i] == 0 && e->value[i + 1] == 0) break;
    out.push_back(static_cast<char>(e->value[i]));
  }
  return out;
}

class EditScriptTest : public plvtest::TempFolderTest {
 protected:
  // The show is made by the tool itself, so each test starts from a file that plvtool wrote.
  // GTEST_SKIP returns from here, and gtest then leaves the test body out, so no test goes on
  // without its show.
  void SetUp() override {
    TempFolderTest::SetUp();
    tool_ = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    show_ = (dir_ / "s.tsh").string();
    ASSERT_EQ(plvtest::RunProgram({tool_, "show", "new", show_}), 0);
  }
  // Runs plvtool with `args`; its standard output. Without `status` the run
  // must end well; either way its stderr holds no sanitizer report.
  std::string Run(std::vector<std::string> args, int* status = nullptr) {
    // The tool's path has to come first, as the program to run. After the insert, args[1] and
    // args[2] are the caller's first two words, which the failure message below prints, so a
    // caller passes at least two.
    args.insert(args.begin(), tool_);
    const std::string out = (dir_ / "out.txt").string();
    // Both output files have fixed names that the next run uses again, so the text is returned
    // from here and not looked up later.
    const int r = plvtest::RunProgram(args, out, (dir_ / "err.txt").string());
    if (status) {
      *status = r;
    } else {
      EXPECT_EQ(r, 0) << args[1] << " " << args[2] << ": " << Get("err.txt");
    }
    EXPECT_FALSE(plvtest::HasSanitizerReport(Get("err.txt"))) << Get("err.txt");
    return Get("out.txt");
  }
  // Reads the file from disk on each call, so it shows the show as the latest run saved it. The
  // result may be null and has to be checked before its children are read.
  std::unique_ptr<FormBlock> Saved() {
    const std::string bytes = Get("s.tsh");
    size_t at = 0;
    return ReadFormBlock(bytes, at);
  }
  std::string Pic(const char* name, const char* colour) {
    EXPECT_TRUE(MakePicture(dir_ / name, "64x48", colour));
    return (dir_ / name).string();
  }

  std::string tool_;
  std::string show_;
};

TEST_F(EditScriptTest, AScriptOfEditsIsSavedAsTheReaderSeesIt) {
  const std::string a = Pic("a.png", "xc:red"), b = Pic("b.png", "xc:blue");
  const std::string links = Utf16ToUtf8(ProgramEffect(defaulteffects::kWebLinks));
  // Counts by step: two adds give 2, the drop and the move keep 2, the paste makes 3, the delete 2
  // and the undo 3. Steps 8 and 9 are refused, as there is no action 7 and the OLE object can't be
  // made. The redo still finds the delete to repeat (2), so a refused step neither ends the script
  // nor clears the redo history; the last undo returns to 3. Run is given no status, so the tool
  // must also exit with 0 in spite of the two errors.
  const std::string out = Run({"show", "edit", show_, "add:" + a + "@1", "add:" + b + "@6:1", "drop:1:" + links,
                               "move:0@2.5", "paste:0@9", "delete:2", "undo", "delete:7", "ole:26@3", "redo", "undo"});
  EXPECT_EQ(out,
            "step 1 ok actions 1 state 4\n"
            "step 2 ok actions 2 state 4\n"
            "step 3 ok actions 2 state 4\n"
            "step 4 ok actions 2 state 4\n"
            "step 5 ok actions 3 state 4\n"
            "step 6 ok actions 2 state 4\n"
            "step 7 ok actions 3 state 4\n"
            "step 8 error 0x80070057 actions 3 state 4\n"
            "step 9 error 0x80040154 actions 3 state 4\n"
            "step 10 ok actions 2 state 4\n"
            "step 11 ok actions 3 state 4\n");
  auto root = Saved();
  ASSERT_NE(root, nullptr);
  // Saving commits the modified state.
  EXPECT_EQ(Int(root.get(), "STATE"), 3);
  // 2.5 comes from the move of action 0, 6 from the second add and 9 from the paste. These values
  // are exact in a float, so plain equality is enough.
  const float anchors[] = {2.5f, 6.0f, 9.0f};
  // The paste copied action 0, so the third action shows a.png again.
  const std::string paths[] = {a, b, a};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FormBlock* action = root->Child("ACTION", i);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(Float(action, "ACTOFFSET"), anchors[i]);
    EXPECT_EQ(Int(action, "TRACK"), 1);
    const FormBlock* effect = action->Child("EFFECT");
    ASSERT_NE(effect, nullptr);
    // The dropped links effect must not replace the effect of action 1: its id stays 1001, the
    // Dissolve's, and the links arrive as a sync-media item below.
    EXPECT_EQ(Int(effect, "FXID"), 1001);
    const FormBlock* entry = effect->Child("EFFECTSET");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Int(entry, "FXLAYER"), 2);
    EXPECT_EQ(Int(entry, "VIDNDX"), 1);
    const FormBlock* content = entry->Child("CONTENT");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(Int(content, "CONTENTTYPE"), 5);
    EXPECT_EQ(Text(content, "PATH"), paths[i]);
    // Only the action the links effect was dropped on has a sync-media item.
    const FormBlock* sync = entry->Child("SYNCMEDIA");
    if (i == 1) {
      ASSERT_NE(sync, nullptr);
      EXPECT_EQ(Int(sync, "CONTENTTYPE"), 24);
      EXPECT_EQ(Text(sync, "FRAMESTRING"), "content");
    } else {
      // An action without links may have no item at all or one of another type; both are accepted.
      EXPECT_TRUE(sync == nullptr || Int(sync, "CONTENTTYPE") != 24);
    }
  }
  EXPECT_EQ(root->Child("ACTION", 3), nullptr);
  // The refused OLE object left no picture behind.
  EXPECT_TRUE(fs::is_empty(dir_ / "s_files") || !fs::exists(dir_ / "s_files/ole-clipboard.png"));
}

// A still takes the application's "DefaultStillLength" as its length; show
// edit takes the setting as it takes the editor's others.
TEST_F(EditScriptTest, AStillTakesTheDefaultStillLengthSetting) {
  const std::string a = Pic("a.png", "xc:red");
  const std::string out = Run({"show", "edit", show_, "add:" + a + "@10", "--setting", "DefaultStillLength", "5"});
  EXPECT_EQ(out, "step 1 ok actions 1 state 4\n");
  auto root = Saved();
  ASSERT_NE(root, nullptr);
  const FormBlock* action = root->Child("ACTION", 0);
  const FormBlock* effect = action ? action->Child("EFFECT") : nullptr;
  const FormBlock* entry = effect ? effect->Child("EFFECTSET") : nullptr;
  const FormBlock* content = entry ? entry->Child("CONTENT") : nullptr;
  ASSERT_NE(content, nullptr);
  const FormEntry* length = content->Find("LENGTH");
  ASSERT_NE(length, nullptr);
  // This length takes eight bytes, so Int would answer INT32_MIN for it; the value is copied out
  // by hand.
  ASSERT_EQ(8u, length->value.size());
  int64_t v = 0;
  std::memcpy(&v, length->value.data(), 8);
  // Lengths count units of 100 ns: 5 s times 10,000,000 is 50,000,000.
  EXPECT_EQ(50000000, v);
}

TEST_F(EditScriptTest, LinksForAllClearAllAndRippleMovesThroughTheTool) {
  const std::string a = Pic("a.png", "xc:red");
  // The setting stands after the steps but holds for the whole script. Moving action 1 from 3 to 4
  // with Ripple on carries the action behind it along by the same 1, from 5 to 6, while the one in
  // front stays at 1.
  std::string out = Run({"show", "edit", show_, "add:" + a + "@1", "add:" + a + "@3", "add:" + a + "@5", "links-all",
                         "clear-link:0", "move:1@4", "--setting", "Ripple", "1"});
  EXPECT_EQ(out,
            "step 1 ok actions 1 state 4\n"
            "step 2 ok actions 2 state 4\n"
            "step 3 ok actions 3 state 4\n"
            "step 4 ok actions 3 state 4\n"
            "step 5 ok actions 3 state 4\n"
            "step 6 ok actions 3 state 4\n");
  auto root = Saved();
  ASSERT_NE(root, nullptr);
  const float anchors[] = {1.0f, 4.0f, 6.0f};
  for (uint32_t i = 0; i < 3; ++i) {
    const FormBlock* action = root->Child("ACTION", i);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(Float(action, "ACTOFFSET"), anchors[i]) << i;
    const FormBlock* entry = action->Child("EFFECT") ? action->Child("EFFECT")->Child("EFFECTSET") : nullptr;
    ASSERT_NE(entry, nullptr);
    const FormBlock* sync = entry->Child("SYNCMEDIA");
    // links-all gave every action an item and clear-link:0 took the first one's away, so just
    // actions 1 and 2 still have one.
    EXPECT_EQ(sync != nullptr && Int(sync, "CONTENTTYPE") == 24, i != 0) << i;
  }
  // A second process starts from the saved show with three actions. One undo brings all three
  // back, so clear-all counts as a single step; the closing redo leaves the show empty, and that
  // is what gets saved.
  out = Run({"show", "edit", show_, "clear-all", "undo", "clear-all", "undo", "redo"});
  EXPECT_EQ(out,
            "step 1 ok actions 0 state 4\n"
            "step 2 ok actions 3 state 4\n"
            "step 3 ok actions 0 state 4\n"
            "step 4 ok actions 3 state 4\n"
            "step 5 ok actions 0 state 4\n");
  root = Saved();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Child("ACTION", 0), nullptr);
}

TEST_F(EditScriptTest, TrackAndSnapAnswerAsTheEditorDoes) {
  const std::string a = Pic("a.png", "xc:red");
  EXPECT_EQ(Run({"show", "track", "5", a}), "track 0 tab 0\n");
  EXPECT_EQ(Run({"show", "track", "5", a, "--drop-kind", "1"}), "track 1 tab 0\n");
  // The same drop kinds and answers appear in the track table of EditorTest; here they pass
  // through the command line and its printed form.
  EXPECT_EQ(Run({"show", "track", "9", Utf16ToUtf8(ProgramEffect(defaulteffects::kCut)), "--drop-kind", "2"}),
            "track 2 tab 5\n");
  int status = 0;
  // Handing over a status keeps Run from demanding success: type 40 has no track, so the tool
  // prints the error code and must exit with something other than 0.
  EXPECT_EQ(Run({"show", "track", "40", a}, &status), "0xC66D0009\n");
  EXPECT_NE(status, 0);
  Run({"show", "edit", show_, "add:" + a + "@4:1"});
  // The start is read back from the tool instead of being worked out from the anchor, so the snap
  // checks below are all relative to it.
  const std::string timing = Run({"show", "timing", show_});
  long long start = -1, end = -1;
  const size_t line = timing.find("action 0 start");
  // Must stop the test here, as the offset is added to a pointer in the next statement.
  ASSERT_NE(line, std::string::npos);
  ASSERT_EQ(std::sscanf(timing.c_str() + line, "action 0 start %lld end %lld", &start, &end), 2);
  // The dragged thing is given as its content type, a colon and its path.
  const std::string drag = "5:" + a;
  // The still lasts the default 1/30 s: 0.02 s into it is too early to target it.
  EXPECT_EQ(Run({"show", "snap", show_, std::to_string(start + 200000), "--track", "1", "--drag", drag}),
            "time " + std::to_string(start) + " mode 2 target -1\n");
  // Past the picture's end (its start plus its length, not the effect's end) the drop snaps to that end.
  const long long pictureEnd = start + 333000;
  // Without this the next check would prove little: the effect has to end later than the picture
  // for the two ends to be told apart.
  EXPECT_GT(end, pictureEnd);
  // The drop lies 0.01 s (100,000 units) past the picture's end and is pulled back to it.
  EXPECT_EQ(Run({"show", "snap", show_, std::to_string(pictureEnd + 100000), "--track", "1", "--drag", drag}),
            "time " + std::to_string(pictureEnd) + " mode 0 target -1\n");
  // With Snap off, a drop on track 2, 0.2 s after the start, keeps its time to the unit.
  EXPECT_EQ(Run({"show", "snap", show_, std::to_string(start + 2000000), "--track", "2", "--drag", drag, "--setting",
                 "Snap", "0"}),
            "time " + std::to_string(start + 2000000) + " mode 0 target -1\n");
}

TEST_F(EditScriptTest, TheDefaultEffectFilesHoldTheirKindsAndOneEntry) {
  struct Row {
    const char16_t* stored;
    int32_t fxId, length, flags, slot;
  };
  // The two background effects have their entry in slot 0, the others in slot 1.
  const Row rows[] = {
      {defaulteffects::kCut, 1000, 0, 66, 1},
      {defaulteffects::kDissolve, 1001, 15, 2, 1},
      {defaulteffects::kBackgroundAudio, 1004, 0, 0, 0},
      {defaulteffects::kWebLinks, 1010, 0, 0, 1},
      {defaulteffects::kVScreenBackground, 1005, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // Reads the effect files directly and runs no script, though SetUp still skips the test when
    // the tool is not built.
    const std::string path = Utf16ToUtf8(ProgramEffect(r.stored));
    SCOPED_TRACE(path);
    const std::string bytes = plvtest::ReadWholeFile(path);
    size_t at = 0;
    auto effect = ReadFormBlock(bytes, at);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(Int(effect.get(), "FXID"), r.fxId);
    EXPECT_EQ(Int(effect.get(), "LENGTH"), r.length);
    EXPECT_EQ(Int(effect.get(), "FLAGS"), r.flags);
    EXPECT_EQ(Int(effect.get(), "ENTRIES"), 1);
    const FormBlock* entry = effect->Child("EFFECTSET");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Int(entry, "FXLAYER"), 2);
    EXPECT_EQ(Int(entry, "VIDNDX"), r.slot);
  }
}

}  // namespace
