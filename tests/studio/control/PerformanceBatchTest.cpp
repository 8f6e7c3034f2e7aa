// Every start of a performance opens the controller's batch (which keeps
// scrubbing seeks off) and every way it ends closes it again: a publication
// that completes, is aborted or fails, and a start the director refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/PerformanceRules.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/control/TestMediaPublisher.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Show.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/ControllerStatics.h"

namespace fs = std::filesystem;

namespace {

uint64_t UnknownFreeBytes(const std::u16string&) { return 0; }

// The controller's starts of a live performance.
struct Start {
  const char* name;
  HRESULT (CQBTavCtrl::*start)();
};
const Start kStarts[] = {{"rehearse", &CQBTavCtrl::StartRehearsal},
                         {"record", &CQBTavCtrl::StartRecording},
                         {"review", &CQBTavCtrl::StartReview}};

class PerformanceBatch : public plvtest::TempFolderTest {
 protected:
  static void SetUpTestSuite() { RegisterControllerTestStatics(); }
  void SetUp() override {
    TempFolderTest::SetUp();
    c = StartTestController(&view);
    ASSERT_NE(c, nullptr);
    QBSetFreeBytesProbe(&UnknownFreeBytes);
    // Scrubbing on: a seek while idle is refused only inside a batch.
    ASSERT_EQ(psetf(c->Group(CQBTavCtrl::kApplication), "EnableScrubbing%i", 1), 0);
    OpenShow();
  }
  void TearDown() override {
    QBSetFreeBytesProbe(nullptr);
    if (c) c->Release();
    TempFolderTest::TearDown();
  }
  // A show of one picture as the studio opens it; speed 17 makes a script unit 20 ms.
  void OpenShow() {
    const std::string picture = (dir_ / "red.png").string();
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "gradient:red-blue", picture}), 0);
    const std::string show = (dir_ / "show.tsh").string();
    const std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
    ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, "--speed", "17", picture + "@25"}), 0);
    ASSERT_EQ(c->OpenShow(Utf8ToUtf16(show)), 0);
    c->Show()->SetScriptLength(140);
    c->SetScriptEnd(140);
    c->Show()->RecalculateTimes(0, -1);
    c->EngineManager()->SetFrameRate(30);
  }
  HRESULT Publish(const fs::path& out, int64_t abortAt, bool twoPass, uint32_t limitMs) {
    QBTestPublisherOptions options;
    options.output = out.u16string();
    options.frameRate = 30;
    options.width = 160;
    options.height = 120;
    options.twoPass = twoPass;
    options.abortAtFrame = abortAt;
    options.audioTap = c->EngineManager()->PublishAudioNotification();
    options.completionLimitMs = limitMs;
    EXPECT_EQ(RegisterTestMediaPublisher(options), 0);
    return c->StartPublishing();
  }
  std::string FrameCount(const fs::path& file) {
    std::vector<std::string> lines;
    plvtest::RunProgramLines({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                              "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", file.string()},
                             (dir_ / "probe.txt").string(), &lines);
    return lines.empty() ? std::string() : lines.front();
  }
  // Back to idle with no batch open: the next scrub seeks again.
  void ExpectIdleOutsideABatch() {
    EXPECT_EQ(c->BatchDepth(), 0);
    EXPECT_EQ(c->Director()->Mode(), kDirectorIdle);
    EXPECT_FALSE(c->Director()->Running());
    c->Director()->SetScriptPositionSilently(30);
    EXPECT_EQ(c->Director()->SeekToScriptPosition(false), 0);
  }

  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* c = nullptr;
};

TEST_F(PerformanceBatch, EveryEndOfAPublicationClosesItsBatches) {
  struct Case {
    const char* name;
    const char* folder;  // the output's folder, made unless "missing"
    int64_t abortAt;
    bool twoPass;
    bool succeeds;
    const char* frames;  // in the file, "" when none is written
    uint32_t limitMs;    // the publisher's wait for the end of the file
  } cases[] = {
      {"complete", "done", -1, false, true, "90", 600000},
      {"two passes", "twice", -1, true, true, "90", 600000},
      {"aborted", "aborted", 20, false, false, "", 600000},
      // A file that cannot be written ends the graph with an error at once,
      // long before the publisher's limit.
      {"no file can be written", "missing", -1, false, false, "", 600000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path folder = dir_ / k.folder;
    if (std::string(k.folder) != "missing") fs::create_directories(folder);
    const fs::path out = folder / "out.avi";
    const HRESULT hr = Publish(out, k.abortAt, k.twoPass, k.limitMs);
    EXPECT_EQ(SUCCEEDED(hr), k.succeeds) << std::hex << hr;
    if (*k.frames) {
      EXPECT_EQ(FrameCount(out), k.frames);
    }
    ExpectIdleOutsideABatch();
  }
}

TEST_F(PerformanceBatch, AStartTheDirectorRefusesClosesItsBatch) {
  for (const Start& k : kStarts) {
    SCOPED_TRACE(k.name);
    // Beyond the last action there is nothing to perform.
    c->Director()->SetScriptPositionSilently(1000);
    EXPECT_EQ((c->*k.start)(), E_FAIL);
    ExpectIdleOutsideABatch();
  }
  // A performance that runs keeps its batch until it stops.
  c->Director()->SetScriptPositionSilently(0);
  ASSERT_EQ(c->StartRehearsal(), 0);
  EXPECT_EQ(c->BatchDepth(), 1);
  EXPECT_EQ(c->Director()->SeekToScriptPosition(false), E_FAIL);
  c->StopShow();
  ExpectIdleOutsideABatch();
}

// The transport buttons follow the performance: a start that succeeds turns
// the start buttons off, the stop turns them on again.
TEST_F(PerformanceBatch, ASuccessfulStartRefreshesTheTransportButtons) {
  for (const Start& k : kStarts) {
    SCOPED_TRACE(k.name);
    c->Director()->SetScriptPositionSilently(0);
    ASSERT_EQ((c->*k.start)(), 0);
    const RecordingTavUIMgr::Transport running = view.LastTransport();
    EXPECT_FALSE(running.rehearse);
    EXPECT_FALSE(running.record);
    c->StopShow();
    EXPECT_TRUE(view.LastTransport().rehearse);
    ExpectIdleOutsideABatch();
  }
}

}  // namespace
