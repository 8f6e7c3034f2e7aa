// The publishing wizard in-process: the sheet run by RunPublishingWizard and
// driven from the modal-dialog hook. Routing by publishing type and format,
// Cancel restoring the settings byte for byte, the target names the format
// page makes of typed and chosen names, the overwrite and size checks, the
// summary's size, warning and download lines, and the size texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/GraphNotify.h"
#include "platform/ui/DeviceNotification.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/PubPropSheet.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/RealWrapper.h"
#include "studio/publishing/SizeTexts.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "platform/dshow/DShowTypes.h"

namespace fs = std::filesystem;

namespace {

// What one message box was given. Tests compare the string ids and flags, which do not change with
// the wording of the resource pack.
struct Box {
  UINT textId, captionId, flags;
  std::u16string text;
};

// Boxes recorded and answered from a queue (Cancel when it is empty).
class RecordingHost final : public IPublishHost {
 public:
  // Records the box before it looks for an answer, so an unforeseen box still shows in the list.
  // Answers are used up from the front: with one Yes queued, a second box gets Cancel.
  int MessageBox(HWND, UINT textId, const std::u16string& text, UINT captionId, UINT flags) override {
    boxes.push_back({textId, captionId, flags, text});
    if (answers.empty()) return kAnswerCancel;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  // Keeps the address and reports 0 without starting a program, so a test can check what would
  // have been opened.
  int OpenDocument(const std::u16string& path) override {
    opened.push_back(path);
    return 0;
  }
  std::vector<Box> boxes;
  std::deque<int> answers;
  std::vector<std::u16string> opened;
};

using Step = std::function<void(plvui::WizardSheet&)>;
// Global because the hook is a plain function that gets a window and a template id, with no place
// for a test's own data. TearDown empties both lists for the next test.
std::vector<Step> g_steps;
// The dialogs the pages opened over the sheet (each answered Cancel).
std::vector<int> g_dialogs;

// Called for each modal dialog, also for one that a step opens while the loop below is still
// running. For the sheet it plays the steps and returns no answer of its own, so the sheet's
// result stands; another dialog is noted and cancelled.
std::optional<int> RunSteps(HWND, int templateId) {
  if (templateId != plvui::WizardSheet::kHookTemplateId) {
    g_dialogs.push_back(templateId);
    return IDCANCEL;
  }
  plvui::WizardSheet* sheet = plvui::WizardSheet::Running();
  for (Step& step : g_steps) {
    // A step may finish or cancel the wizard. The sheet is then gone or hidden, and the steps left
    // over must not touch it.
    if (!sheet->Window() || !IsWindowVisible(sheet->Window())) break;
    step(*sheet);
  }
  // Ends a run whose steps stop on some page. Tests rely on it: steps without Finish come out as
  // cancelled, with the result 1, and the sheet does not wait for a user.
  if (sheet->Window() && IsWindowVisible(sheet->Window())) sheet->Press(PSBTN_CANCEL);
  return std::nullopt;
}

// Turns a set into the text of its file, so that two states can be compared byte for byte,
// including properties the test does not know by name.
std::string Dump(IQBPropertySet* set, const fs::path& file) {
  SavePropertySetFile(Utf8ToUtf16(file.string()).c_str(), set);
  return plvtest::ReadWholeFile(file);
}

// Gives each test a property set with a short show in it, a host that records boxes, and the
// step-playing hook. Settings changed inside a run are undone when it ends in Cancel, so tests
// read them from within a step.
class PublishWizardTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "out");
    ASSERT_TRUE(InitUiApplication());
    // The pack stays loaded for the whole process, so the first test loads it and later ones find
    // it in place.
    if (!GetResourcePackModule()) {
      HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
      ASSERT_NE(nullptr, pack);
      SetResourceModule(pack);
    }
    ASSERT_EQ(0, CreatePropertySet(&set_));
    // The path is stored with its closing slash. FrameCount counts units of 100 ns, so the
    // 10,000,000 below is one second and the 80,000,000 of the size test is eight.
    const std::u16string out = W("out") + u"/";
    // One second of video at the given rates.
    psetf(set_, "PublishType%i WhatIndex%i TargetPath%S ShowName%S FrameCount%L BitRate%ui AudioBitRate%ui", 1, 2,
          out.c_str(), u"clip", int64_t{10000000}, uint32_t{800000}, uint32_t{8000});
    SetPublishHost(&host_);
    plvui::SetModalDialogHook(RunSteps);
  }
  // Takes back the hook, the host and the probe first, since these pointers refer to objects of
  // the test that are about to go or, for the probe, are already gone. The set is tested for null
  // because SetUp may have stopped before making it.
  void TearDown() override {
    plvui::SetModalDialogHook(nullptr);
    SetPublishHost(nullptr);
    SetPubVolumeProbeForTesting(nullptr);
    g_steps.clear();
    g_dialogs.clear();
    if (set_) set_->Release();
    TempFolderTest::TearDown();
  }
  // Runs the wizard over the steps; 1 cancelled, 0 finished.
  HRESULT Run(std::vector<Step> steps) {
    // The steps stay in the global list after the run, together with references to the test's
    // locals, but they are played only while a wizard is up.
    g_steps = std::move(steps);
    bool clear = false;
    return RunPublishingWizard(set_, nullptr, nullptr, nullptr, nullptr, &clear);
  }
  std::u16string Text(const char* key) const {
    std::u16string v;
    pgetf(set_, (std::string(key) + "%S").c_str(), &v);
    return v;
  }
  int32_t Int(const char* key) const {
    // Starts from -99, a value no test expects, so a read that stores nothing cannot pass for a
    // real 0 or -1.
    int32_t v = -99;
    pgetf(set_, (std::string(key) + "%i").c_str(), &v);
    return v;
  }
  // The step makers bind their arguments now and look up the sheet's current page when the step is
  // played, so the order in the list decides which page a step acts on.
  static Step Press(int button) {
    return [button](plvui::WizardSheet& s) { s.Press(button); };
  }
  static Step Click(int id) {
    // SendMessage returns after the page has handled the click, so the next step sees its effect
    // without pumping messages.
    return [id](plvui::WizardSheet& s) { SendMessageW(GetDlgItem(s.CurrentPage(), id), BM_CLICK, 0, 0); };
  }
  // Replaces the whole text of the control. The tests treat it as typing, so the page has not yet
  // stored the name when the step returns; leaving the page does that.
  static Step Type(int id, std::u16string text) {
    return [id, text](plvui::WizardSheet& s) { SetDlgItemTextW(s.CurrentPage(), id, text.c_str()); };
  }
  // Appends the template id of the page that is showing. After a refused Next this is still the
  // old page, which is how tests see that the wizard stayed.
  static Step Record(std::vector<int>* pages) {
    return [pages](plvui::WizardSheet& s) { pages->push_back(s.CurrentTemplateId()); };
  }
  static std::u16string ItemText(plvui::WizardSheet& s, int id) {
    WCHAR text[1024] = {};
    GetDlgItemTextW(s.CurrentPage(), id, text, 1024);
    return text;
  }

  // Holds the reference that CreatePropertySet hands out; TearDown releases it.
  IQBPropertySet* set_ = nullptr;
  RecordingHost host_;
};

TEST_F(PublishWizardTest, NextRoutesByPublishingTypeAndFormatAndBackRetraces) {
  struct Case {
    int32_t type;
    int32_t what;  // the format page's radio button, -1 none
    std::vector<int> forward;
  };
  // Indexed by WhatIndex: 0 is 14056 and 3 is 14719. Entry 1, RealMedia, has no case here because
  // this run has no wrapper for it.
  const int kFormat[] = {14056, 14057, 14058, 14719};
  // RealMedia needs its runtime: unavailable, a stored choice falls back to Windows Media.
  const Case cases[] = {
      {1, 0, {14001, 14002, 14003, 14011}}, {1, 2, {14001, 14002, 14008, 14011}},
      {1, 3, {14001, 14002, 14714, 14011}}, {2, 2, {14001, 14002, 14008, 14011}},
      {3, 3, {14001, 14002, 14714, 14011}}, {5, 0, {14001, 14326, 14002, 14003, 14011}},
      {6, 3, {14001, 14002, 14714, 14011}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " what " + std::to_string(c.what));
    // Host and Login are given to all cases, because the types that upload stop on the format page
    // when the account is incomplete.
    psetf(set_, "PublishType%i WhatIndex%i Host%S Login%S", c.type, c.what < 0 ? 0 : c.what, u"h", u"l");
    // More answers than a case needs, so no question holds up the route. Assigning also drops what
    // the case before left over.
    host_.answers.assign(8, kAnswerYes);
    std::vector<int> pages, back;
    std::vector<DWORD> buttons;
    std::vector<Step> steps = {Record(&pages), [&](plvui::WizardSheet& s) { buttons.push_back(s.Buttons()); }};
    // Each Next adds one page and one button mask. For {14001, 14002, 14003, 14011} the record
    // made on opening plus three rounds give four of each.
    for (size_t i = 1; i < c.forward.size(); ++i) {
      // The format is clicked just before leaving 14002, wherever that page stands: it is round 2
      // for most types but round 3 for type 5, which has 14326 in between.
      if (c.forward[i - 1] == 14002 && c.what >= 0) steps.push_back(Click(kFormat[c.what]));
      steps.push_back(Press(PSBTN_NEXT));
      steps.push_back(Record(&pages));
      steps.push_back([&](plvui::WizardSheet& s) { buttons.push_back(s.Buttons()); });
    }
    // One Back fewer than there are pages, which ends on the first page; the hook then cancels,
    // hence the 1 expected from Run.
    for (size_t i = 1; i < c.forward.size(); ++i) {
      steps.push_back(Press(PSBTN_BACK));
      steps.push_back(Record(&back));
    }
    EXPECT_EQ(1, Run(steps));
    EXPECT_EQ(c.forward, pages);
    // The way back without the page it starts from: 14001, 14002, 14003, 14011 becomes 14003,
    // 14002, 14001.
    std::vector<int> expectedBack(c.forward.rbegin() + 1, c.forward.rend());
    EXPECT_EQ(expectedBack, back);
    ASSERT_EQ(c.forward.size(), buttons.size());
    EXPECT_EQ(PSWIZB_NEXT, buttons.front());  // no Back on the first page
    EXPECT_EQ(PSWIZB_BACK | PSWIZB_FINISH, buttons.back());
  }
}

TEST_F(PublishWizardTest, RealMediaIsOfferedWithItsRuntimeAndItsPageLoadsTheChosenProfile) {
  // The folder stays empty; LoadSdk is expected to accept it, and the wrapper then makes RealMedia
  // available to the wizard.
  fs::create_directories(dir_ / "RealDLLs");
  IQBRealWrapper* wrapper = CreateRealWrapper();
  ASSERT_TRUE(wrapper);
  ASSERT_EQ(S_OK, wrapper->LoadSdk(W("RealDLLs")));
  // The shipped RealMedia jobs in the profile folder (the program's own pack is not loaded here).
  fs::create_directories(dir_ / "profiles");
  // The sources are named in capitals, as QBREALCUSTOM.RPJF, and the copies in mixed case, as
  // QBRealCustom.rpjf. Both spellings matter on a file system that tells case apart. The cast is
  // there because toupper is undefined for negative characters.
  for (const char* n : {"1", "2", "3", "Custom"}) {
    std::string upper = n;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    fs::copy_file(std::string(PLV_SOURCE_DIR) + "/resources/program/files/PROFILES/QBREAL" + upper + ".RPJF",
                  dir_ / "profiles" / (std::string("QBReal") + n + ".rpjf"));
  }
  psetf(set_, "ProfilePath%S", W("profiles").c_str());
  struct Case {
    int32_t type, index;
    bool offered;
    std::vector<int> forward;
    std::u16string name;  // the target after the profile page
  };
  // Shipped profile 0 is constant (".rm"), profile 1 variable (".rmvb"); a video-blog service has no RealMedia.
  const Case cases[] = {
      {1, 0, true, {14001, 14002, 14009, 14011}, u"clip.rm"},
      {1, 1, true, {14001, 14002, 14009, 14011}, u"clip.rmvb"},
      {6, 0, false, {14001, 14002, 14714, 14011}, u"clip.flv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " index " + std::to_string(c.index));
    // The video-blog case starts from WhatIndex 3 because RealMedia is closed to it; the others
    // start with RealMedia already chosen, so no format is clicked below.
    psetf(set_, "PublishType%i WhatIndex%i RMProfileIndex%i Host%S Login%S", c.type, c.type == 6 ? 3 : 1, c.index,
          u"h", u"l");
    // With no stored name the wizard has to make one, so the expected "clip.rm" or "clip.rmvb"
    // cannot be left over from an earlier case.
    set_->RemoveProp(AtomFromName("TargetName"), 0, QBPS_DEFAULT_INDEX, true);
    host_.answers.assign(8, kAnswerYes);
    // Made anew for each case and given the wrapper, which is why the wrapper is released after
    // the loop, when the last manager has gone out of scope.
    CProfileManager profiles;
    profiles.Init(set_, nullptr, wrapper);
    std::vector<int> pages;
    bool enabled = false;
    std::u16string name;
    // Fills the global list directly, because Run passes no profile manager. The RealMedia button
    // is read on the format page, and the name after the profile page has been left, when its
    // extension follows the profile.
    g_steps = {Record(&pages), Press(PSBTN_NEXT), Record(&pages),
               [&](plvui::WizardSheet& s) { enabled = IsWindowEnabled(GetDlgItem(s.CurrentPage(), 14057)); },
               Press(PSBTN_NEXT), Record(&pages), Press(PSBTN_NEXT), Record(&pages),
               [&](plvui::WizardSheet&) { name = Text("TargetName"); }};
    bool clear = false;
    EXPECT_EQ(1, RunPublishingWizard(set_, &profiles, nullptr, nullptr, nullptr, &clear));
    EXPECT_EQ(c.offered, enabled);
    EXPECT_EQ(c.forward, pages);
    EXPECT_EQ(c.name, name);
  }
  wrapper->Release();
}

TEST_F(PublishWizardTest, CancelLeavesTheSettingsByteEqualAndFinishKeepsNoRender) {
  psetf(set_, "NoRender%b WhatIndex%i", 1, 0);
  // Taken before the wizard starts, as the sheet writes to the set while the user moves through
  // it.
  const std::string before = Dump(set_, dir_ / "before.xml");
  // Changes the type, the format and the name, goes back and changes the type again, so Cancel has
  // to undo writes made by several pages and in both directions.
  EXPECT_EQ(1, Run({Click(14055), Press(PSBTN_NEXT), Click(14719), Type(14026, u"other"), Press(PSBTN_BACK),
                    Click(14054), Press(PSBTN_NEXT)}));
  EXPECT_EQ(before, Dump(set_, dir_ / "after.xml"));
  // A web page's folder made by the format page goes again when the wizard is cancelled.
  psetf(set_, "PublishType%i TargetName%S", 5, u"site/page.wmv");
  // The two Next steps go through the web page's own page to the format page, and the folder is
  // already there when that page shows. The check sits in a step because the cancel that follows
  // removes it.
  EXPECT_EQ(1, Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT), [&](plvui::WizardSheet&) {
                      EXPECT_TRUE(fs::is_directory(dir_ / "out/site"));
                    }}));
  EXPECT_FALSE(fs::exists(dir_ / "out/site"));
}

TEST_F(PublishWizardTest, FormatPageMakesTargetNamesOfWhatIsTyped) {
  struct Case {
    int32_t what;
    std::u16string typed, name, fullnameEnd;
  };
  // In the first row ':' and '*' become '_' and the typed .mp4 gives way to .flv. The second keeps
  // blank and '#' in the name but not in the file, where each turns into its own '_'. The third
  // loses its outer blanks. In the last, five forbidden characters make five underscores.
  const Case cases[] = {
      {3, u"a:b*c.mp4", u"a_b_c.flv", u"/out/a_b_c.flv"},
      {3, u"my clip #2", u"my clip #2.flv", u"/out/my_clip__2.flv"},
      {3, u"   spaced  ", u"spaced.flv", u"/out/spaced.flv"},
      {2, u"q?\"<>|x", u"q_____x.avi", u"/out/q_____x.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.typed));
    psetf(set_, "WhatIndex%i", c.what);
    // Each case begins without a stored name, so the result comes from the typed text alone.
    set_->RemoveProp(AtomFromName("TargetName"), 0, QBPS_DEFAULT_INDEX, true);
    std::u16string shown, name, full;
    // Next makes the page store the name, and Back shows the page again, so the edit proves that
    // the corrected name and not the typed one is displayed.
    Run({Press(PSBTN_NEXT), Type(14026, c.typed), Press(PSBTN_NEXT), Press(PSBTN_BACK), [&](plvui::WizardSheet& s) {
           shown = ItemText(s, 14026), name = Text("TargetName"), full = Text("TargetFullname");
         }});
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.name, shown);
    // The full name begins with the temporary folder, so its end is compared. The length test
    // comes first because the subtraction would wrap round for a shorter string.
    EXPECT_TRUE(full.size() >= c.fullnameEnd.size() &&
                full.compare(full.size() - c.fullnameEnd.size(), c.fullnameEnd.size(), c.fullnameEnd) == 0)
        << Utf16ToUtf8(full);
  }
  // Too long a name is refused and never cut: the page stays.
  std::vector<int> pages;
  Run({Press(PSBTN_NEXT), Type(14026, std::u16string(300, u'n')), Press(PSBTN_NEXT), Record(&pages)});
  EXPECT_EQ(std::vector<int>{14002}, pages);
  ASSERT_FALSE(host_.boxes.empty());
  EXPECT_EQ(14249u, host_.boxes.back().captionId);
}

TEST_F(PublishWizardTest, FormatChangeAndTheFileDialogRederiveTheTarget) {
  // Starts as Windows Media with a matching extension, so the change to .flv can come from nothing
  // but the click on the new format.
  psetf(set_, "WhatIndex%i TargetName%S", 0, u"clip.wmv");
  std::u16string shown;
  int32_t mime = -1;
  // Reads the name straight after the click: the extension changes at once, without leaving the
  // page.
  Run({Press(PSBTN_NEXT), Click(14719), [&](plvui::WizardSheet& s) { shown = ItemText(s, 14026), mime = Int("GlintraMimeType"); }});
  EXPECT_EQ(u"clip.flv", shown);
  EXPECT_EQ(0, mime);
  // A web page chosen as DIR/Out/Clips/show.htm lives in the Clips folder of DIR/Out.
  psetf(set_, "PublishType%i WhatIndex%i TargetName%S", 5, 0, u"clip/clip.wmv");
  plvui::ScriptedDialogService dialogs;
  // The path that the browse button 14027 is to get from the file dialog. Its .htm does not last:
  // the stored name takes the extension of the chosen format.
  dialogs.AnswerFile(W("Out/Clips/show.htm"));
  std::u16string path, name;
  // Back leaves the format page and stores the choice. The last folder moves into the name and the
  // rest stays as the path, so DIR/Out/Clips/show.htm ends as DIR/Out/ and Clips/show.wmv.
  Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Click(14027), Press(PSBTN_BACK),
       [&](plvui::WizardSheet&) { path = Text("TargetPath"), name = Text("TargetName"); }});
  EXPECT_EQ(W("Out") + u"/", path);
  EXPECT_EQ(u"Clips/show.wmv", name);
}

TEST_F(PublishWizardTest, OverwriteIsAskedOnceAndFoldersOrReadOnlyFilesAreRefused) {
  Put("out/clip.avi", "old");
  host_.answers = {kAnswerYes};
  std::vector<int> pages;
  // The first crossing asks and gets the one queued Yes. Going back and on again must not ask a
  // second time; if it did, the empty queue would answer Cancel and the page would stay on 14002.
  Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_BACK), Press(PSBTN_NEXT), Record(&pages)});
  EXPECT_EQ(std::vector<int>{14008}, pages);
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ(14249u, host_.boxes[0].textId);
  EXPECT_EQ(14191u, host_.boxes[0].captionId);
  EXPECT_EQ(kBoxYesNo, host_.boxes[0].flags);
  // No to the question stays.
  host_.boxes.clear();
  pages.clear();
  // The queue is empty now, so the question gets Cancel. Anything but Yes counts as a refusal, and
  // the file keeps its place.
  Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Record(&pages)});
  EXPECT_EQ(std::vector<int>{14002}, pages);
  fs::remove(dir_ / "out/clip.avi");
  // A folder under the target's very name cannot be replaced by a file, so the wizard states this
  // in a box with OK alone and does not ask.
  fs::create_directories(dir_ / "out/clip.avi");
  host_.boxes.clear();
  Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT)});
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ(14384u, host_.boxes[0].textId);
  EXPECT_EQ(kBoxOk, host_.boxes[0].flags);
  fs::remove(dir_ / "out/clip.avi");
  Put("out/clip.avi", "old");
  ::chmod((dir_ / "out/clip.avi").c_str(), 0444);
  host_.boxes.clear();
  // A file without write permission gets a box of its own, with another text than the folder's,
  // and again no choice to go on.
  Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT)});
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ(14393u, host_.boxes[0].textId);
  EXPECT_EQ(kBoxOk, host_.boxes[0].flags);
}

TEST_F(PublishWizardTest, SizeCheckWarnsOnlyOnFatVolumesFromFourGigabytes) {
  std::string fileSystem = "vfat";
  // The first function reports free bytes, here 2^40, far more than any case needs, so the room
  // check stays quiet in the loop. The second reads the local by reference, so each case can
  // change the file system.
  PubVolumeProbe probe{[](const std::u16string&) { return uint64_t{1} << 40; },
                       [&](const std::u16string&) { return fileSystem; }};
  SetPubVolumeProbeForTesting(&probe);
  // The page is used without a sheet or a window; SetContext hands it the property set that the
  // estimate and the check work from.
  CPubLastDlg page;
  page.SetContext(nullptr, set_, nullptr, nullptr, nullptr);
  struct Case {
    uint32_t bitRate;
    const char* fs;
    bool box;
  };
  // 8 s: bytes = trunc((8 x rate + 8 x 1) / 8 + 0.5) = rate + 1.
  const Case cases[] = {{4294967294u, "vfat", true}, {4294967293u, "vfat", false}, {4294967294u, "msdos", true},
                        {4294967294u, "ext4", false}, {4294967294u, "exfat", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitRate) + " " + c.fs);
    // 80,000,000 units are 8 s. A rate of 4294967294 gives 4294967295 bytes, which is 2^32 - 1 and
    // warns; a rate one lower gives one byte less and does not. So the cases sit on both sides of
    // the limit.
    psetf(set_, "FrameCount%L BitRate%ui AudioBitRate%ui", int64_t{80000000}, c.bitRate, uint32_t{1});
    fileSystem = c.fs;
    // Read again after the set has changed, so that the page works with this case's values.
    page.ReadCommonSettings();
    EXPECT_EQ(int64_t{c.bitRate} + 1, page.EstimateOutputBytes(nullptr, nullptr));
    host_.boxes.clear();
    // The FAT box is a warning that OK passes, which is why the check succeeds for each case, with
    // or without a box.
    host_.answers = {kAnswerOk};
    EXPECT_TRUE(page.CheckDiskSpace());
    EXPECT_EQ(c.box ? 1u : 0u, host_.boxes.size());
    if (c.box) {
      EXPECT_EQ(14193u, host_.boxes[0].textId);
    }
  }
  // Too little room: the box, and Cancel stays.
  probe.freeBytes = [](const std::u16string&) { return uint64_t{1000}; };
  // The last case left "exfat" behind, so no FAT warning joins in and the missing room accounts
  // for the single box. With no answer queued the box is cancelled and the check fails.
  host_.boxes.clear();
  host_.answers.clear();
  EXPECT_FALSE(page.CheckDiskSpace());
  ASSERT_EQ(1u, host_.boxes.size());
  EXPECT_EQ(14187u, host_.boxes[0].textId);
  // A missing value: no estimate, refused without a box.
  set_->RemoveProp(AtomFromName("AudioBitRate"), 0, QBPS_DEFAULT_INDEX, true);
  // The estimate notices the missing rate without a new ReadCommonSettings. It answers -1, which
  // the check takes as a failure and not as a small size.
  host_.boxes.clear();
  EXPECT_EQ(-1, page.EstimateOutputBytes(nullptr, nullptr));
  EXPECT_FALSE(page.CheckDiskSpace());
  EXPECT_TRUE(host_.boxes.empty());
  // The video-hosting service's estimate carries 50,000 bits more.
  psetf(set_, "AudioBitRate%ui PublishType%i", uint32_t{8000}, 1);
  page.ReadCommonSettings();
  const int64_t file = page.EstimateOutputBytes(nullptr, nullptr);
  psetf(set_, "PublishType%i", 6);
  page.ReadCommonSettings();
  // 50,000 bits are 6,250 bytes. Length and rates are the same for both estimates, so the
  // difference is the type's alone.
  EXPECT_EQ(file + 6250, page.EstimateOutputBytes(nullptr, nullptr));
}

TEST_F(PublishWizardTest, SummaryShowsTheMailWarningAndDownloadTimes) {
  struct Case {
    uint32_t bitRate;
    bool warning;
  };
  // One second: bytes = (rate + 1) / 8 rounded.
  for (const Case& c : {Case{25292919, true}, Case{25292911, false}}) {
    psetf(set_, "PublishType%i WhatIndex%i BitRate%ui AudioBitRate%ui", 2, 2, c.bitRate, uint32_t{1});
    // Starts as the opposite of what is expected, so the case fails if the wizard does not get as
    // far as the last step.
    bool visible = !c.warning;
    std::u16string t1, t2, t3;
    Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_NEXT), [&](plvui::WizardSheet& s) {
           visible = IsWindowVisible(GetDlgItem(s.CurrentPage(), 14118));
           t1 = ItemText(s, 14117), t2 = ItemText(s, 14123), t3 = ItemText(s, 14124);
         }});
    EXPECT_EQ(c.warning, visible) << c.bitRate;
    // The times come from the rounded byte count and not from the bit rate. For the larger file
    // 25292920 bits make 632, 229 and 21 seconds at the three line speeds, as integer division
    // drops the rest.
    const int64_t bits = (c.warning ? int64_t{3161615} : int64_t{3161614}) * 8;
    std::u16string e1, e2, e3;
    FormatDuration(bits / 40000, &e1, true);
    FormatDuration(bits / 110000, &e2, true);
    FormatDuration(bits / 1200000, &e3, true);
    EXPECT_EQ(e1, t1);
    EXPECT_EQ(e2, t2);
    EXPECT_EQ(e3, t3);
  }
}

TEST_F(PublishWizardTest, SizeTextsUseTheUnitStrings) {
  struct Size {
    int64_t n;
    std::u16string shortNumber;
    UINT unit;
    std::u16string exact;
  };
  // Sizes step by 1024: 1536 is 1.5 of the next unit, while 1023 is still counted in bytes. The
  // second text gives the full count in bytes, with commas between thousands.
  for (const Size& c : {Size{1536, u"1.5", 14237, u"1,536"}, Size{1048576, u"1", 14236, u"1,048,576"},
                        Size{1023, u"1023", 14238, u"1,023"}, Size{0, u"0", 14238, u"0"}}) {
    std::u16string a, b;
    FormatByteSize(c.n, &a, &b);
    EXPECT_EQ(c.shortNumber + u" " + PubString(c.unit), a) << c.n;
    EXPECT_EQ(c.exact + u" " + PubString(14238), b) << c.n;
  }
  struct Rate {
    int64_t n;
    std::u16string number;
    UINT unit;
  };
  // Rates step by 1000 and show up to two decimals, so 1048576 reads 1.05. Exactly 1000000 still
  // reads 1000 in the smaller unit; the larger one begins somewhere above it.
  for (const Rate& c : {Rate{128000, u"128", 14215}, Rate{1000000, u"1000", 14215}, Rate{1500000, u"1.5", 14310},
                        Rate{1048576, u"1.05", 14310}, Rate{1250000000, u"1.25", 14368}}) {
    std::u16string a;
    FormatBitRate(c.n, &a);
    EXPECT_EQ(c.number + u" " + PubString(c.unit), a) << c.n;
  }
  std::u16string none;
  // A rate of zero has a text of its own, with no number in front.
  FormatBitRate(0, &none);
  EXPECT_EQ(PubString(14318), none);
  auto piece = [](int n, UINT unit) { return Utf8ToUtf16(std::to_string(n)) + u" " + PubString(unit); };
  struct Duration {
    int64_t s;
    bool seconds;
    std::u16string text;
  };
  // One and several have separate unit strings, and zero takes the plural. At most two units are
  // shown: 3661 s is an hour and a minute, and its last second is dropped. Without seconds 90
  // becomes one minute, but 30 is still given in seconds because there is no larger unit to show.
  const Duration durations[] = {
      {0, true, piece(0, 14234)},  {1, true, piece(1, 14233)},
      {61, true, piece(1, 14231) + u", " + piece(1, 14233)}, {3600, true, piece(1, 14229)},
      {3661, true, piece(1, 14229) + u", " + piece(1, 14231)}, {7200, true, piece(2, 14230)},
      {90, false, piece(1, 14231)}, {30, false, piece(30, 14234)},
  };
  for (const Duration& d : durations) {
    std::u16string text;
    FormatDuration(d.s, &text, d.seconds);
    EXPECT_EQ(d.text, text) << d.s;
  }
  // The last part of the path alone is changed: the blank in "My Videos" stays, while the blank
  // and the '#' of the file each become '_'. Both kinds of slash end the folder part.
  std::u16string path = u"/My Videos/my show #1.flv";
  MakeSafeFileName(&path);
  EXPECT_EQ(u"/My Videos/my_show__1.flv", path);
  path = u"C:\\My Videos\\a b.wmv";
  MakeSafeFileName(&path);
  EXPECT_EQ(u"C:\\My Videos\\a_b.wmv", path);
}

}  // namespace

namespace {

// The DV page against a virtual deck whose put_Mode calls are logged.
TEST_F(PublishWizardTest, TapePageDrivesTheDeckAndStoresItsChoices) {
  if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "ffmpeg not installed";
  // A fifth of a second of DV video, made on the spot, is what the virtual deck plays.
  ASSERT_EQ(0, plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=720x480:rate=30000/1001:d=0.2", "-target", "ntsc-dv",
                                    (dir_ / "clip.dv").string()}));
  // The deck is described by one line: its clip, its type, the file that logs each mode it is
  // sent, and an order to refuse play three times.
  Put("devices.txt", "dv \"Deck\" clip=" + (dir_ / "clip.dv").string() + " type=vcr modes=" +
                         (dir_ / "modes.txt").string() + " refuse=play:3\n");
  // Set before the wizard runs, because the DV page looks for its devices when it is opened.
  setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
  // 35 lies beyond the pre-roll the page allows, so the edit is expected to show 20.
  psetf(set_, "PublishType%i TapePreRoll%i", 4, 35);
  DWORD buttons = 0;
  std::u16string preroll, timecode, device;
  int32_t storedPreroll = -1, twoPass = -1;
  const int kFF = 14135, kPlay = 14134;
  Run({Press(PSBTN_NEXT), [&](plvui::WizardSheet& s) {
         buttons = s.Buttons();
         preroll = ItemText(s, 14289);
         // Sends the timer's message by hand, so the time code is filled in at once and the test
         // need not wait for a tick.
         SendMessageW(s.CurrentPage(), WM_TIMER, CPubDVTransmitDlg::kTimerId, 0);
         timecode = ItemText(s, 14151);
       },
       Click(kFF), Click(kPlay), Click(kFF), Click(kFF), Type(14289, u""), Press(PSBTN_NEXT),
       [&](plvui::WizardSheet&) {
         storedPreroll = Int("TapePreRoll"), twoPass = Int("TwoPassEncoding"), device = Text("DeviceName");
       }});
  unsetenv("PLV_VIRTUAL_DEVICES");
  EXPECT_EQ(PSWIZB_BACK | PSWIZB_NEXT, buttons);  // a VCR: Next
  EXPECT_EQ(u"20", preroll);                      // 35 shown as the largest, 20
  ASSERT_EQ(11u, timecode.size()) << Utf16ToUtf8(timecode);
  // Two digits for each of four fields with colons between them: eleven characters, with the
  // separators at 2, 5 and 8.
  for (size_t i : {2u, 5u, 8u}) EXPECT_EQ(u':', timecode[i]);
  // Fast forward winds while stopped and plays fastest while playing; the
  // refused play is tried again; the same button twice sends one mode.
  std::vector<std::string> modes;
  std::ifstream log(dir_ / "modes.txt");
  for (std::string line; std::getline(log, line);) modes.push_back(line);
  // The first click logs FF. Play is then logged four times, for three refusals and the one that
  // is accepted. The next click on fast forward sends the last entry, and its repetition adds
  // nothing.
  const std::vector<std::string> expected = {std::to_string(ED_MODE_FF),   std::to_string(ED_MODE_PLAY),
                                             std::to_string(ED_MODE_PLAY), std::to_string(ED_MODE_PLAY),
                                             std::to_string(ED_MODE_PLAY), "5029"};
  EXPECT_EQ(expected, modes);
  EXPECT_EQ(0, storedPreroll);  // an empty edit stores 0
  EXPECT_EQ(0, twoPass);
  EXPECT_EQ(u"Deck", device);
}

}  // namespace

namespace {

// The DV page follows the graph's events and capture-device arrivals: an
// abort stops the tape, an arrival of a capture device rebuilds the list
// with preview, a lost device in use restarts the preview and another lost
// device rebuilds the list alone; leaving the page stops listening.
TEST_F(PublishWizardTest, TapePageFollowsGraphEventsAndDeviceArrivals) {
  if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "ffmpeg not installed";
  const std::string clip = (dir_ / "clip.dv").string();
  ASSERT_EQ(0, plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=720x480:rate=30000/1001:d=0.2", "-target", "ntsc-dv", clip}));
  // No refusals this time, so each accepted command leaves a single line in the log. The
  // description is kept in a string because a step later writes it again with a second deck added.
  const std::string deck = "dv \"Deck\" clip=" + clip + " type=vcr modes=" + (dir_ / "modes.txt").string() + "\n";
  Put("devices.txt", deck);
  setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
  psetf(set_, "PublishType%i", 4);
  // The graph tells its window as the running program's window layer does.
  const GraphMessagePoster previous = SetGraphMessagePoster(
      [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) { return PostMessageW(window, message, wParam, lParam); });
  // Counted before the page exists, so the checks do not depend on what else in the process is
  // listening.
  const int before = plvui::DeviceNotificationCount();
  // The starting values match none of the results expected below. Selected begins at -2 because -1
  // is a real answer, meaning that no device is chosen.
  struct Seen {
    LRESULT entries = -1;
    int selected = -2;
    bool placeholder = true;
  };
  auto look = [](plvui::WizardSheet& s) {
    // The cast gives null when another page is showing; the untouched starting values are then
    // returned and the checks fail.
    auto* page = dynamic_cast<CPubDVTransmitDlg*>(CPubDlg::FromWindow(s.CurrentPage()));
    Seen seen;
    if (!page) return seen;
    seen.entries = SendDlgItemMessageW(s.CurrentPage(), 14126, CB_GETCOUNT, 0, 0);
    seen.selected = page->SelectedDevice();
    seen.placeholder = IsWindowVisible(GetDlgItem(s.CurrentPage(), 14138));
    return seen;
  };
  auto notify = [](plvui::WizardSheet& s, LONG code, int device) {
    auto* page = dynamic_cast<CPubDVTransmitDlg*>(CPubDlg::FromWindow(s.CurrentPage()));
    QBDShowDVGraph* graph = page ? page->DeviceGraph() : nullptr;
    // A failed assertion leaves this lambda alone, not the test: the steps go on, and the checks
    // after the run see the effect.
    ASSERT_TRUE(graph && graph->Graph());
    dshow::ComPtr<IMediaEventSink> sink;
    ASSERT_TRUE(SUCCEEDED(graph->Graph()->QueryInterface(IID_IMediaEventSink, sink.OutVoid())) && sink);
    // A lost device is named by the pointer to its filter in the event's first parameter; a
    // negative index sends 0 for events that concern no device.
    const LONG_PTR filter = device < 0 ? 0 : reinterpret_cast<LONG_PTR>(graph->Devices().at(device).filter.Get());
    sink->Notify(code, filter, 0);
    // The event reaches the page as a posted message, so the queue has to be worked off before the
    // next step looks at the list.
    PumpMessagesFor(100);
  };
  // Builds a step and copies the class id into it, since the step is played long after this call
  // has returned.
  auto announce = [](const GUID& type, UINT event) {
    return [type, event](plvui::WizardSheet&) {
      plvui::AnnounceDeviceChange(type, event);
      PumpMessagesFor(100);
    };
  };
  // A made-up device class that stands for anything but capture.
  const GUID kOtherClass = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  int listening = -1, afterLeaving = -1;
  Seen first, otherClass, removal, arrival, lostInUse, lostOther;
  // The second deck is written to the device file early, yet it must stay unseen through the
  // foreign arrival and the removal, and appear with the capture arrival. Device 0 is then lost
  // while in use, and after it device 1, so the two reactions can be told apart.
  Run({Press(PSBTN_NEXT), [&](plvui::WizardSheet& s) { first = look(s), listening = plvui::DeviceNotificationCount(); },
       Click(14134), [&](plvui::WizardSheet& s) { notify(s, EC_USERABORT, -1); },
       [&](plvui::WizardSheet&) { Put("devices.txt", deck + "dv \"Second\" clip=" + clip + " type=vcr\n"); },
       announce(kOtherClass, DBT_DEVICEARRIVAL), [&](plvui::WizardSheet& s) { otherClass = look(s); },
       announce(KSCATEGORY_CAPTURE, DBT_DEVICEREMOVECOMPLETE), [&](plvui::WizardSheet& s) { removal = look(s); },
       announce(KSCATEGORY_CAPTURE, DBT_DEVICEARRIVAL), [&](plvui::WizardSheet& s) { arrival = look(s); },
       [&](plvui::WizardSheet& s) { notify(s, EC_DEVICE_LOST, 0), lostInUse = look(s); },
       [&](plvui::WizardSheet& s) { notify(s, EC_DEVICE_LOST, 1), lostOther = look(s); }, Press(PSBTN_NEXT),
       [&](plvui::WizardSheet&) { afterLeaving = plvui::DeviceNotificationCount(); }});
  // The environment and the poster are put back before the checks, so later tests find them as
  // they were.
  unsetenv("PLV_VIRTUAL_DEVICES");
  SetGraphMessagePoster(previous);
  EXPECT_EQ(1, first.entries);
  EXPECT_EQ(0, first.selected);
  EXPECT_FALSE(first.placeholder);  // the video window stands in its place
  // One registration while the page is up, and none left once Next has moved on.
  EXPECT_EQ(before + 1, listening);
  EXPECT_EQ(before, afterLeaving);
  // Play, then the abort's stop.
  std::vector<std::string> modes;
  std::ifstream log(dir_ / "modes.txt");
  for (std::string line; std::getline(log, line);) modes.push_back(line);
  // The log belongs to the first deck, so it also shows that rebuilding the list sends that deck
  // no mode of its own.
  EXPECT_EQ((std::vector<std::string>{std::to_string(ED_MODE_PLAY), std::to_string(ED_MODE_STOP)}), modes);
  EXPECT_EQ(1, otherClass.entries);  // not a capture device
  EXPECT_EQ(1, removal.entries);     // not an arrival
  EXPECT_EQ(2, arrival.entries);
  EXPECT_EQ(0, arrival.selected);
  EXPECT_EQ(2, lostInUse.entries);
  EXPECT_EQ(0, lostInUse.selected);  // rebuilt with preview
  EXPECT_EQ(2, lostOther.entries);
  EXPECT_EQ(-1, lostOther.selected);  // the list alone
}

// Every page shows the sheet's Help button; the pages that make tooltips
// answer the target-name control with the full target as typed so far and
// other controls with their strings; a page without tooltips answers none.
TEST_F(PublishWizardTest, PagesShowHelpAndTheTargetTooltipShowsTheFullTarget) {
  psetf(set_, "PublishType%i", 4);
  // Sends the notification a tooltip sends when it needs its text. TTF_IDISHWND says that idFrom
  // holds the control's window and not its id. A page that answers nothing leaves the pointer
  // null, which becomes "(none)".
  auto tip = [](plvui::WizardSheet& s, int id) {
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = nullptr;
    info.hdr.idFrom = reinterpret_cast<UINT_PTR>(GetDlgItem(s.CurrentPage(), id));
    info.hdr.code = TTN_GETDISPINFOW;
    info.uFlags = TTF_IDISHWND;
    SendMessageW(s.CurrentPage(), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info));
    return info.lpszText ? std::u16string(reinterpret_cast<const char16_t*>(info.lpszText)) : std::u16string(u"(none)");
  };
  bool helpOnMain = false, helpOnTape = false;
  std::u16string mainTip, target, browse;
  Run({[&](plvui::WizardSheet& s) {
         helpOnMain = IsWindowVisible(GetDlgItem(s.Window(), IDHELP));
         mainTip = tip(s, 14053);
       },
       Press(PSBTN_NEXT), Type(14128, u"my clip #2"),
       [&](plvui::WizardSheet& s) {
         helpOnTape = IsWindowVisible(GetDlgItem(s.Window(), IDHELP));
         // Asked while the typed name is still just in the edit, so the tooltip has to work out
         // the target from the control and not from the stored settings.
         target = tip(s, 14128), browse = tip(s, 14129);
       }});
  EXPECT_TRUE(helpOnMain);
  EXPECT_TRUE(helpOnTape);
  EXPECT_EQ(u"(none)", mainTip);  // the type page makes no tooltips
  EXPECT_TRUE(target.ends_with(u"/my_clip__2.avi")) << Utf16ToUtf8(target);
  EXPECT_EQ(u"Choose the folder and name of the DV file", browse);
}

TEST_F(PublishWizardTest, WebTypeMovesTheTargetIntoAFolderAndAnotherTypeBringsItBack) {
  psetf(set_, "TargetName%S WhatIndex%i", u"clip.wmv", 0);
  std::u16string web, oldName, back, again;
  // All in one run, because a cancelled run would put the settings back. The web type turns
  // clip.wmv into clip/clip.wmv and keeps the old name aside; type 14053 brings that back;
  // choosing the web type twice must not make clip/clip/clip.wmv.
  Run({Click(14325), Press(PSBTN_NEXT),
       [&](plvui::WizardSheet&) { web = Text("TargetName"), oldName = Text("OldTargetName"); },
       Press(PSBTN_BACK), Click(14053), Press(PSBTN_NEXT), [&](plvui::WizardSheet&) { back = Text("TargetName"); },
       Press(PSBTN_BACK), Click(14325), Press(PSBTN_NEXT), Press(PSBTN_BACK), Click(14325), Press(PSBTN_NEXT),
       [&](plvui::WizardSheet&) { again = Text("TargetName"); }});
  EXPECT_EQ(u"clip/clip.wmv", web);
  EXPECT_EQ(u"clip.wmv", oldName);
  EXPECT_EQ(u"clip.wmv", back);
  // Chosen a second time the name is already in its folder: kept as it is.
  EXPECT_EQ(u"clip/clip.wmv", again);
  // A name the user changed after choosing the web page stays when another type is chosen.
  std::u16string kept;
  // The typed backslash becomes a slash and the extension is added. As the name is no longer the
  // one the web type made, the name kept aside is not brought back over it.
  Run({Click(14325), Press(PSBTN_NEXT), Press(PSBTN_NEXT), Type(14026, u"mine\\page"), Press(PSBTN_BACK),
       Press(PSBTN_BACK), Click(14053), Press(PSBTN_NEXT), [&](plvui::WizardSheet&) { kept = Text("TargetName"); }});
  EXPECT_EQ(u"mine/page.wmv", kept);
}

TEST_F(PublishWizardTest, StoredValuesOutOfRangeAreCorrectedAndWrittenBack) {
  struct Case {
    const char* key;
    uint32_t stored, corrected;
  };
  // A value out of range is replaced by a fixed one and not cut to the limit: a volume of 101
  // becomes 75, while 100 is still accepted. The rows with 100 and 2 show that valid values are
  // left alone.
  const Case cases[] = {{"WebVolume", 101, 75}, {"WebVolume", 100, 100}, {"WebMovieControls", 7, 3},
                        {"WebTemplate", 5, 3}, {"WebTemplate", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.stored));
    psetf(set_, "PublishType%i", 5);
    psetf(set_, (std::string(c.key) + "%ui").c_str(), c.stored);
    uint32_t v = 0;
    bool startupEnabled = false;
    // Read while the web page's own page is showing: the correction is written when the page
    // opens, and Cancel would put the bad value back.
    Run({Press(PSBTN_NEXT), [&](plvui::WizardSheet& s) {
           pgetf(set_, (std::string(c.key) + "%ui").c_str(), &v);
           startupEnabled = IsWindowEnabled(GetDlgItem(s.CurrentPage(), 14362));
         }});
    EXPECT_EQ(c.corrected, v);
    if (std::string(c.key) == "WebTemplate") {
      // Template 3 is the one value here that switches off control 14362.
      EXPECT_EQ(c.corrected < 3, startupEnabled);
    }
  }
  psetf(set_, "PublishType%i", 9);
  int32_t type = 0;
  // The unknown type is already corrected to 1 on the first page, before anything is pressed.
  Run({[&](plvui::WizardSheet&) { type = Int("PublishType"); }});
  EXPECT_EQ(1, type);
  psetf(set_, "PublishType%i WhatIndex%i AviProfileIndex%i", 1, 2, 5);
  int32_t index = -1;
  // The index is read on the summary, after the AVI page has been passed. 5 becomes 0, the first
  // profile.
  Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_NEXT), [&](plvui::WizardSheet&) { index = Int("AviProfileIndex"); }});
  EXPECT_EQ(0, index);
}

TEST_F(PublishWizardTest, FtpSiteOpensAPercentEncodedAddressAndAnIncompleteAccountStays) {
  psetf(set_, "PublishType%i Host%S Login%S", 3, u"ftp.example.test", u"ann@home x");
  Run({Press(PSBTN_NEXT), Click(14035)});
  ASSERT_EQ(1u, host_.opened.size());
  // '@' becomes %40 and the blank %20. A bare '@' in the login would otherwise be read as the end
  // of the account part.
  EXPECT_EQ(u"ftp://ann%40home%20x@ftp.example.test", host_.opened[0]);
  psetf(set_, "Host%S", u"");
  std::vector<int> pages;
  // With the host empty, Next on the format page opens the account dialog. The hook cancels it, so
  // the account stays incomplete and the page does not change.
  Run({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Record(&pages)});
  EXPECT_EQ(std::vector<int>{14002}, pages);
  // The list gathers dialogs over both runs, so this also shows that the complete account of the
  // first run opened none.
  EXPECT_EQ(std::vector<int>{14005}, g_dialogs);  // the FTP account dialog, cancelled
}

}  // namespace

namespace {

TEST_F(PublishWizardTest, FinishingWithoutChangesKeepsNoRender) {
  const std::u16string file = W("out") + u"/clip.avi";
  // The target already exists, so a wizard that meant to render again would have to ask about
  // replacing it; the empty box list below proves that it does not.
  Put("out/clip.avi", "published");
  psetf(set_, "PublishType%i NoRender%b TargetFilename%S Author%S Copyright%S AviProfileIndex%i", 2, 1, file.c_str(),
        u"me", u"(c)", 0);
  // With the folder setting gone, the target has to be found from the stored full file name, which
  // the check of TargetFullname confirms.
  set_->RemoveProp(AtomFromName("TargetPath"), 0, QBPS_DEFAULT_INDEX, true);
  std::vector<int> pages;
  g_steps = {Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_NEXT), Record(&pages), Press(PSBTN_FINISH)};
  // Starts as true so that the false expected later must have been written by the wizard.
  bool clear = true;
  EXPECT_EQ(0, RunPublishingWizard(set_, nullptr, nullptr, nullptr, nullptr, &clear));
  EXPECT_EQ(std::vector<int>{14011}, pages);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_FALSE(clear);
  EXPECT_EQ(file, Text("TargetFullname"));
  // A changed profile asks for a new render (and so whether to replace the file).
  host_.answers = {kAnswerYes};
  // Click 14062 picks another AVI profile, so the published file no longer fits the settings. The
  // queued Yes answers the question about replacing it; without it the page would stay and the run
  // would end as cancelled.
  g_steps = {Press(PSBTN_NEXT), Press(PSBTN_NEXT), Click(14062), Press(PSBTN_NEXT), Press(PSBTN_FINISH)};
  EXPECT_EQ(0, RunPublishingWizard(set_, nullptr, nullptr, nullptr, nullptr, &clear));
  EXPECT_TRUE(clear);
}

}  // namespace
