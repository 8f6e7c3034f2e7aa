// The producer on a controller that was given its settings but no engine:
// refusals while a show runs, the close prompts, the blank show, project
// names, and template copies that never replace a file; the engine
// manager's publishing handshake and sound of the second pass; and the
// controller's live streamer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/FrameCount.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/MediaPublisher.h"
#include "studio/control/Producer.h"
#include "studio/control/RecordingLiveStreamer.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/FakeAvsHost.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own controller and temporary folder. Initialize is not called here, so only
// what works from bound settings can be exercised. TearDown releases the controller before the
// members are destroyed, so the dialog service and the folder outlive it.
class ProducerTest : public ::testing::Test {
 protected:
  // The factory must be registered before SetUp asks QBCreateInstance for a controller, and the
  // resource module must be set before a test compares dialog texts with ControlString.
  static void SetUpTestSuite() {
    InitUiApplication();
    language = LoadLibraryW(u"Plovora30en_US.dll");
    SetResourceModule(language);
    RegisterControllerFactory();
  }
  void SetUp() override {
    IQBTavCtrl* made = nullptr;
    ASSERT_EQ(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)), S_OK);
    // The tests need members of the concrete class that the interface does not offer. The cast
    // adds no reference: the one from QBCreateInstance is what TearDown gives back.
    ctrl = static_cast<CQBTavCtrl*>(made);
    const std::u16string dir = Utf8ToUtf16(folder.path().string());
    ctrl->SetFolders({dir + u"/bin", dir + u"/projects", dir + u"/content"});
    IQBPropertySet* settings = nullptr;
    CreateRegisteredPropertySet(&settings);
    ctrl->BindSettingsSet(settings);
    // This gives up only the local reference. The tests go on reaching the settings through
    // ctrl->Group.
    settings->Release();
  }
  void TearDown() override {
    if (ctrl) ctrl->Release();
  }
  // A blank show of the controller, in a given state.
  CQBShow* BlankShow(int32_t state) {
    // The show before is left unmodified, so closing it asks nothing.
    if (ctrl->Show()) ctrl->Show()->SetState(3);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and does not
    // compile in a function that returns a pointer.
    EXPECT_EQ(ctrl->NewShow(0), 0);
    // The state is set after NewShow because a new show starts in state 0.
    ctrl->Show()->SetState(state);
    return ctrl->Show();
  }

  static inline HMODULE language = nullptr;
  plvtest::TempFolder folder{"plv-producer"};
  plvui::ScriptedDialogService dialogs;
  // Stays null when creation fails in SetUp, which is why TearDown tests it first.
  CQBTavCtrl* ctrl = nullptr;
};

TEST_F(ProducerTest, ARunningShowRefusesEveryChangeOfProject) {
  CQBShow* show = BlankShow(1);
  struct Case {
    int32_t mode;
    UINT newText, saveText, openText;
  };
  // Each mode has its own three texts. The ids rise by one per row, so new runs 11062 to 11065,
  // save 11058 to 11061 and open 11066 to 11069; a mixed-up mode or operation therefore shows as a
  // wrong text.
  for (const Case& c : {Case{kDirectorRehearse, 11062, 11058, 11066}, Case{kDirectorRecord, 11063, 11059, 11067},
                        Case{kDirectorReview, 11064, 11060, 11068}, Case{kDirectorPublish, 11065, 11061, 11069}}) {
    SCOPED_TRACE(c.mode);
    ctrl->SetDirectorMode(c.mode);
    // The dialog service keeps its questions over the whole loop, so each round looks only at
    // those added after this count.
    const size_t before = dialogs.Asked().size();
    EXPECT_EQ(ctrl->NewShow(0), E_FAIL);
    EXPECT_EQ(ctrl->Producer()->SaveShow(0), E_FAIL);
    // Opening reports its refusal as 1, unlike the E_FAIL of the other two. The path names no real
    // file, yet the only question asked is the refusal text.
    EXPECT_EQ(ctrl->OpenShow(u"/nowhere/other.tsh"), 1);
    const std::vector<plvui::ScriptedDialogService::Question> asked = dialogs.Asked();
    // Must be an ASSERT, since the loop below indexes three entries past the old count.
    ASSERT_EQ(asked.size(), before + 3);
    const UINT texts[3] = {c.newText, c.saveText, c.openText};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(asked[before + i].text, ControlString(texts[i]));
      EXPECT_EQ(asked[before + i].caption, ControlString(11070));
      // In Win32 message box flags this is an OK button (0), the error icon (0x10), task modal
      // (0x2000) and topmost (0x40000).
      EXPECT_EQ(asked[before + i].type, 0x42010u);
    }
    // The same pointer means that the refused calls neither closed nor replaced the show.
    EXPECT_EQ(ctrl->Show(), show);
  }
}

TEST_F(ProducerTest, ClosePromptsFollowTheStateOfTheShow) {
  struct Case {
    int32_t state;
    bool unmodifiedToo;
    int answer;  // 0: no question expected
    UINT text;
    UINT flags;
    HRESULT result;
  };
  // States 3 and 5 close without a question, 5 even when unmodifiedToo is set. State 1 shows what
  // that argument changes: without it the box has Yes, No and Cancel (0x42023) and text 11056,
  // with it OK and Cancel (0x42021) and text 11127. IDNO lets the close succeed, while IDCANCEL
  // turns it into E_FAIL.
  for (const Case& c : {Case{3, false, 0, 0, 0, 0}, Case{5, true, 0, 0, 0, 0}, Case{1, false, IDNO, 11056, 0x42023, 0},
                        Case{7, false, IDCANCEL, 11116, 0x42023, E_FAIL}, Case{1, true, IDCANCEL, 11127, 0x42021, E_FAIL},
                        Case{8, false, IDNO, 11116, 0x42023, 0}}) {
    SCOPED_TRACE(c.state);
    // A cancelled close can leave the last round's show open. BlankShow first puts it in state 3,
    // so replacing it adds no question to the count taken below.
    BlankShow(c.state);
    // The answer has to be queued before CloseShow, which asks and returns within the one call.
    if (c.answer) dialogs.AnswerMessageBox(c.answer);
    const size_t before = dialogs.Asked().size();
    EXPECT_EQ(ctrl->Producer()->CloseShow(true, false, c.unmodifiedToo), c.result);
    const std::vector<plvui::ScriptedDialogService::Question> asked = dialogs.Asked();
    // Checks both directions: exactly one question where an answer was queued, and none where the
    // table has 0.
    ASSERT_EQ(asked.size(), before + (c.answer ? 1 : 0));
    if (!c.answer) continue;
    EXPECT_EQ(asked.back().text, ControlString(c.text));
    EXPECT_EQ(asked.back().caption, ControlString(11057));
    EXPECT_EQ(asked.back().type, c.flags);
  }
  // Without the cancel button: Yes and No.
  BlankShow(2);
  dialogs.AnswerMessageBox(IDNO);
  EXPECT_EQ(ctrl->Producer()->CloseShow(false, false, false), 0);
  EXPECT_EQ(dialogs.Asked().back().type, 0x42024u);
  EXPECT_TRUE(dialogs.Unexpected().empty());
}

TEST_F(ProducerTest, ABlankShowStartsWithAPictureAndGoToBlack) {
  // The editor makes the starter actions with the application's default effect.
  const std::u16string dissolve = PLV_BINARY_DIR u"/bin/Effects/Dissolve.tfx";
  // The property name is followed by its type code, here %S for a UTF-16 string. The setting must
  // be in place before NewShow, which builds the starter actions.
  psetf(ctrl->Group(CQBTavCtrl::kApplication), "DefaultEffect%S", dissolve.c_str());
  ASSERT_EQ(ctrl->NewShow(0), 0);
  EXPECT_EQ(ctrl->ShowKey(), 4);
  CQBShow* show = ctrl->Show();
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->State(), 0);
  EXPECT_EQ(show->GetFilename(), u"Show1");
  ASSERT_EQ(show->Actions().Count(), 2);
  CQBAction* first = show->Actions().GetAction(0);
  CQBAction* second = show->Actions().GetAction(1);
  // The first action starts at the controller's look-ahead rather than at zero, so the expected
  // value is read from the controller instead of being written as a number.
  EXPECT_EQ(first->GetActOffset(), static_cast<float>(ctrl->LookAhead()));
  EXPECT_EQ(second->GetActOffset(), 330.0f);
  const std::string dir = folder.path().string();
  // The two pictures come from different folders given to SetFolders: the first from the bin
  // folder, the second from Effects below the content folder.
  EXPECT_EQ(Utf16ToUtf8(first->MainContent()->GetFullPath()), dir + "/bin/InsertContent.jpg");
  EXPECT_EQ(Utf16ToUtf8(second->MainContent()->GetFullPath()), dir + "/content/Effects/Go To Black.bmp");
  for (CQBAction* action : {first, second}) {
    ASSERT_NE(action->Effect(), nullptr);
    EXPECT_EQ(action->Effect()->FXId(), 1001);
  }
  EXPECT_EQ(first->MainContent()->ContentType(), 7);   // JPEG picture
  EXPECT_EQ(second->MainContent()->ContentType(), 4);  // bitmap picture
  // Go To Black holds the picture for 1.5 s.
  EXPECT_EQ(second->MainContent()->StoredLength(), 15000000);
}

TEST_F(ProducerTest, ProjectNamesAndTemplateCopies) {
  struct Base {
    const char16_t* path;
    const char16_t* base;
  };
  // The part up to the first underscore is dropped, and so is a last part that names a TV format.
  // News_Morning_NTSC gives Morning and A_B_TV gives B, but A_B_C keeps B_C because C is no such
  // suffix. A name without underscores stays whole, and both slash styles end the folder part.
  for (const Base& b : {Base{u"/t/News_Morning_NTSC.tsh", u"Morning"}, Base{u"C:\\t\\Sports_Evening_PAL.tsh", u"Evening"},
                        Base{u"/t/Plain.tsh", u"Plain"}, Base{u"/t/A_B_TV.tsh", u"B"}, Base{u"/t/A_B_C.tsh", u"B_C"}}) {
    EXPECT_EQ(CQBProducer::TemplateBaseName(b.path), b.base);
  }
  const fs::path projects = folder.path() / "many";
  // Opening an ofstream does not create missing folders, so the directory must exist before the
  // loop below fills it.
  fs::create_directories(projects);
  const std::u16string dir = Utf8ToUtf16(projects.string());
  std::u16string path;
  // In an empty folder numbering starts at 1.
  ASSERT_EQ(CQBProducer::MakeUniqueProjectPath(dir, u"Show", &path), 0);
  EXPECT_EQ(path, dir + u"/Show1.tsh");
  // Every name taken: no candidate comes back, and none is written over.
  for (int n = 1; n <= CQBProducer::kMaxProjectNumber; ++n)
    std::ofstream(projects / ("Show" + std::to_string(n) + ".tsh")) << n;
  EXPECT_EQ(CQBProducer::MakeUniqueProjectPath(dir, u"Show", &path), QB_E_PROJECT_NAMES_TAKEN);
  // The variable still held the Show1.tsh path from the call above, so an empty string proves that
  // failure clears the output.
  EXPECT_TRUE(path.empty());
  const fs::path templ = folder.path() / "template.tsh";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // CopyTemplate reads them.
  std::ofstream(templ) << "template";
  EXPECT_EQ(CQBProducer::CopyTemplate(Utf8ToUtf16(templ.string()), dir + u"/Show9999.tsh"), QB_E_PROJECT_NAMES_TAKEN);
  // The loop wrote each file's own number into it, so an untouched Show9999.tsh still reads 9999.
  std::ifstream kept(projects / "Show9999.tsh");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "9999");
  // A free name gets the template's bytes.
  ASSERT_EQ(CQBProducer::CopyTemplate(Utf8ToUtf16(templ.string()), dir + u"/Other1.tsh"), 0);
  std::ifstream copied(projects / "Other1.tsh");
  // If the copy could not be opened, the text would keep its old 9999 and the check below would
  // still fail.
  copied >> text;
  EXPECT_EQ(text, "template");

}

TEST(FrameCount, FramesOfAShowLength) {
  struct Case {
    double rate;
    int64_t length;
    int64_t frames;
  };
  // Lengths are in 100 ns units and partial frames are dropped: 10 s at 29.97 is 299.7, so 299.
  // The rate 29.97 counts as 30000/1001: 1001 s gives exactly 30000 frames, where a plain 29.97
  // would give 29999.97, and one unit less gives 29999. A zero or negative rate or length gives 0.
  for (const Case& c : {Case{30, 100000000, 300}, Case{29.97, 100000000, 299}, Case{29.97, 10010000000, 30000},
                        Case{29.97, 10009999999, 29999}, Case{25, 3999999, 9}, Case{4, 30000000, 12}, Case{30, 0, 0},
                        Case{30, -5, 0}, Case{0, 100000000, 0}, Case{-30, 100000000, 0}}) {
    EXPECT_EQ(PublishFrameCount(c.rate, c.length), c.frames) << c.rate << " " << c.length;
  }
}

// The engine manager without its draw thread: the listener's part of the
// handshake and the sound kept between passes.
class PublishHost final : public plvtest::FakeAvsHost {
 public:
  PublishHost() {
    swVertex = 0;
    secondMonitor = {};
  }
  // Only counts, so the test can check that the manager asks its host for the second pass exactly
  // once.
  void PrepareSecondPass() override { ++secondPasses; }
  int secondPasses = 0;
};

// The test plays the publisher's side: it writes requests to the property Prepare, and the manager
// reacts as a listener on the same set.
TEST(PublishHandshake, TheListenerKeepsGoodValuesAndAnswersTheSecondPass) {
  PublishHost host;
  CQBAvsMgr manager(&host);
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(CreatePropertySet(&set), 0);
  manager.SetPublishSet(set);
  set->AddNotification(&manager, 0, 0, 2);
  // Neither zero nor a negative rate may replace the rate of 30 that the manager already has.
  for (int32_t rate : {0, -25}) {
    psetf(set, "FrameRate%i", rate);
    // This write is the request that makes the manager look at FrameRate. It is handled inside
    // psetf, so the result can be checked on the next line.
    psetf(set, "Prepare%i", static_cast<int32_t>(kPrepareAskFormat));
    EXPECT_EQ(manager.FrameRate(), 30.0) << rate;
  }
  psetf(set, "FrameRate%i", 25);
  psetf(set, "Prepare%i", static_cast<int32_t>(kPrepareAskFormat));
  EXPECT_EQ(manager.FrameRate(), 25.0);

  // First pass: the blocks are kept. Second pass: they come back in order,
  // and what the first pass did not have is silence.
  manager.BeginPublishAudio();
  std::vector<uint8_t> a(1000), b(600);
  // The two blocks use different patterns, so lost, swapped or shifted bytes would show in the
  // comparisons below.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 3 + 2);
  std::vector<uint8_t> block = a;
  // The block is a copy of a, so the check after the call can tell that recording left the
  // caller's samples unchanged.
  manager.PublishAudioNotification()->OnSamples(0, block.data(), static_cast<uint32_t>(block.size()), nullptr,
                                                nullptr, FALSE);
  EXPECT_EQ(block, a);
  // Blocks are also kept through this entry. In the second pass the same call works the other way
  // and fills the buffer it is given.
  manager.OnAudioData(b.data(), static_cast<uint32_t>(b.size()));
  psetf(set, "Prepare%i", static_cast<int32_t>(kPrepareAskSecondPass));
  // The manager answers in the property that carried the request, so reading Prepare back gives
  // its reply; -1 is only a start value that differs from the expected one.
  int32_t prepare = -1;
  pgetf(set, "Prepare%i", &prepare);
  EXPECT_EQ(prepare, kPrepareSecondPassReady);
  EXPECT_EQ(host.secondPasses, 1);
  // The filler 0xEE makes bytes that were never written visible. The read size of 1200
  // deliberately differs from the recorded blocks: it takes all 1000 bytes of a and the first 200
  // of b.
  std::vector<uint8_t> out(1200, 0xEE);
  manager.OnAudioData(out.data(), static_cast<uint32_t>(out.size()));
  std::vector<uint8_t> expected(a);
  expected.insert(expected.end(), b.begin(), b.begin() + 200);
  EXPECT_EQ(out, expected);
  std::vector<uint8_t> rest(1000, 0xEE);
  manager.OnAudioData(rest.data(), static_cast<uint32_t>(rest.size()));
  // 1600 bytes were kept and 1200 are read, so 400 bytes of b remain and the other 600 of this
  // buffer must be zero.
  std::vector<uint8_t> tail(b.begin() + 200, b.end());
  tail.resize(1000, 0);
  EXPECT_EQ(rest, tail);

  // The manager is a local object that dies at the end of the test, so it is taken off the set's
  // listeners before the set is released.
  set->RemoveNotification(&manager, 0, 2);
  manager.SetPublishSet(nullptr);
  manager.ClosePublishAudio();
  set->Release();
}

}  // namespace

namespace {

// The live streamer of a started controller (recording streamers).
class LiveStreamingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitUiApplication();
    plv::audio::SelectAudioCard("sim");
    // Another suite in the same program may have set the module already, in which case it is left
    // in place.
    if (!GetResourcePackModule()) SetResourceModule(LoadLibraryW(u"Plovora30en_US.dll"));
    RegisterControllerFactory();
    RegisterHostPlaceholders();
    RegisterRecordingLiveStreamers();
  }
  // The recorded calls are global and outlive a test, so each test starts by clearing them.
  void SetUp() override { ClearRecordedStreamerCalls(); }
  void TearDown() override {
    if (ctrl) ctrl->Release();
  }
  // Binds no settings. Each test chooses between a full Initialize and a bare BindSettingsSet, and
  // TearDown releases the controller made here.
  CQBTavCtrl* Make() {
    IQBTavCtrl* made = nullptr;
    EXPECT_EQ(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)), S_OK);
    ctrl = static_cast<CQBTavCtrl*>(made);
    ctrl->SetFolders({PLV_BINARY_DIR u"/bin", {}, PLV_BINARY_DIR u"/bin"});
    return ctrl;
  }
  static IQBPropertySet* NewSettings() {
    IQBPropertySet* set = nullptr;
    CreateRegisteredPropertySet(&set);
    return set;
  }
  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* ctrl = nullptr;
};

TEST_F(LiveStreamingTest, StreamersAreReplacedWholeAndFollowEnableLiveStreaming) {
  Make();
  ASSERT_EQ(ctrl->Initialize(&view, NewSettings(), nullptr, nullptr, GetResourcePackModule(), nullptr, nullptr), 0);
  // Start-up made the settings and no streamer.
  IQBPropertySet* settings = ctrl->LiveStreamingSettings();
  ASSERT_NE(settings, nullptr);
  IQBPropertySet* stored = nullptr;
  ASSERT_EQ(pgetf(ctrl->Group(CQBTavCtrl::kRoot), "LiveStreamingProps%p", &stored), 0);
  EXPECT_EQ(stored, settings);
  // Reading an interface pointer with %p hands out a reference of its own, which is given back
  // here.
  stored->Release();
  EXPECT_EQ(ctrl->GetLiveStreamer(), nullptr);
  EXPECT_EQ(ctrl->GetLiveStreamerSet(), nullptr);
  EXPECT_TRUE(RecordedStreamerCalls().empty());

  IQBLiveStreaming* first = nullptr;
  ASSERT_EQ(ctrl->CreateLiveStreamer(&first), 0);
  ASSERT_NE(first, nullptr);
  int32_t rate = 0;
  EXPECT_EQ(pgetf(ctrl->GetLiveStreamerSet(), "VideoFrameRate%i", &rate), 0);
  EXPECT_EQ(rate, 30);
  // Drops the calls of the first creation, so the list below holds only what the replacement does.
  ClearRecordedStreamerCalls();
  IQBLiveStreaming* second = nullptr;
  // The first streamer is destroyed inside this call, so the pointer to it must not be used from
  // here on.
  ASSERT_EQ(ctrl->CreateLiveStreamer(&second), 0);
  const std::string rtmp = "{DC0FCE2D-2A46-4530-8735-ACE7E426692B}";
  // The order matters: the old streamer is disconnected and destroyed before the new one is
  // created, so two never exist together. The sink is set only after Initialize.
  EXPECT_EQ(RecordedStreamerCalls(),
            (std::vector<std::string>{"Disconnect", "Destroy " + rtmp, "Create " + rtmp,
                                      "Initialize writer=yes settings=yes clock=yes", "SetSink yes"}));
  // With "EnableLiveStreaming" off, applying does nothing and connecting disconnects.
  ClearRecordedStreamerCalls();
  EXPECT_EQ(ctrl->ApplyLiveStreamingProfile(), 0);
  EXPECT_EQ(ctrl->ConnectLiveStreaming(), 0);
  psetf(ctrl->Group(CQBTavCtrl::kApplication), "EnableLiveStreaming%i", 1);
  EXPECT_EQ(ctrl->ApplyLiveStreamingProfile(), 0);
  // Without a target the stream cannot be readied, and the failure is LiveStatus 3.
  EXPECT_TRUE(FAILED(ctrl->ConnectLiveStreaming()));
  int32_t status = 0;
  EXPECT_EQ(pgetf(ctrl->Group(CQBTavCtrl::kApplication), "LiveStatus%i", &status), 0);
  EXPECT_EQ(status, 3);
  // One format string can set several properties, with the arguments in the same order. The
  // existing streamer picks up the target without being created again.
  psetf(ctrl->LiveStreamingSettings(), "ZelmarURL%S StreamName%S", u"rtmp://127.0.0.1/live", u"show");
  EXPECT_EQ(ctrl->ConnectLiveStreaming(), 0);
  EXPECT_EQ(pgetf(ctrl->Group(CQBTavCtrl::kApplication), "LiveStatus%i", &status), 0);
  EXPECT_EQ(status, 4);
  // Disconnect comes from connecting while disabled, ApplyProfile from the second apply, and the
  // two Prepare entries from the failed and the successful connect. The first apply leaves no
  // entry.
  EXPECT_EQ(RecordedStreamerCalls(),
            (std::vector<std::string>{"Disconnect", "ApplyProfile", "Prepare", "Prepare"}));
  // A running stream holds the output.
  EXPECT_TRUE(ctrl->IsOutputFree());
  // The streamer is started directly, past the controller, so IsOutputFree has to follow the
  // streamer's own state.
  ctrl->GetLiveStreamer()->Start(0);
  EXPECT_FALSE(ctrl->IsOutputFree());
  ctrl->GetLiveStreamer()->Stop();
  EXPECT_TRUE(ctrl->IsOutputFree());

  // Saved settings read back name the same kind.
  plvtest::TempFolder folder{"plv-live"};
  const std::u16string file = Utf8ToUtf16((folder.path() / "live.xml").string());
  ASSERT_EQ(psetf(settings, "LiveStreamingGUID%g", CLSID_QBRealStreamer), 0);
  ASSERT_EQ(ctrl->SaveLiveStreamingSettings(file.c_str()), 0);
  psetf(ctrl->Group(CQBTavCtrl::kApplication), "EnableLiveStreaming%i", 0);
  ASSERT_EQ(ctrl->LoadLiveStreamingSettings(file.c_str(), nullptr), 0);
  // Loading puts a new set in place of the old one. The old pointer is only compared here, and
  // later reads go through the controller again.
  EXPECT_NE(ctrl->LiveStreamingSettings(), settings);
  GUID kind{};
  EXPECT_EQ(pgetf(ctrl->LiveStreamingSettings(), "LiveStreamingGUID%g", &kind), 0);
  EXPECT_EQ(kind, CLSID_QBRealStreamer);
}

TEST_F(LiveStreamingTest, AStreamerWithoutTheEngineIsNotKeptButTheSettingsAre) {
  Make();
  IQBPropertySet* root = NewSettings();
  ctrl->BindSettingsSet(root);
  root->Release();
  EXPECT_EQ(ctrl->LoadLiveStreamingSettings(nullptr, nullptr), E_FAIL);  // no settings yet
  ASSERT_EQ(ctrl->PrepareLiveStreaming(), 0);
  IQBPropertySet* settings = ctrl->LiveStreamingSettings();
  ASSERT_NE(settings, nullptr);
  // A start value that is not null shows that a failed creation really writes null to the output.
  IQBLiveStreaming* made = reinterpret_cast<IQBLiveStreaming*>(1);
  EXPECT_NE(ctrl->CreateLiveStreamer(&made), 0);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(ctrl->GetLiveStreamer(), nullptr);
  EXPECT_EQ(ctrl->LiveStreamingSettings(), settings);
  const std::string rtmp = "{DC0FCE2D-2A46-4530-8735-ACE7E426692B}";
  // The streamer is created before the failure and destroyed again, with no Initialize in between.
  EXPECT_EQ(RecordedStreamerCalls(), (std::vector<std::string>{"Create " + rtmp, "Destroy " + rtmp}));
  // The missing kind was written as the RTMP streamer's.
  GUID kind{};
  EXPECT_EQ(pgetf(settings, "LiveStreamingGUID%g", &kind), 0);
  EXPECT_EQ(kind, CLSID_QBRtmpStreamer);
}

}  // namespace
