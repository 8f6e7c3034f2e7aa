// What the controller checks before it records: the free space of the show's
// media folder (through the free-space probe) asked about in box 11092, a
// missing source refusing every kind of performance, and the small rules of
// the device-conflict box and the quantised teleprompter.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/PerformanceRules.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/show/Show.h"
#include "tests/common/RunProgram.h"
#include "tests/studio/control/ControllerStatics.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Whole steps are cut toward zero, not down: 47.9 with a step of 16 holds two steps and shows 32,
// and -47.9 shows -32 where rounding down would give -48. A step of zero or less returns the
// position as it came, and so do 3.0e9, which lies beyond the int32 range, and a value that is not
// a number.
TEST(PerformanceRules, TheTeleprompterShowsWholeAdvanceAmountsWithoutSmoothScrolling) {
  struct Case {
    float x;
    int32_t amount;
    float shown;
  };
  const Case cases[] = {{47.9f, 16, 32.0f}, {15.9f, 16, 0.0f}, {64.0f, 16, 64.0f}, {-47.9f, 16, -32.0f},
                        {47.9f, 0, 47.9f},  {47.9f, -3, 47.9f}, {3.0e9f, 16, 3.0e9f}};
  for (const Case& c : cases) EXPECT_EQ(QBQuantisedScriptPosition(c.x, c.amount), c.shown) << c.x << " " << c.amount;
  EXPECT_TRUE(std::isnan(QBQuantisedScriptPosition(std::numeric_limits<float>::quiet_NaN(), 16)));
}

TEST(PerformanceRules, TheDeviceConflictBoxNamesTheListsThatAreNotEmpty) {
  EXPECT_EQ(QBDeviceConflictTextId(u"Cam", u"Mic"), 11112u);
  EXPECT_EQ(QBDeviceConflictTextId(u"Cam", u""), 11110u);
  EXPECT_EQ(QBDeviceConflictTextId(u"", u"Mic"), 11111u);
}

// The probe is installed as a plain function address and can carry no state of its own, so the
// number it reports lives outside the fixture. Each case sets it before it starts a recording.
uint64_t g_free = 0;
uint64_t FakeFreeBytes(const std::u16string&) { return g_free; }

// Each test gets a fresh controller bound to the recording view and to scripted dialogs. The
// controller is released in TearDown, before the members are destroyed, so the view and the dialog
// service outlive it.
class RecordingChecks : public plvtest::TempFolderTest {
 protected:
  static void SetUpTestSuite() { RegisterControllerTestStatics(); }
  void SetUp() override {
    TempFolderTest::SetUp();
    c = StartTestController(&view);
    ASSERT_NE(c, nullptr);
    QBSetFreeBytesProbe(&FakeFreeBytes);
  }
  void TearDown() override {
    // The probe is set through a free function and not on the controller, so it is taken back here
    // or it would stay in force after this test.
    QBSetFreeBytesProbe(nullptr);
    // TearDown also runs when the assertion in SetUp failed, and then c is still null.
    if (c) c->Release();
    TempFolderTest::TearDown();
  }
  // A show of one flat picture (made by plvtool, opened as the studio opens it).
  void OpenShow(bool removePicture) {
    const std::string picture = (dir_ / "red.png").string();
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:red", picture}), 0);
    const std::string show = (dir_ / "show.tsh").string();
    const std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
    ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@60"}), 0);
    // The picture goes only after the show has been made from it and before the show is opened, so
    // the show names a file that no longer exists.
    if (removePicture) fs::remove(picture);
    auto opened = std::make_unique<CQBShow>(c);
    ASSERT_EQ(opened->Open(Utf8ToUtf16(show)), 0);
    c->ReplaceShow(std::move(opened));
  }
  std::vector<plvui::ScriptedDialogService::Question> Boxes() const {
    std::vector<plvui::ScriptedDialogService::Question> out;
    for (const auto& q : dialogs.Asked())
      if (q.kind == plvui::ScriptedDialogService::Kind::MessageBox) out.push_back(q);
    return out;
  }

  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* c = nullptr;
};

TEST_F(RecordingChecks, LowFreeSpaceAsksAndOnlyOkRecords) {
  OpenShow(false);
  // The limit is 24 * 1048576 = 25165824 bytes: one byte less asks, exactly that many does not.
  struct Case {
    uint64_t free;
    bool asked;
    int answer;
  };
  // Unknown (0) and 24 MB or more ask nothing.
  const Case cases[] = {{20u << 20, true, IDCANCEL}, {25165823, true, IDCANCEL}, {20u << 20, true, IDOK},
                        {25165824, false, 0},        {0, false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.free);
    g_free = k.free;
    // The dialog service's record grows from case to case, so boxes are counted against the number
    // before the call.
    const size_t before = Boxes().size();
    // The answer has to be queued first, because the box is asked and answered inside
    // StartRecording.
    if (k.asked) dialogs.AnswerMessageBox(k.answer);
    const HRESULT hr = c->StartRecording();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), before + (k.asked ? 1 : 0));
    if (k.asked) {
      EXPECT_EQ(boxes.back().type, 0x40031u);
      EXPECT_NE(boxes.back().text.find(u"24 MB"), std::u16string::npos);
    }
    if (k.asked && k.answer == IDCANCEL) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(c->Director()->Mode(), kDirectorIdle);
      EXPECT_FALSE(c->Director()->Running());
      continue;
    }
    EXPECT_EQ(hr, 0);
    EXPECT_EQ(c->Director()->Mode(), kDirectorRecord);
    // The next case needs an idle director, so a recording that did start is stopped here; the
    // cancelled ones never left idle.
    c->StopShow();
    EXPECT_EQ(c->Director()->Mode(), kDirectorIdle);
  }
}

TEST_F(RecordingChecks, AMissingSourceRefusesEveryPerformance) {
  OpenShow(true);
  const std::string missing = (dir_ / "red.png").string();
  struct Case {
    const char* name;
    HRESULT (CQBTavCtrl::*start)();
    HRESULT result;
  };
  // Publishing returns 0 although nothing runs, so the result alone does not show the refusal; the
  // box and the idle director do.
  const Case cases[] = {{"rehearse", &CQBTavCtrl::StartRehearsal, E_FAIL},
                        {"record", &CQBTavCtrl::StartRecording, E_FAIL},
                        {"review", &CQBTavCtrl::StartReview, E_FAIL},
                        {"publish", &CQBTavCtrl::StartPublishing, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t before = Boxes().size();
    EXPECT_EQ((c->*k.start)(), k.result);
    EXPECT_FALSE(c->Director()->Running());
    EXPECT_EQ(c->Director()->Mode(), kDirectorIdle);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().type, 0x40010u);
    EXPECT_NE(boxes.back().text.find(Utf8ToUtf16(missing)), std::u16string::npos);
    // The broken action is selected and the script stands at it.
    EXPECT_EQ(c->SelectedIndex(), 0);
    // The picture was placed at 60 when the show was made, and the script stops short of it by the
    // look-ahead distance.
    EXPECT_EQ(c->Director()->ScriptPosition(), 60.0f - static_cast<float>(c->LookAhead()));
  }
}

}  // namespace
