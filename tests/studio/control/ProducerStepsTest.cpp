// The producer on a started controller, on the virtual clock: the coach's
// pages of new shows, a template copy that records nothing again, what a
// "No" to the close prompt deletes (only the show's own files, made by this
// run), the quick-setup show's recording 3 s after it opened, and exports
// that carry the show's input contents (trees compared by a Python walk).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/ui/UserMessaging.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/control/CoachManager.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/PerformanceRules.h"
#include "studio/control/Producer.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "tests/studio/control/ClockDriver.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/ControllerStatics.h"

namespace fs = std::filesystem;

namespace {

using Driver = plvtest::ClockDriver;

// Stands in for the coach and writes down the pages it is asked for, in order. A blank page is
// stored as -1, which keeps it apart from the numbered messages used in these tests. Tests clear
// the list between cases.
class RecordingCoach final : public QBCOACH::IQBCoach {
 public:
  void ShowStandardMessage(int32_t number) override { shown.push_back(number); }
  void ShowBlankPage() override { shown.push_back(-1); }
  std::vector<int32_t> shown;
};
// The provider given to the controller is a lambda that captures nothing, so it reaches the
// fixture's coach through this pointer. SetUp sets it and TearDown clears it, because the coach
// lives no longer than its test.
RecordingCoach* g_coach = nullptr;

// The free space that FakeFreeBytes reports for every path. It takes effect only while a test has
// the probe installed, and TearDown removes the probe.
uint64_t g_free = 0;
uint64_t FakeFreeBytes(const std::u16string&) { return g_free; }

// The export dialog: every callback, and the end.
class Notification final : public IQBTavCtrl_ExportNotification {
 public:
  // The callbacks and the waiting test share the two lists, so each callback takes the lock before
  // it adds to one. A null text is recorded as an empty one.
  void OnExportProgress(int32_t percent, const WCHAR* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress.push_back(std::to_string(percent) + " " + Utf16ToUtf8(text ? text : u""));
  }
  // This is the end signal for success as well as failure: a finished export reports code 0. The
  // code is stored before the notification so that the woken waiter finds its condition true.
  void OnExportError(HRESULT code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors.push_back(code);
    done_.notify_all();
  }
  // Waits up to 60 s of real time, not of the virtual clock, and returns false if no end came. The
  // condition is tested before sleeping too, so an end reported before this call is not missed.
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, std::chrono::seconds(60), [&] { return !errors.empty(); });
  }
  std::vector<std::string> progress;
  std::vector<HRESULT> errors;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
};

// Runs a real controller in the test process with its surroundings replaced: a virtual clock,
// scripted message boxes, a recording view and a recording coach. Calls that depend on time
// passing go through Driven, which keeps a ClockDriver alive around them; tests that need exact
// times advance the clock themselves.
class ProducerSteps : public plvtest::TempFolderTest {
 protected:
  static void SetUpTestSuite() { RegisterControllerTestStatics(); }
  void SetUp() override {
    TempFolderTest::SetUp();
    // The coach is in place before the controller is created and initialized, so no request for a
    // page can come before there is a coach to take it.
    g_coach = &coach;
    QBCOACH::SetCoachProvider([]() -> QBCOACH::IQBCoach* { return g_coach; });
    IQBTavCtrl* made = nullptr;
    ASSERT_EQ(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)), S_OK);
    // The class behind the interface is used directly because the tests look at state the
    // interface does not offer. The reference that came with the creation is kept in c and given
    // back in TearDown.
    c = static_cast<CQBTavCtrl*>(made);
    c->SetFolders({PLV_BINARY_DIR u"/bin", {}, PLV_BINARY_DIR u"/bin"});
    IQBPropertySet* settings = nullptr;
    CreateRegisteredPropertySet(&settings);
    // Lives until the end of SetUp, so the virtual clock moves while Initialize runs.
    Driver driver(&clock);
    ASSERT_EQ(c->Initialize(&view, settings, nullptr, nullptr, GetResourcePackModule(), nullptr, nullptr), 0);
    fs::create_directories(dir_ / "projects");
    // New shows are made in the folder the application settings name. Pointing it into the
    // temporary folder gives the tests an empty place where numbering starts at 1.
    psetf(c->Group(CQBTavCtrl::kApplication), "ProjectPath%S", W("projects").c_str());
  }
  // The controller goes first, with the clock driven, while the coach, view and dialogs it may
  // still use exist. Only then are the global hooks taken out, so nothing points into this fixture
  // when the next test begins. The null check covers a SetUp that stopped before the controller
  // was made.
  void TearDown() override {
    {
      Driver driver(&clock);
      if (c) c->Release();
    }
    QBSetFreeBytesProbe(nullptr);
    QBCOACH::SetCoachProvider(nullptr);
    g_coach = nullptr;
    TempFolderTest::TearDown();
  }
  std::string Picture(const std::string& relative, const std::string& colours) {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    EXPECT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "gradient:" + colours, p.string()}), 0);
    return p.string();
  }
  std::string MakeShow(const std::string& relative, const std::string& picture) {
    const std::string show = (dir_ / relative).string();
    fs::create_directories(fs::path(show).parent_path());
    const std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
    EXPECT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@60"}), 0);
    return show;
  }
  // Calls f with the virtual clock being moved and returns what f returns. The driver ends with
  // this function, so between driven calls the clock stands still unless a test advances it.
  // Anything that has to wait on timed work must do so inside f.
  template <typename F>
  auto Driven(F f) {
    Driver driver(&clock);
    return f();
  }
  void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Runs the UI thread's due messages (the thread timers' callbacks).
  void PumpDue() {
    Driver driver(&clock);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // The message boxes shown so far, in the order asked, without the other kinds of dialog. Tests
  // compare the count before and after a step to see whether that step raised one.
  std::vector<plvui::ScriptedDialogService::Question> Boxes() const {
    std::vector<plvui::ScriptedDialogService::Question> out;
    for (const auto& q : dialogs.Asked())
      if (q.kind == plvui::ScriptedDialogService::Kind::MessageBox) out.push_back(q);
    return out;
  }

  // The order of these members matters: scoped refers to clock, so the clock must be built first
  // and destroyed last. Both exist before SetUp runs, which puts the controller on virtual time
  // from its creation.
  VirtualClock clock{0};
  ScopedClock scoped{&clock};
  RecordingCoach coach;
  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* c = nullptr;
};

TEST_F(ProducerSteps, NewShowsShowTheCoachAndATemplateCopyRecordsNothingAgain) {
  const std::string templ = MakeShow("templates/News_Morning_NTSC.tsh", Picture("t.png", "red-blue"));
  struct Case {
    bool fromTemplate;
    std::vector<int32_t> coach;
    std::string file;
    bool rerecord;
  };
  // Both ways begin with a blank page (-1), then show different messages. A show copied from a
  // template may not be recorded again, while an empty new show may.
  const Case cases[] = {{false, {-1, 4, 5}, "Show1.tsh", true}, {true, {-1, 0, 1, 2, 3}, "Morning1.tsh", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    if (c->Show()) c->Show()->SetState(3);
    coach.shown.clear();
    if (k.fromTemplate) view.SetWizardAnswers(Utf8ToUtf16(templ), 1);
    ASSERT_EQ(Driven([&] { return c->NewShow(k.fromTemplate ? 1 : 0); }), 0);
    EXPECT_EQ(coach.shown, k.coach);
    CQBShow* show = c->Show();
    ASSERT_NE(show, nullptr);
    // GetFilename comes without the extension, so it is added here. The name shows the numbering
    // at work: "Show" for a blank show and "Morning" for the template, each starting at 1.
    EXPECT_EQ(Utf16ToUtf8(show->GetPath() + show->GetFilename()) + ".tsh", (dir_ / "projects" / k.file).string());
    EXPECT_EQ(show->IsRerecordAllowed(), k.rerecord);
    EXPECT_FALSE(c->InBatch());
  }
}

TEST_F(ProducerSteps, OnlyAFinishedWizardBuildsFromItsAnswers) {
  const std::string templ = MakeShow("templates/News_Evening.tsh", Picture("e.png", "red-blue"));
  struct Case {
    int32_t result;  // what the wizard answers
    // The wizard offers the same template in both cases and only its result differs. Result 1
    // builds from the template; result 2 drops the answers and makes an ordinary blank show, and
    // NewShow still returns 0 for it.
    std::string file;
  } cases[] = {{2, "Show1.tsh"}, {1, "Evening1.tsh"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    if (c->Show()) c->Show()->SetState(3);
    view.SetWizardAnswers(Utf8ToUtf16(templ), 1, k.result);
    ASSERT_EQ(Driven([&] { return c->NewShow(1); }), 0);
    CQBShow* show = c->Show();
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(Utf16ToUtf8(show->GetPath() + show->GetFilename()) + ".tsh", (dir_ / "projects" / k.file).string());
    // A cancelled wizard leaves its group's answers alone.
    EXPECT_EQ(c->ShowKey(), 1);
    EXPECT_FALSE(c->IsWizardShow());
  }
}

TEST_F(ProducerSteps, ANoDeletesOnlyTheFilesThisRunMadeForTheShow) {
  const std::string opened = MakeShow("shows/opened.tsh", Picture("p.png", "green-black"));
  struct Case {
    const char* name;
    bool thisRun;  // a new show of this run, else a show file opened
    int answer;
    bool deleted;
  };
  // Two conditions have to meet before anything is deleted: the show was made by this run, and the
  // answer was No. Each of the other two cases breaks one of them and must leave the files alone.
  const Case cases[] = {{"new, No", true, IDNO, true},
                        {"new, Cancel", true, IDCANCEL, false},
                        {"opened, No", false, IDNO, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The show left over from the previous case is put into state 3, the state a "No" leaves
    // behind, so replacing it raises no prompt. A prompt nobody scripted would show up in the
    // Unexpected() check at the end.
    if (c->Show()) c->Show()->SetState(3);
    if (k.thisRun) {
      ASSERT_EQ(Driven([&] { return c->NewShow(0); }), 0);
      // Writes the new show to disk, so that there is a show file whose deletion can be checked.
      ASSERT_EQ(c->Show()->Save(), 0);
    } else {
      ASSERT_EQ(Driven([&] { return c->OpenShow(Utf8ToUtf16(opened)); }), 0);
    }
    CQBShow* show = c->Show();
    const fs::path file = Utf16ToUtf8(show->GetPath() + show->GetFilename() + u".tsh");
    const fs::path media = Utf16ToUtf8(show->GetFilesFolder());
    ASSERT_TRUE(fs::exists(file));
    Put(media / "RawCamera.source", "take");
    Put(media / "RawCamera.stream0", "segment");
    Put(media / "notes.txt", "notes");
    // Lies beside the show file, outside its media folder. A deletion that went for the whole
    // project folder would take it along.
    Put(file.parent_path() / "neighbour.txt", "not the show's");
    // State 1 makes CloseShow ask. The answer is queued before the call because the box is raised
    // and answered inside it.
    show->SetState(1);
    dialogs.AnswerMessageBox(k.answer);
    const HRESULT hr = Driven([&] { return c->CloseShow(1, 0); });
    // Cancel stops the closing with E_FAIL and leaves the show in state 1, as it was. A "No"
    // closes with 0 and state 3, also for the opened show whose files are kept.
    EXPECT_EQ(hr, k.answer == IDCANCEL ? E_FAIL : 0);
    EXPECT_EQ(fs::exists(file), !k.deleted);
    EXPECT_EQ(fs::exists(media), !k.deleted);
    EXPECT_EQ(fs::exists(media / "RawCamera.source"), !k.deleted);
    EXPECT_TRUE(fs::exists(file.parent_path() / "neighbour.txt"));
    EXPECT_TRUE(fs::exists(opened));
    EXPECT_EQ(show->State(), k.answer == IDNO ? 3 : 1);
    EXPECT_FALSE(c->InBatch());
  }
  EXPECT_TRUE(dialogs.Unexpected().empty());
}

TEST_F(ProducerSteps, ANoToARecordedShowDeletesItsTakesAndPicturesMadeSinceItOpened) {
  const std::string showFile = MakeShow("shows/rec.tsh", Picture("p.png", "green-black"));
  const fs::path media = dir_ / "shows" / "rec_files";
  struct Case {
    int32_t state, rerecord, after;
    bool takesDeleted;
  };
  // Pictures made since the open are deleted in all three cases, but the takes go only from states
  // 7 and 8 and stay in state 4. The state afterwards varies as well: 5 for state 7 with a
  // rerecord state of 1, otherwise 3.
  const Case cases[] = {{7, 1, 5, true}, {8, 0, 3, true}, {4, 1, 3, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    if (c->Show()) c->Show()->SetState(3);
    const auto now = fs::file_time_type::clock::now();
    // Sets up a timeline around the open: old.png three hours before, the show file two,
    // earlier.png one, and the fresh files five minutes after. Only fresh.png may go, so the limit
    // has to be the time of the open and not the age of the show file.
    fs::last_write_time(showFile, now - std::chrono::hours(2));
    Put(media / "old.png", "old");
    fs::last_write_time(media / "old.png", now - std::chrono::hours(3));
    // Newer than the show file but older than this open: an earlier run's.
    Put(media / "earlier.png", "earlier");
    fs::last_write_time(media / "earlier.png", now - std::chrono::hours(1));
    ASSERT_EQ(Driven([&] { return c->OpenShow(Utf8ToUtf16(showFile)); }), 0);
    CQBShow* show = c->Show();
    Put(media / "fresh.png", "fresh");
    fs::last_write_time(media / "fresh.png", now + std::chrono::minutes(5));
    // As new as fresh.png but not a picture, so it has to survive: age alone is no ground for
    // deletion.
    Put(media / "fresh.txt", "not a picture");
    fs::last_write_time(media / "fresh.txt", now + std::chrono::minutes(5));
    // A take is spread over several files with one base name. Both of these must go together or
    // stay together.
    Put(media / "RawAudio2.source", "take");
    Put(media / "RawAudio2.stream0", "segment");
    show->SetState(k.state);
    show->SetRerecordState(k.rerecord);
    dialogs.AnswerMessageBox(IDNO);
    ASSERT_EQ(Driven([&] { return c->CloseShow(1, 0); }), 0);
    EXPECT_EQ(show->State(), k.after);
    EXPECT_TRUE(fs::exists(showFile));
    EXPECT_TRUE(fs::exists(media / "old.png"));
    EXPECT_TRUE(fs::exists(media / "earlier.png"));
    EXPECT_FALSE(fs::exists(media / "fresh.png"));
    EXPECT_TRUE(fs::exists(media / "fresh.txt"));
    EXPECT_EQ(fs::exists(media / "RawAudio2.source"), !k.takesDeleted);
    EXPECT_EQ(fs::exists(media / "RawAudio2.stream0"), !k.takesDeleted);
  }
}

TEST_F(ProducerSteps, AnOpenedShowBringsItsKeyerAndWizardSettings) {
  const std::string showFile = MakeShow("shows/keyed.tsh", Picture("p.png", "red-blue"));
  {
    // A second show object prepares the file: it is opened, changed, saved and destroyed before
    // the controller opens the same path. What the controller shows later can then only have come
    // from the file.
    auto show = std::make_unique<CQBShow>(c);
    ASSERT_EQ(show->Open(Utf8ToUtf16(showFile)), 0);
    show->SetKeyerVersion(0);
    IQBPropertySet* set = show->GetPropertySet();
    IQBPropertySet* wizard = nullptr;
    int32_t type = 0;
    // The length goes in as the room available for the value, here one pointer to the nested
    // property set.
    uint32_t length = sizeof(wizard);
    ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("ShowWizard"), &wizard, &length), 0);
    ASSERT_EQ(psetf(wizard, "ShowTemplate%S ShowKey%i", u"Templates/News_Evening_PAL.tsh", 3), 0);
    set->Release();
    ASSERT_EQ(show->Save(), 0);
  }
  // The controller starts at version 1 and the file holds 0, so the 0 found after the open proves
  // that the value was taken over from the show.
  ASSERT_EQ(c->KeyerVersion(), 1);
  ASSERT_EQ(Driven([&] { return c->OpenShow(Utf8ToUtf16(showFile)); }), 0);
  EXPECT_EQ(c->KeyerVersion(), 0);
  std::u16string templ;
  // Starts at -1, so the 3 expected below cannot be a leftover when the read changes nothing.
  int32_t key = -1;
  ASSERT_EQ(pgetf(c->Group(CQBTavCtrl::kShowWizard), "ShowTemplate%S ShowKey%i", &templ, &key), 0);
  EXPECT_EQ(templ, u"Templates/News_Evening_PAL.tsh");
  EXPECT_EQ(key, 3);
  EXPECT_FALSE(c->InBatch());
}

TEST_F(ProducerSteps, TheQuickSetupShowStartsRecordingThreeSecondsAfterItOpened) {
  const std::string showFile = MakeShow("quick/Quick.tsh", Picture("p.png", "red-blue"));
  IQBPropertySet* quick = c->Group(CQBTavCtrl::kQuickSetupShow);
  ASSERT_NE(quick, nullptr);
  psetf(quick, "Path%S Filename%S", W("quick/").c_str(), u"Quick");
  // The recording's first check asks about the free space: the sign that it started.
  QBSetFreeBytesProbe(&FakeFreeBytes);
  // One MiB, little enough for the check at the start of a recording to raise its box. The Cancel
  // queued next answers that box, and the director is idle again afterwards.
  g_free = 1u << 20;
  dialogs.AnswerMessageBox(IDCANCEL);
  ASSERT_EQ(Driven([&] { return c->OpenQuickSetupShow(); }), 0);
  const UINT_PTR timer = c->QuickSetupTimer();
  EXPECT_NE(timer, 0u);
  const size_t before = Boxes().size();
  // The driver may have moved the clock a few milliseconds past the arming.
  clock.AdvanceMs(2800);
  {
    // Handles only timer messages and uses no driver, so the clock stays at 2.8 s while they are
    // dispatched. PumpDue would let it run on and might reach the 3 s too early.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) DispatchMessageW(&msg);
  }
  EXPECT_EQ(c->QuickSetupTimer(), timer);
  EXPECT_EQ(Boxes().size(), before);
  // Brings the total to at least 3.1 s, just past the 3 s of the timer. The timer's identifier
  // then drops to 0 and exactly one new box has been asked.
  clock.AdvanceMs(300);
  PumpDue();
  EXPECT_EQ(c->QuickSetupTimer(), 0u);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), before + 1);
  EXPECT_EQ(boxes.back().type, 0x40031u);
  EXPECT_EQ(c->Director()->Mode(), kDirectorIdle);
  // Once only.
  clock.AdvanceMs(3500);
  PumpDue();
  // More than another full 3 s have gone by without a second box, so the timer does not repeat.
  EXPECT_EQ(Boxes().size(), before + 1);
}

// The export against the files the show names: every expected pair
// byte-equal, nothing else in the export, and the measured image bytes the
// os.stat sum of the pictures taken.
constexpr const char* kWalk = R"PY(
import filecmp, os, sys
src, root, images = sys.argv[1], sys.argv[2], int(sys.argv[3])
want = {}
total = 0
for line in open(os.path.join(src, "expected.txt")):
    target, source, kind = line.rstrip("\n").split("\t")
    want[os.path.join(root, target)] = source
    if kind == "image":
        total += os.stat(source).st_size
got = set()
for d, dirs, files in os.walk(root):
    for f in files:
        got.add(os.path.join(d, f))
bad = [t for t, s in want.items() if t not in got or not filecmp.cmp(t, s, shallow=False)]
extra = sorted(got - set(want))
if bad or extra:
    print("bad", bad, "extra", extra)
elif images >= 0 and images != total:
    print("images", images, total)
else:
    print("ok")
)PY";

TEST_F(ProducerSteps, AnExportCarriesTheContentsOfTheShowsInputs) {
  const std::string action = Picture("pictures/action.png", "red-blue");
  const std::string first = Picture("inputs/first.png", "green-black");
  const std::string third = Picture("inputs/third.png", "yellow-white");
  const std::string showFile = MakeShow("shows/show.tsh", action);
  {
    // Inputs 0 and 2 get stored backgrounds.
    auto show = std::make_unique<CQBShow>(c);
    ASSERT_EQ(show->Open(Utf8ToUtf16(showFile)), 0);
    IQBPropertySet* showSet = show->GetPropertySet();
    // Pairs an input number with its picture. Input 1 is left without one, so the export has to
    // cope with a gap and must not stop at the first empty input.
    for (const auto& [input, picture] : {std::pair<int32_t, std::string>{0, first}, {2, third}}) {
      CQBContent* content = nullptr;
      ASSERT_EQ(c->CreateContent(nullptr, 5, &content, nullptr), 0);
      ASSERT_NE(content, nullptr);
      const std::u16string path = Utf8ToUtf16(picture);
      content->SetPath(&path, false);
      IQBPropertySet* set = content->GetPropertySet();
      // The background is stored in the show's property set under the input's number. The show
      // receives the content's property set and not the content object, which is why the content
      // is deleted by hand below.
      ASSERT_EQ(showSet->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(input), AtomFromName("ShowBkgd"), &set,
                                 sizeof(set)),
                0);
      set->Release();
      delete content;
    }
    showSet->Release();
    ASSERT_EQ(show->Save(), 0);
  }
  // Opened afresh through the controller, so the backgrounds have been through the saved file
  // before they are exported. The check of input 0 makes sure of that, or the export would be
  // compared without its inputs.
  ASSERT_EQ(Driven([&] { return c->OpenShow(Utf8ToUtf16(showFile)); }), 0);
  ASSERT_NE(c->Show()->ActiveInputContent(0), nullptr);
  EXPECT_EQ(Utf16ToUtf8(c->Show()->ActiveInputContent(0)->GetFullPath()), first);

  struct Case {
    int32_t flags;
    bool contents;
  };
  // Only flag 0x04 brings the pictures along. With 0x00 and 0x02 the export is the show and its
  // media folder, and any Export_files entry would be reported as extra. Each case has its own
  // destination, so no files carry over from one to the next.
  for (const Case& k : {Case{0x04, true}, Case{0x00, false}, Case{0x02, false}}) {
    SCOPED_TRACE(k.flags);
    const fs::path dest = dir_ / ("dest" + std::to_string(k.flags));
    fs::create_directories(dest);
    // Written anew for each case: the target below the exported folder, its source, and the kind,
    // separated by tabs. The kind "image" marks the files whose sizes the script adds up.
    std::ofstream expected(dir_ / "expected.txt");
    expected << "show.tsh\t" << showFile << "\tother\n";
    for (const auto& entry : fs::directory_iterator(dir_ / "shows" / "show_files"))
      expected << "show_files/" << entry.path().filename().string() << "\t" << entry.path().string() << "\tother\n";
    if (k.contents) {
      for (const std::string& p : {action, first, third})
        expected << "show_files/Export_files/" << fs::path(p).filename().string() << "\t" << p << "\timage\n";
    }
    // Flushes the list to disk before Python reads it; the stream itself lives on to the end of
    // the loop.
    expected.close();

    Notification note;
    // The wait is inside the driven call because the export may go on after ExportProject has
    // returned, and the clock has to keep moving until its end is reported. The notification
    // outlives both this call and EndExport.
    ASSERT_EQ(Driven([&] {
                const HRESULT hr = c->ExportProject(Utf8ToUtf16(dest.string()), k.flags, &note);
                EXPECT_TRUE(note.WaitForEnd());
                return hr;
              }),
              0);
    Driven([&] { return c->EndExport(); });
    // Exactly one end report, with code 0: a second report would fail here as well.
    EXPECT_EQ(note.errors, std::vector<HRESULT>{0});
    EXPECT_FALSE(c->InBatch());
    std::vector<std::string> walk;
    // The image total is given as -1, which makes the script skip the comparison of sizes and
    // check the files alone.
    ASSERT_EQ(plvtest::RunProgramLines({"python3", "-c", kWalk, dir_.string(), (dest / "show").string(), "-1"},
                                       (dir_ / "walk.txt").string(), &walk),
              0);
    EXPECT_EQ(walk, std::vector<std::string>{"ok"});

    // Measuring into the same destination fills in the sizes. The second walk checks the image
    // bytes against the sources, which is 0 when the flags take no pictures, and also shows that
    // measuring left the exported tree as it was.
    QBExportSizes sizes{};
    ASSERT_EQ(Driven([&] { return c->ExportProjectAlt(Utf8ToUtf16(dest.string()), k.flags, &sizes); }), 0);
    ASSERT_EQ(plvtest::RunProgramLines(
                  {"python3", "-c", kWalk, dir_.string(), (dest / "show").string(), std::to_string(sizes.images)},
                  (dir_ / "walk.txt").string(), &walk),
              0);
    EXPECT_EQ(walk, std::vector<std::string>{"ok"});
    EXPECT_FALSE(c->InBatch());
  }
}

}  // namespace

namespace {

// Covers both ways to a show, new and opened, and an open that fails. The advance amount is taken
// from the view only when a show is presented.
TEST_F(ProducerSteps, PresentedShowsTakeTheAdvanceAmountFromTheViewAndEndTheirLoading) {
  const std::string saved = MakeShow("shows/Saved.tsh", Picture("p.png", "green-white"));
  struct Case {
    const char* name;
    std::string open;  // empty: a new blank show
    HRESULT result;
    int32_t advance;   // the view's line height, or the amount left as it was
  };
  const Case cases[] = {
      {"new", "", 0, 22},
      {"open", saved, 0, 22},
      {"open missing", (dir_ / "shows" / "Missing.tsh").string(), static_cast<HRESULT>(0xC66D0001), 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (c->Show()) c->Show()->SetState(3);
    // Differs from the view's 22, so the amount read afterwards tells whether it was replaced.
    // After the failed open it must still be 7.
    c->SetAdvanceAmount(7);
    const HRESULT rc = Driven([&] { return k.open.empty() ? c->NewShow(0) : c->OpenShow(W(k.open)); });
    EXPECT_EQ(rc, k.result);
    EXPECT_EQ(c->AdvAmt(), k.advance);
    ASSERT_NE(c->Show(), nullptr);
    // Holds after the failed open too: there is still a show, and it is not left marked as
    // loading.
    EXPECT_FALSE(c->Show()->IsLoading());
  }
}

}  // namespace
