// Two writers of one show: actions each adds are all kept; any other change
// by the other writer makes the save refuse and leaves that writer's file
// whole. In process (two shows over one file) and as separate programs
// (plvtool runs at once).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowResults.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

namespace fs = std::filesystem;
using namespace showtest;

namespace {

std::unique_ptr<CQBAction> ActionAt(IQBShowHost* host, float offset) {
  auto action = std::make_unique<CQBAction>(host);
  auto effect = std::make_unique<CQBEffect>(host);
  IQBPropertySet* set = effect->GetPropertySet();
  Write(set, "FXId", QBATOM_INT32, 1100);
  set->Release();
  effect->SetLength(15);
  action->SetActOffset(offset);
  action->SetEffect(std::move(effect));
  return action;
}

std::vector<float> Offsets(CQBShow& show) {
  std::vector<float> out;
  for (int32_t i = 0; i < show.Actions().Count(); ++i) out.push_back(show.Actions().GetAction(i)->GetActOffset());
  return out;
}

class ShowWriters : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    MakeShow();
  }
  // "s.tsh" with actions at 10, 20 and 30, in the form an open and save
  // give it (opening sets the eases of these effects).
  void MakeShow() {
    {
      CQBShow show(&host_);
      ASSERT_EQ(show.Load(W("s.tsh")), 0);
      for (float offset : {10.0f, 20.0f, 30.0f}) show.Actions().Add(ActionAt(&host_, offset));
      show.RecalculateTimes(0, -1);
      ASSERT_EQ(show.Save(), 0);
    }
    CQBShow show(&host_);
    ASSERT_EQ(show.Open(W("s.tsh")), 0);
    ASSERT_EQ(show.Save(), 0);
  }
  std::vector<float> OnDisk() {
    CQBShow show(&host_);
    EXPECT_EQ(show.Open(W("s.tsh")), 0);
    return Offsets(show);
  }
  HeadlessShowHost host_;
};

TEST_F(ShowWriters, ActionsAddedByEachAreAllKeptWithTheirChanges) {
  CQBShow first(&host_);
  CQBShow second(&host_);
  ASSERT_EQ(first.Open(W("s.tsh")), 0);
  ASSERT_EQ(second.Open(W("s.tsh")), 0);
  second.Actions().Add(ActionAt(&host_, 15.0f));
  second.RecalculateTimes(0, -1);
  ASSERT_EQ(second.Save(), 0);
  // The first writer adds one, changes a setting and moves one of its own.
  first.Actions().Add(ActionAt(&host_, 40.0f));
  first.SetScrollSpeed(23);
  first.Actions().GetAction(0)->SetActOffset(5.0f);
  first.RecalculateTimes(0, -1);
  ASSERT_EQ(first.Save(), 0);
  const std::vector<float> both = {5.0f, 15.0f, 20.0f, 30.0f, 40.0f};
  EXPECT_EQ(Offsets(first), both);
  EXPECT_EQ(OnDisk(), both);
  CQBShow reread(&host_);
  ASSERT_EQ(reread.Open(W("s.tsh")), 0);
  EXPECT_EQ(reread.ScrollSpeed(), 23);
  // The times were taken again over the merged list: each action ends where the next starts or later.
  for (int32_t i = 0; i + 1 < reread.Actions().Count(); ++i) {
    EXPECT_LE(reread.Actions().GetAction(i)->StartTime(), reread.Actions().GetAction(i + 1)->StartTime()) << i;
  }
  // The first writer changed a setting and a move: the second's next save is refused.
  second.Actions().Add(ActionAt(&host_, 50.0f));
  EXPECT_EQ(second.Save(), QBSHOW_E_CHANGED);
  EXPECT_EQ(OnDisk(), both);
  // The first holds what the file holds: its next save is a plain one.
  first.Actions().Add(ActionAt(&host_, 60.0f));
  ASSERT_EQ(first.Save(), 0);
  EXPECT_EQ(OnDisk(), (std::vector<float>{5.0f, 15.0f, 20.0f, 30.0f, 40.0f, 60.0f}));
}

TEST_F(ShowWriters, OtherChangesRefuseTheSaveAndKeepTheOtherWritersFile) {
  const std::vector<std::pair<const char*, std::function<void(CQBShow&)>>> cases = {
      {"a setting", [](CQBShow& s) { s.SetScrollSpeed(31); }},
      {"a removed action", [](CQBShow& s) { s.Actions().RemoveAt(1); }},
      {"a moved action", [](CQBShow& s) { s.Actions().GetAction(2)->SetActOffset(33.0f); }},
  };
  for (const auto& [what, change] : cases) {
    MakeShow();
    CQBShow mine(&host_);
    CQBShow other(&host_);
    ASSERT_EQ(mine.Open(W("s.tsh")), 0);
    ASSERT_EQ(other.Open(W("s.tsh")), 0);
    change(other);
    other.SetModified();
    ASSERT_EQ(other.Save(), 0) << what;
    const std::string theirs = Get("s.tsh");
    mine.Actions().Add(ActionAt(&host_, 25.0f));
    mine.SetModified();
    const int32_t state = mine.State();
    EXPECT_EQ(mine.Save(), QBSHOW_E_CHANGED) << what;
    EXPECT_EQ(mine.State(), state) << what;
    EXPECT_EQ(Get("s.tsh"), theirs) << what;
    EXPECT_STREQ(ShowSaveResultText(QBSHOW_E_CHANGED), "the show was changed by another program");
  }
}

TEST_F(ShowWriters, ANewShowAtThePathWritesOver) {
  CQBShow other(&host_);
  ASSERT_EQ(other.Open(W("s.tsh")), 0);
  other.SetScrollSpeed(31);
  ASSERT_EQ(other.Save(), 0);
  // A new show at the same path was never read from the file: it replaces it.
  CQBShow fresh(&host_);
  ASSERT_EQ(fresh.Load(W("s.tsh")), 0);
  ASSERT_EQ(fresh.Save(), 0);
  EXPECT_TRUE(OnDisk().empty());
}

// Separate programs: each `show add-action` either keeps its action or says
// it was refused; none is lost while exiting 0.
TEST_F(ShowWriters, ProgramsAddingAtOnceLoseNothing) {
  const fs::path bin = fs::path(PLV_BINARY_DIR) / "bin";
  const std::string tool = (bin / "plvtool").string();
  if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
  const std::string show = (dir_ / "p.tsh").string();
  ASSERT_EQ(plvtest::RunProgram({tool, "show", "new", show}), 0);
  constexpr int kWriters = 16;
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    const std::vector<std::string> args = {tool, "show", "add-action", show, "--effect",
                                           (bin / "Effects" / "Cut.tfx").string(), "--at", std::to_string(10 * (i + 1))};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string err = (dir_ / ("err" + std::to_string(i))).string();
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    pids.push_back(pid);
  }
  std::vector<int> status(kWriters, -1);
  for (int i = 0; i < kWriters; ++i) {
    int s = 0;
    waitpid(pids[i], &s, 0);
    status[i] = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  CQBShow reread(&host_);
  ASSERT_EQ(reread.Open(Utf8ToUtf16(show)), 0);
  std::set<int> kept;
  for (float offset : Offsets(reread)) kept.insert(static_cast<int>(offset));
  for (int i = 0; i < kWriters; ++i) {
    const std::string err = Get("err" + std::to_string(i));
    EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
    if (status[i] == 0) {
      EXPECT_TRUE(kept.count(10 * (i + 1))) << "writer " << i << " exited 0 but its action is gone";
    } else {
      EXPECT_EQ(status[i], 1) << err;
      EXPECT_NE(err.find("the show was changed by another program"), std::string::npos) << err;
      EXPECT_FALSE(kept.count(10 * (i + 1))) << i;
    }
  }
  // Added actions merge: every writer's action is there.
  EXPECT_EQ(kept.size(), static_cast<size_t>(kWriters));
}

}  // namespace
