// Starting an effect's sources over virtual devices and the headless host:
// what shows a camera entry (live camera, take player or black), the camera
// effects' key background, clones and missing-input picture, the show's
// input content behind a keyed camera, the input switch, the engine's
// running-effect bracket and the previews' start without the director.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/show/CameraContent.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Effect.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/StoredContent.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/PlayerSite.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// The device path that ChooseCamera stores for input 0, next to the name "Cam A" from the virtual
// device list.
const std::u16string kCam1 = u"\\\\?\\plv-virtual#camera#1#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";

// A content that writes what is asked of it into a log and places itself
// in the grid when executed.
class LoggedContent : public CQBContentStored {
 public:
  // The log is borrowed and must outlive the content, since even a late Reset writes to it.
  // Several contents can share one log, which then shows the order of calls between them.
  LoggedContent(IQBShowHost* host, std::string name, std::vector<std::string>* log, int32_t type = 21)
      : CQBContentStored(host, nullptr, type), name_(std::move(name)), log_(log) {}
  HRESULT Prepare(int32_t layer, int32_t slot) override {
    // Logged ahead of the failure switch, so a refused Prepare still leaves its line and the log
    // shows that the start got this far and no further.
    Note("Prepare", layer, slot);
    if (failPrepare) return E_FAIL;
    return CQBContentStored::Prepare(layer, slot);
  }
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override {
    Note("Execute", layer, slot, mode);
    // The content enters the grid here so that the checks can find it with GetObject at the place
    // it was executed on.
    AssignToGrid(layer, slot);
    return CQBContentStored::Execute(layer, slot, mode);
  }
  HRESULT Reset() override {
    log_->push_back(name_ + ".Reset");
    return CQBContentStored::Reset();
  }
  bool UpdateResourceCopy(bool force, bool duplicate) override {
    char args[16];
    std::snprintf(args, sizeof(args), "(%d,%d)", force ? 1 : 0, duplicate ? 1 : 0);
    log_->push_back(name_ + ".UpdateResourceCopy" + args);
    // The base class is not called and no copy is made; the checks need just the two flags,
    // written as 0 or 1.
    return false;
  }
  bool failPrepare = false;

 private:
  // Mode -9 means that the call has no mode, which leaves the third number out: "in.Prepare(1,1)"
  // against "in.Execute(1,1,1)".
  void Note(const char* what, int32_t layer, int32_t slot, int32_t mode = -9) {
    char args[48];
    if (mode != -9) {
      std::snprintf(args, sizeof(args), "(%d,%d,%d)", layer, slot, mode);
    } else {
      std::snprintf(args, sizeof(args), "(%d,%d)", layer, slot);
    }
    log_->push_back(name_ + "." + what + args);
  }
  std::string name_;
  std::vector<std::string>* log_;
};

// One entry of an effect: its place, the stored content (type 0: none) and the camera steps' slots.
struct EntrySpec {
  // An index of 0 means no camera step. {2, 1, contenttype::kCamera, 0, 0, 3} is a camera for
  // input 0 on layer 2, slot 1, which is cloned to slot 3; {2, 0, 0, 0, 2} is an empty slot 0
  // keyed to slot 2.
  int32_t layer, slot;
  int32_t contentType = 0;
  int32_t id = 0;
  int32_t keyedNdx = 0;
  int32_t cloneNdx = 0;
};

// Writes the effect as a tree of property sets and lets the CQBEffect constructor read it, the way
// a stored effect is loaded. Entries keep the order of the list, so Entry(0) is the first one
// given.
std::unique_ptr<CQBEffect> MakeEffect(IQBShowHost* host, int32_t fxId, int32_t in, int32_t out, int32_t flags,
                                      std::initializer_list<EntrySpec> entries) {
  Set effectSet;
  Write(effectSet.get(), "FXId", QBATOM_INT32, fxId);
  Write(effectSet.get(), "Entries", QBATOM_INT32, static_cast<int32_t>(entries.size()));
  Write(effectSet.get(), "IncomingLayer", QBATOM_INT32, in);
  Write(effectSet.get(), "OutgoingLayer", QBATOM_INT32, out);
  Write(effectSet.get(), "Flags", QBATOM_INT32, flags);
  uint32_t i = 0;
  for (const EntrySpec& e : entries) {
    Set entry;
    Write(entry.get(), "FXLayer", QBATOM_INT32, e.layer);
    Write(entry.get(), "VidNdx", QBATOM_INT32, e.slot);
    Write(entry.get(), "ID", QBATOM_INT32, e.id);
    Write(entry.get(), "KeyedNdx", QBATOM_INT32, e.keyedNdx);
    Write(entry.get(), "CloneNdx", QBATOM_INT32, e.cloneNdx);
    // Without a "Content" set the entry starts empty, which the tests need for entries that are
    // filled by PrepareSources or by a later SetContent.
    if (e.contentType != 0) {
      Set content;
      Write(content.get(), "ContentType", QBATOM_INT32, e.contentType);
      Write(content.get(), "ID", QBATOM_INT32, e.id);
      IQBPropertySet* c = content.get();
      EXPECT_EQ(entry->SetProp(QBATOM_PROPERTYSET, 0, A("Content"), &c, sizeof(c)), 0);
    }
    // A child set is handed over as the address of its interface pointer with the size of that
    // pointer, and the index i tells the "EffectSet" children apart.
    IQBPropertySet* child = entry.get();
    EXPECT_EQ(effectSet->SetProp(QBATOM_PROPERTYSET, i++, A("EffectSet"), &child, sizeof(child)), 0);
  }
  return std::make_unique<CQBEffect>(host, effectSet.get());
}

// A picture content of the program pack ("Images/Black" and the like).
CQBContent* Picture(IQBShowHost* host, const std::u16string& path) {
  // The caller owns the result, which is null when the factory makes nothing. The true given to
  // SetPath goes with names from the program pack; paths of files on disk are set with false.
  CQBContent* made = nullptr;
  ContentFactory::CreateContent(host, nullptr, contenttype::kTextPicture, &made);
  if (made) made->SetPath(&path, true);
  return made;
}

std::u16string PathOf(CQBContent* content) {
  IQBPropertySet* set = content->GetPropertySet();
  const Raw raw = Read(set, "Path");
  set->Release();
  // The property is raw bytes, two to a character, and may end in zero characters. These are cut
  // off so that the result compares equal to a plain literal.
  std::u16string path(raw.bytes.size() / 2, u'\0');
  if (!path.empty()) std::memcpy(path.data(), raw.bytes.data(), path.size() * 2);
  while (!path.empty() && path.back() == u'\0') path.pop_back();
  return path;
}

int64_t FreezeOf(CQBContent* content) { return content->FreezeTime(); }

class EffectSources : public plvtest::TempFolderTest {
 public:
  // The order matters: the device list is written and named in the environment before the input
  // control is initialized, and the host gets the control before the show is made and loaded. Each
  // test so starts with one virtual camera that is listed but not yet chosen.
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterShowPropertyNames();
    RegisterContentKinds();
    // Loaded once for the process: later tests find the module already set, and TearDown leaves it
    // in place.
    if (!GetResourcePackModule()) SetResourceModule(LoadLibraryW(u"Plovora30en_US.dll"));
    std::ofstream(dir_ / "devices.txt") << "camera \"Cam A\" formats=YUY2:320x240 rate=30\n";
    setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
    devices_ = std::make_unique<Set>();
    control_ = std::make_unique<CQBInputCtrl>();
    ASSERT_EQ(0, control_->Initialize(&host_, &site_, devices_->get()));
    host_.SetInputControl(control_.get());
    show_ = std::make_unique<CQBShow>(&host_);
    ASSERT_EQ(0, show_->Load((dir_ / "s.tsh").u16string()));
    host_.SetShow(show_.get());
    // The logged content is the host's black picture, so its log lines show when black was put in
    // place of a source. The second picture, for missing inputs, stays null until a test sets one.
    black_.reset(new LoggedContent(&host_, "black", &log_));
    host_.SetPictures(black_.get(), nullptr);
  }
  void TearDown() override {
    // The host holds plain pointers to the pictures, the show and the input control. They are
    // taken back before the objects are freed, so that nothing freed later can reach a dead one
    // through the host.
    host_.SetPictures(nullptr, nullptr);
    host_.SetShow(nullptr);
    host_.SetInputControl(nullptr);
    if (control_) control_->ForgetPlayers();
    show_.reset();
    black_.reset();
    control_.reset();
    devices_.reset();
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  void ChooseCamera() {
    // The settings make Cam A the camera of input 0, so this must run before Camera(0) is asked
    // for. Lengths are in bytes without the closing zero: "Cam A" has 5 characters and takes 10.
    Write(devices_->get(), "CurrentVideoInputId", QBATOM_INT32, int32_t{0});
    (*devices_)->SetProp(QBATOM_WCSTRING, 0, A("CameraName"), u"Cam A", 10);
    (*devices_)->SetProp(QBATOM_WCSTRING, 0, A("Camera"), kCam1.c_str(), static_cast<uint32_t>(kCam1.size() * 2));
  }
  // A show has a camera recording when the descriptor file is there; what it holds does not matter
  // to these tests. The folder takes its name from the show, s.tsh giving s_files, and input 0 has
  // no number in the file name. Removing a file that is not there does nothing, so Record(false)
  // may come first.
  void Record(bool on) {
    const std::filesystem::path descriptor = dir_ / "s_files" / "RawCamera.source";
    if (on) {
      std::filesystem::create_directories(descriptor.parent_path());
      std::ofstream(descriptor) << "take";
    } else {
      std::filesystem::remove(descriptor);
    }
  }
  void Mode(int32_t mode) { host_.HeadlessEngine()->SetDirectorMode(mode); }
  // Input 0's camera with keying on, and a logged content as the input's key background.
  CQBContent* KeyedCamera() {
    // Keying is what makes a camera need something behind it: the camera sits in slot 1 and its
    // background goes to slot 0 of the same layer.
    ChooseCamera();
    CQBContent* camera = control_->Camera(0);
    if (!camera) return nullptr;
    IQBPropertySet* set = camera->GetPropertySet();
    Write(set, "MstrKeyEnable", QBATOM_INT32, int32_t{1});
    set->Release();
    EXPECT_TRUE(camera->IsKeyingEnabled());
    return camera;
  }
  // The show only borrows this content, so the caller must keep the returned pointer for as long
  // as the background is needed. Compare SetBackgroundContent, which is given a content to keep.
  std::unique_ptr<LoggedContent> KeyBackground() {
    auto behind = std::make_unique<LoggedContent>(&host_, "behind", &log_);
    show_->SetActiveInputContent(behind.get(), 0);
    return behind;
  }
  QBLayerGrid* Grid() { return host_.LayerGrid(); }

  // Members are destroyed from the last to the first, so the host outlives what uses it, and the
  // log outlives the black picture that writes to it.
  HeadlessShowHost host_;
  PlayerSite site_;
  std::unique_ptr<Set> devices_;
  std::unique_ptr<CQBInputCtrl> control_;
  std::unique_ptr<CQBShow> show_;
  std::vector<std::string> log_;
  std::unique_ptr<LoggedContent> black_;
};

TEST_F(EffectSources, TheShowKnowsItsRecordingsAndGivesItsInputsTheirSettings) {
  EXPECT_FALSE(show_->HasRecording());
  std::filesystem::create_directories(dir_ / "s_files");
  // The number in the name is the input, so this file is a recording of input 1 alone.
  // HasRecording is true as soon as one input has one.
  std::ofstream(dir_ / "s_files" / "RawCamera1.source") << "take";
  EXPECT_FALSE(show_->HasCameraRecording(0));
  EXPECT_TRUE(show_->HasCameraRecording(1));
  EXPECT_FALSE(show_->HasAudioRecording(1));
  EXPECT_FALSE(show_->HasCameraRecording(3));
  EXPECT_TRUE(show_->HasRecording());

  // The active input takes the key-background settings and the previous one's freeze time.
  std::unique_ptr<CQBContent> first(Picture(&host_, u"Images/Black"));
  std::unique_ptr<CQBContent> second(Picture(&host_, u"Images/NoCamera"));
  show_->SetActiveInputContent(first.get(), 1);
  EXPECT_EQ(show_->ActiveInputContent(1), first.get());
  // -1 is no freeze time: there was no earlier content on input 1 to take one from.
  EXPECT_EQ(FreezeOf(first.get()), -1);
  IQBPropertySet* set = first->GetPropertySet();
  EXPECT_EQ(ReadAs<int32_t>(set, "IsKeyBkgd"), 1);
  EXPECT_FLOAT_EQ(ReadAs<float>(set, "Volume"), 0.0f);
  const int64_t freeze = 40000000;
  Write(set, "FreezeTime", QBATOM_INT64, freeze);
  set->Release();
  // Flag 1 is the looping one, so a key background runs on for as long as the camera stands in
  // front of it.
  EXPECT_EQ(first->GetMediaSettingsFlag(), 1);
  show_->SetActiveInputContent(second.get(), 1);
  EXPECT_EQ(FreezeOf(second.get()), freeze);
  // An input that does not exist gives null here, whereas GetActiveInputContent falls back to the
  // current input.
  EXPECT_EQ(show_->ActiveInputContent(7), nullptr);
  // A deleted content is no longer shown for its input.
  second.reset();
  EXPECT_EQ(show_->ActiveInputContent(1), nullptr);
}

TEST_F(EffectSources, ACameraEntryShowsTheLiveCameraItsTakePlayerOrBlack) {
  ChooseCamera();
  CQBContent* camera = control_->Camera(0);
  ASSERT_NE(camera, nullptr);
  enum Shows { kCameraShown, kPlayerShown, kBlackShown };
  // The player is shown when the mode is idle, takes are allowed and a recording exists, or when
  // reviewing, where neither of the last two is needed. If the player is due but was not prepared,
  // black takes the place; otherwise the live camera is shown. allowTakes is the second argument
  // of StartSources.
  struct Case {
    const char* name;
    int32_t mode;
    bool recording, preparePlayer, allowTakes;
    Shows shows;
  } cases[] = {
      {"live without a recording", kDirectorIdle, false, true, true, kCameraShown},
      {"idle over a recording plays the take", kDirectorIdle, true, true, true, kPlayerShown},
      {"a take that is not prepared is black", kDirectorIdle, true, false, true, kBlackShown},
      {"rehearsing stays live", kDirectorRehearse, true, true, true, kCameraShown},
      {"without takes allowed stays live", kDirectorIdle, true, true, false, kCameraShown},
      {"reviewing shows the active camera, the player", kDirectorReview, false, true, false, kPlayerShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record(c.recording);
    Mode(kDirectorIdle);
    Grid()->ClearLayer(2, -1);
    // Players are dropped and made anew so that a player prepared by an earlier case cannot pass
    // for prepared in the case that expects black.
    control_->ForgetPlayers();
    ASSERT_EQ(0, control_->CreateTakePlayers());
    CQBContent* player = control_->CameraPlayer(0);
    ASSERT_NE(player, nullptr);
    if (c.preparePlayer) {
      ASSERT_EQ(0, player->Prepare(2, 1));
    }
    log_.clear();
    std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, 1001, 2, 1, 0, {{2, 1, contenttype::kCamera, 0}});
    ASSERT_EQ(effect->Entry(0)->MainContent(), camera) << "the entry is lent the input's camera";
    // Set after the effect is built and before its sources are prepared, since the mode decides
    // which content the entry answers with.
    Mode(c.mode);
    EXPECT_EQ(0, effect->PrepareSources());
    EXPECT_EQ(0, effect->StartSources(false, c.allowTakes));
    CQBContent* shown = Grid()->GetObject(2, 1);
    switch (c.shows) {
      case kCameraShown: EXPECT_EQ(shown, camera); break;
      case kPlayerShown: EXPECT_EQ(shown, player); break;
      case kBlackShown:
        EXPECT_EQ(shown, black_.get());
        // Black goes to the entry's own place, layer 2 and slot 1, and is the last thing logged.
        EXPECT_EQ(log_.back(), "black.Execute(2,1,1)");
        break;
    }
    // Outside a performance the entry's content is the take while the show has a recording.
    Mode(kDirectorIdle);
    // With false the entry may answer with the take player; with true it answers with the live
    // camera even when a recording exists.
    EXPECT_EQ(effect->Entry(0)->GetContent(false), c.recording ? player : camera);
    EXPECT_EQ(effect->Entry(0)->GetContent(true), camera);
    Grid()->ClearLayer(2, -1);
    // The effect is destroyed before the camera is asked for again. Had the entry owned the
    // camera, it would be gone here.
    effect.reset();
    EXPECT_EQ(control_->Camera(0), camera) << "the lent camera outlives the effect";
  }
  Record(false);
}

TEST_F(EffectSources, CameraEffectsBuildTheirKeyBackgroundClonesAndMissingInput) {
  ChooseCamera();
  CQBContent* camera = control_->Camera(0);
  ASSERT_NE(camera, nullptr);
  std::unique_ptr<CQBContent> background(Picture(&host_, u"Images/Black"));
  show_->SetActiveInputContent(background.get(), 0);
  IQBPropertySet* set = background->GetPropertySet();
  // Written after the content became the input's, since SetActiveInputContent itself sets the
  // freeze time. The cases then look for this 50000000 in the copy.
  Write(set, "FreezeTime", QBATOM_INT64, int64_t{50000000});
  set->Release();
  std::unique_ptr<CQBContent> missing(Picture(&host_, u"Images/SRCA"));
  host_.SetPictures(black_.get(), missing.get());

  struct Case {
    const char* name;
    int32_t fxId, mode;
    int64_t freeze;  // of the key background copy
    int32_t cloneType;
  } cases[] = {
      {"a camera effect keeps the input's freeze time", 1901, kDirectorIdle, 50000000, contenttype::kInputClone},
      {"1900 freezes at 0 outside review", 1900, kDirectorIdle, 0, contenttype::kInputClone},
      // Reviewing without take players there is no active camera: the clone is the no-camera picture.
      {"1900 keeps it while reviewing", 1900, kDirectorReview, 50000000, contenttype::kTextPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Slot 0 takes the key background of the input slot 2 names; slot 1's camera is cloned to
    // slot 3; slot 4 has nothing; an outgoing entry without content stays empty.
    std::unique_ptr<CQBEffect> effect =
        MakeEffect(&host_, c.fxId, 2, 1, 0,
                   {{2, 0, 0, 0, 2}, {2, 1, contenttype::kCamera, 0, 0, 3}, {2, 2, contenttype::kCamera, 0},
                    {2, 3}, {2, 4}, {1, 1}});
    // Fx 1900 looks at the mode while it prepares: idle gives its background copy a freeze time of
    // 0, reviewing keeps 50000000. Fx 1901 keeps it when idle.
    Mode(c.mode);
    effect->PrepareSources();
    CQBContent* keyBackground = effect->FindContent(2, 0);
    ASSERT_NE(keyBackground, nullptr);
    EXPECT_NE(keyBackground, background.get()) << "a copy, owned by the entry";
    EXPECT_EQ(PathOf(keyBackground), u"Images/Black");
    // An entry filled with a copy belongs to no input and has id -1. An entry that is lent the
    // camera itself has that camera's input id, 0 further down.
    EXPECT_EQ(effect->FindEffectSet(2, 0)->InputId(), -1);
    EXPECT_EQ(FreezeOf(keyBackground), c.freeze);
    CQBContent* clone = effect->FindContent(2, 3);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->ContentType(), c.cloneType);
    if (c.cloneType == contenttype::kTextPicture) {
      EXPECT_EQ(PathOf(clone), u"Images/NoCamera");
    }
    EXPECT_EQ(effect->FindEffectSet(2, 3)->InputId(), -1);
    CQBContent* filled = effect->FindContent(2, 4);
    ASSERT_NE(filled, nullptr);
    // The entry gets its own copy here too, so the host's picture can serve the next case after
    // this effect and its contents are gone.
    EXPECT_NE(filled, missing.get());
    EXPECT_EQ(PathOf(filled), u"Images/SRCA");
    EXPECT_EQ(effect->FindContent(1, 1), nullptr) << "only incoming entries get the missing-input picture";
    EXPECT_EQ(effect->FindContent(2, 1), camera);
    // Cleared while the effect still exists, so the grid lets go of the entries' contents before
    // they are deleted.
    Grid()->ClearLayer(2, -1);
    Mode(kDirectorIdle);
  }
  // The camera itself as the input's content is lent, never owned.
  show_->SetActiveInputContent(camera, 0);
  {
    // Slot 0 is keyed to slot 2, the camera of input 0, whose active content is now that same
    // camera. A copy would be a second camera, so the entry must get the very same object.
    std::unique_ptr<CQBEffect> effect =
        MakeEffect(&host_, 1901, 2, 1, 0, {{2, 0, 0, 0, 2}, {2, 2, contenttype::kCamera, 0}});
    effect->PrepareSources();
    EXPECT_EQ(effect->FindContent(2, 0), camera);
    EXPECT_EQ(effect->FindEffectSet(2, 0)->InputId(), 0);
    Grid()->ClearLayer(2, -1);
  }
  EXPECT_EQ(control_->Camera(0), camera);
  EXPECT_EQ(camera->ContentType(), contenttype::kCamera);
  show_->SetActiveInputContent(nullptr, 0);
}

TEST_F(EffectSources, AKeyedCameraPlaysOverTheShowsInputContent) {
  CQBContent* camera = KeyedCamera();
  ASSERT_NE(camera, nullptr);
  std::unique_ptr<LoggedContent> behind = KeyBackground();
  // The camera is not a logged content, so the log holds the background's calls alone. It runs on
  // the camera's layer 2 in slot 0. The last number of Execute follows allowTakes: 0 when takes
  // are allowed, 1 when the camera is executed live.
  struct Case {
    const char* name;
    int32_t fxId;
    bool allowTakes;
    std::vector<std::string> expected;
  } cases[] = {
      {"a transition runs the key background under the camera", 1001, true,
       {"behind.Prepare(2,0)", "behind.Execute(2,0,0)"}},
      {"executed live, the background is told so", 1001, false, {"behind.Prepare(2,0)", "behind.Execute(2,0,1)"}},
      {"camera effects leave it alone", 1901, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, c.fxId, 2, 1, 0, {{2, 1, contenttype::kCamera, 0}});
    EXPECT_EQ(0, effect->PrepareSources());
    EXPECT_EQ(0, effect->StartSources(false, c.allowTakes));
    EXPECT_EQ(log_, c.expected);
    EXPECT_EQ(Grid()->GetObject(2, 1), camera);
    EXPECT_EQ(Grid()->GetObject(2, 0), c.expected.empty() ? nullptr : behind.get());
    Grid()->ClearLayer(2, -1);
  }
  show_->SetActiveInputContent(nullptr, 0);
}

TEST_F(EffectSources, SeekingAKeyedCameraSeeksItsKeyBackgroundToo) {
  CQBContent* camera = KeyedCamera();
  ASSERT_NE(camera, nullptr);
  std::unique_ptr<LoggedContent> behind = KeyBackground();
  for (int32_t fxId : {1001, 1901}) {
    SCOPED_TRACE(fxId);
    log_.clear();
    std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, fxId, 2, 1, 0, {{2, 1, contenttype::kCamera, 0}});
    // The background is prepared and executed with mode 0, as when the effect starts with takes
    // allowed. Fx 1901 puts nothing in slot 0 on a seek either, because camera effects bring their
    // own background entry.
    EXPECT_EQ(0, effect->SeekSources(30000000, 10000000, 2, 1, true));
    const std::vector<std::string> expected = {"behind.Prepare(2,0)", "behind.Execute(2,0,0)"};
    EXPECT_EQ(log_, fxId == 1001 ? expected : std::vector<std::string>{});
    EXPECT_EQ(Grid()->GetObject(2, 0), fxId == 1001 ? behind.get() : nullptr);
    EXPECT_EQ(Grid()->GetObject(2, 1), camera);
    Grid()->ClearLayer(2, -1);
  }
  show_->SetActiveInputContent(nullptr, 0);
}

TEST_F(EffectSources, AResumedTakeWithoutACameraTakeShowsOnItsLiveCamerasLayer) {
  ChooseCamera();
  CQBContent* camera = control_->Camera(0);
  ASSERT_NE(camera, nullptr);
  // The live camera stands on layer 1 in slot 3, away from the entry's place at layer 2, slot 1,
  // so the two layers can be told apart in the results.
  ASSERT_EQ(0, camera->Start(1, 3, 1));
  ASSERT_EQ(0, control_->CreateTakePlayers());
  CQBContent* player = control_->CameraPlayer(0);
  ASSERT_NE(player, nullptr);
  std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, 1001, 2, 1, 0, {{2, 1, contenttype::kCamera, 0}});
  struct Case {
    bool recording;
    int32_t layer;
  } cases[] = {{false, 1}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording ? "with a camera take" : "without a camera take");
    Record(c.recording);
    // Prepared on layer 2 in both cases. Without a camera take ResumeSources must therefore move
    // the player to layer 1 itself; the slot stays the entry's 1.
    ASSERT_EQ(0, player->Prepare(2, 1));
    Mode(kDirectorReview);
    EXPECT_EQ(effect->Entry(0)->GetContent(false), player);
    EXPECT_EQ(0, effect->ResumeSources(true));
    EXPECT_EQ(Grid()->GetObject(c.layer, 1), player);
    Mode(kDirectorIdle);
    // Clears just the player's place. The live camera in slot 3 of layer 1 has to stay for the
    // next case, and is cleared after the loop.
    Grid()->ClearObject(c.layer, 1);
  }
  Record(false);
  Grid()->ClearLayer(1, -1);
}

TEST_F(EffectSources, TheInputSwitchMakesItsContentTheInputsAndPlacesItUnderTheCamera) {
  ChooseCamera();
  CQBContent* camera = control_->Camera(0);
  ASSERT_NE(camera, nullptr);
  std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, 1005, 1, 1, 0, {{1, 0, contenttype::kTextPicture, 0}});
  CQBContent* content = effect->Entry(0)->MainContent();
  ASSERT_NE(content, nullptr);
  const std::u16string picture = u"Images/BLACK";
  content->SetPath(&picture, true);

  // No picture of the input anywhere: the switch only changes the input's content.
  EXPECT_EQ(0, effect->PrepareSources());
  EXPECT_EQ(show_->ActiveInputContent(0), content);
  // With no camera in the grid there is no layer to prepare the content on, so it stays unloaded
  // although it already is the input's content.
  EXPECT_EQ(content->RunState(), kContentUnloaded);

  // Puts the camera on the grid, which gives the switch a layer to work on and a place to copy.
  ASSERT_EQ(0, camera->Start(1, 1, 1));
  ASSERT_EQ(Grid()->GetObject(1, 1), camera);
  IQBPropertySet* cameraObject = nullptr;
  ASSERT_NE(camera->GetVideoObject(), nullptr);
  camera->GetVideoObject()->GetPropertySet(&cameraObject);
  const float where[3] = {0.25f, -0.5f, 0.0f};
  cameraObject->SetProp(QBATOM_VECTOR3, 0, A("position"), where, sizeof(where));
  cameraObject->Release();
  // Taken back so that the next check proves this second PrepareSources made the switch again.
  show_->SetActiveInputContent(nullptr, 0);
  EXPECT_EQ(0, effect->PrepareSources());
  EXPECT_EQ(show_->ActiveInputContent(0), content);
  ASSERT_NE(content->GetVideoObject(), nullptr) << "prepared on the camera's layer";
  EXPECT_EQ(0, effect->StartSources(false, true));
  EXPECT_EQ(Grid()->GetObject(1, 0), content);
  EXPECT_EQ(Grid()->GetObject(1, 1), camera);
  IQBPropertySet* object = nullptr;
  content->GetVideoObject()->GetPropertySet(&object);
  struct Vec3 {
    float x, y, z;
  };
  // The property is three floats in a row, which Vec3 matches, so the vector is read in one piece.
  const Vec3 copied = ReadAs<Vec3>(object, "position");
  object->Release();
  EXPECT_FLOAT_EQ(copied.x, 0.25f) << "the camera's place copied onto the switched content";
  EXPECT_FLOAT_EQ(copied.y, -0.5f);

  // The preview switches the input and restarts its preview.
  show_->SetActiveInputContent(nullptr, 0);
  EXPECT_EQ(0, effect->LoadSources());
  EXPECT_EQ(show_->ActiveInputContent(0), content);
  // The value is the id of the input whose preview was restarted, input 0 here.
  EXPECT_EQ(host_.RestartedPreview(), 0);
  Grid()->ClearLayer(1, -1);
  show_->SetActiveInputContent(nullptr, 0);
}

TEST_F(EffectSources, StartingWithTheEngineBracketRestartsTheRunningEffect) {
  std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, 1001, 2, 1, 0, {{2, 1}});
  QBHeadlessEngine* engine = host_.HeadlessEngine();
  struct Case {
    bool bracket;
    size_t running;
    float progress;
  } cases[] = {{false, 0, 0.5f}, {true, 1, -1.0f}, {true, 1, -1.0f}};
  for (const Case& c : cases) {
    // Set anew in each round, so the -1 seen after a bracketed start comes from that start and not
    // from the round before.
    effect->SetProgressValue(0.5f);
    EXPECT_EQ(0, effect->StartSources(c.bracket, true));
    // The third case starts an effect that is already listed, and the engine still has one entry
    // for it. FinishEffect below then empties the list.
    EXPECT_EQ(engine->RunningEffects().size(), c.running) << "listed once";
    EXPECT_EQ(effect->Progress(), c.progress) << "a restart makes the next progress apply in full";
    EXPECT_EQ(effect->PlayState(), 2);
  }
  host_.FinishEffect(effect.get(), true);
  EXPECT_TRUE(engine->RunningEffects().empty());
}

TEST_F(EffectSources, PreviewsStartTheEntriesOfTheirKind) {
  struct Case {
    const char* name;
    int32_t fxId, flags;
    bool failIncoming;
    HRESULT result;
    std::vector<std::string> expected;
  } cases[] = {
      {"a transition starts its incoming picture on layer 1", 1001, 0, false, 0,
       {"in.Prepare(1,1)", "in.Execute(1,1,1)"}},
      {"two-way effects start the outgoing one", 1001, kEffectTwoWay, false, 0,
       {"out.Prepare(1,3)", "out.Execute(1,3,1)"}},
      {"overlays too", 1001, kEffectOverlay, false, 0, {"out.Prepare(1,3)", "out.Execute(1,3,1)"}},
      {"camera effects start each entry on its own place", 1901, 0, false, 0,
       {"in.Prepare(2,1)", "in.Execute(2,1,1)"}},
      {"a failure stops the starts and is the result", 1001, 0, true, E_FAIL, {"in.Prepare(1,1)"}},
      {"audio effects start every entry and answer 0", 1003, 0, true, 0, {"out.Prepare(1,3)", "out.Execute(1,3,1)",
                                                                          "in.Prepare(1,1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // The outgoing entry is at layer 1, slot 3 and the incoming one at layer 2, slot 1. A
    // transition's preview shows the incoming entry on layer 1 but keeps its slot, giving (1,1);
    // fx 1901 keeps it at (2,1).
    std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, c.fxId, 2, 1, c.flags, {{1, 3}, {2, 1}});
    effect->FindEffectSet(1, 3)->SetContent(new LoggedContent(&host_, "out", &log_));
    auto* in = new LoggedContent(&host_, "in", &log_);
    // A refused Prepare means no Execute follows. The transition passes E_FAIL on, while the audio
    // effect has tried both entries in their order and still answers 0.
    in->failPrepare = c.failIncoming;
    effect->FindEffectSet(2, 1)->SetContent(in);
    EXPECT_EQ(effect->LoadSources(), c.result);
    EXPECT_EQ(log_, c.expected);
    EXPECT_EQ(effect->Progress(), c.fxId == 1901 ? 1.0f : -1.0f) << "camera previews show their end";
    Grid()->ClearLayer(1, -1);
    Grid()->ClearLayer(2, -1);
  }
}

TEST_F(EffectSources, TitleSourcesAreHeldWhileTheirActionIsOutAndRemadeWhenItReturns) {
  // Incoming: a title picture (6), an animated title (38), a picture with a working copy, a plain
  // picture; outgoing: a title.
  std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, 1001, 2, 1, 0, {{2, 1}, {2, 2}, {2, 3}, {2, 4}, {1, 1}});
  struct Source {
    int32_t layer, slot, type;
    bool resourceCopy;
    const char* name;
  } sources[] = {{2, 1, 6, false, "title"}, {2, 2, 38, false, "animated"}, {2, 3, 5, true, "copy"},
                 {2, 4, 5, false, "plain"}, {1, 1, 6, false, "outgoing"}};
  for (const Source& s : sources) {
    auto* content = new LoggedContent(&host_, s.name, &log_, s.type);
    content->SetResourceCopyUse(s.resourceCopy);
    effect->FindEffectSet(s.layer, s.slot)->SetContent(content);
  }
  // Emptied because the set-up above may have logged calls of its own.
  log_.clear();
  effect->SuspendTitleSources();
  EXPECT_EQ(log_, (std::vector<std::string>{"title.Reset", "animated.Reset", "copy.Reset"}));
  for (const Source& s : sources) {
    // Held are incoming sources that are titles (6 and 38) or have a working copy. The plain
    // picture of type 5 fails the second test, and the outgoing title fails the first because it
    // is on layer 1.
    const bool held = s.layer == 2 && (s.type != 5 || s.resourceCopy);
    EXPECT_EQ(effect->FindContent(s.layer, s.slot)->KeypointGuard(), held) << s.name;
  }
  log_.clear();
  // Titles are updated without force, (0,0), and the picture with a working copy is forced, (1,0).
  // The guard is lifted from the held sources, and the plain and outgoing ones are not touched.
  effect->ResumeTitleSources();
  EXPECT_EQ(log_, (std::vector<std::string>{"title.UpdateResourceCopy(0,0)", "animated.UpdateResourceCopy(0,0)",
                                            "copy.UpdateResourceCopy(1,0)"}));
  for (const Source& s : sources) EXPECT_FALSE(effect->FindContent(s.layer, s.slot)->KeypointGuard()) << s.name;
  log_.clear();
  // This one does not look at the layer: the outgoing title is refreshed as well, and force and
  // duplicate are both set. The plain picture has no copy to refresh and stays out of the log.
  effect->RefreshResourceCopies();
  EXPECT_EQ(log_, (std::vector<std::string>{"title.UpdateResourceCopy(1,1)", "animated.UpdateResourceCopy(1,1)",
                                            "copy.UpdateResourceCopy(1,1)", "outgoing.UpdateResourceCopy(1,1)"}));
}

}  // namespace

TEST_F(EffectSources, EachInputHasABackgroundOfItsOwnThatPassesOnItsFreezeTime) {
  std::unique_ptr<CQBContent> picture(Picture(&host_, u"Images/SRCA"));
  host_.SetDefaultInputPicture(picture.get());
  // An input without a background gets a copy of the default input picture;
  // an index outside 0-2 is the current input.
  CQBContent* made = show_->GetActiveInputContent(1);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, picture.get());
  EXPECT_EQ(PathOf(made), u"Images/SRCA");
  EXPECT_EQ(show_->BackgroundContent(1), made);
  // A second call must return the same object. A new copy on each call would lose settings such as
  // the freeze time written below.
  EXPECT_EQ(show_->GetActiveInputContent(1), made);
  CQBContent* current = show_->GetActiveInputContent(9);
  EXPECT_NE(current, nullptr);
  EXPECT_EQ(current, show_->BackgroundContent(0));
  IQBPropertySet* set = made->GetPropertySet();
  EXPECT_EQ(ReadAs<int32_t>(set, "IsKeyBkgd"), 1);
  const int64_t freeze = 40000000;
  Write(set, "FreezeTime", QBATOM_INT64, freeze);
  set->Release();

  // A new background takes the old one's freeze time and its place.
  CQBContent* next = Picture(&host_, u"Images/SRCB");
  // The show takes the new content over, so it is not deleted here. The old background must not be
  // used through `made` from now on.
  show_->SetBackgroundContent(next, 1);
  EXPECT_EQ(show_->BackgroundContent(1), next);
  EXPECT_EQ(show_->ActiveInputContent(1), next);
  EXPECT_EQ(FreezeOf(next), freeze);
  // A content an action shows covers it until the inputs are reset; a
  // forgotten one gives the background back.
  std::unique_ptr<CQBContent> placed(Picture(&host_, u"Images/Black"));
  show_->SetActiveInputContent(placed.get(), 1);
  EXPECT_EQ(show_->GetActiveInputContent(1), placed.get());
  show_->ResetActiveInputs();
  EXPECT_EQ(show_->ActiveInputContent(1), next);
  show_->SetActiveInputContent(placed.get(), 1);
  // Deleting the content is enough to uncover the background; no call to the show is needed.
  placed.reset();
  EXPECT_EQ(show_->GetActiveInputContent(1), next);
  // Taken back before `picture` is deleted at the end of the test, as the host holds a plain
  // pointer to it.
  host_.SetDefaultInputPicture(nullptr);
}

TEST_F(EffectSources, AnOpenedShowBuildsTheBackgroundsItStores) {
  const struct {
    int32_t input, type;
    bool built;
  } cases[] = {
      {0, 5, true},    // a still picture
      {1, 2, true},    // a video
      {2, 8, false},   // audio is no background
  };
  IQBPropertySet* showSet = show_->GetPropertySet();
  for (const auto& c : cases) {
    Set stored;
    Write(stored.get(), "ContentType", QBATOM_INT32, c.type);
    IQBPropertySet* child = stored.get();
    // The index of "ShowBkgd" is the input number, which is how a stored background finds its
    // input again when the show is opened.
    ASSERT_EQ(0, showSet->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(c.input), A("ShowBkgd"), &child,
                                  sizeof(child)));
  }
  showSet->Release();
  ASSERT_EQ(0, show_->Save());
  // A second show reads the saved file, so the backgrounds it has can come from nowhere but the
  // stored sets.
  auto opened = std::make_unique<CQBShow>(&host_);
  ASSERT_EQ(0, opened->Open((dir_ / "s.tsh").u16string()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    CQBContent* background = opened->BackgroundContent(c.input);
    ASSERT_EQ(background != nullptr, c.built);
    if (!background) continue;
    EXPECT_EQ(background->ContentType(), c.type);
    EXPECT_EQ(opened->ActiveInputContent(c.input), background);
  }
  // A file that cannot be read leaves the backgrounds as they were.
  CQBContent* kept = opened->BackgroundContent(0);
  // The same pointer is expected afterwards, so a failed Open must find out that it cannot read
  // the file before it gives up what the show already has.
  EXPECT_NE(opened->Open((dir_ / "missing.tsh").u16string()), 0);
  EXPECT_EQ(opened->BackgroundContent(0), kept);
}

TEST_F(EffectSources, AKeyedCameraStartsItsInputsBackgroundUnderItself) {
  CQBContent* camera = KeyedCamera();
  ASSERT_NE(camera, nullptr);
  // SetBackgroundContent keeps the content, hence the plain new. No effect is involved: starting
  // the camera itself brings up the background in slot 0 of its layer, executed with mode 1 as for
  // a live camera.
  auto* behind = new LoggedContent(&host_, "behind", &log_);
  show_->SetBackgroundContent(behind, 0);
  log_.clear();
  camera->Start(2, 1, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"behind.Prepare(2,0)", "behind.Execute(2,0,1)"}));
  EXPECT_EQ(Grid()->GetObject(2, 0), behind);
  EXPECT_EQ(Grid()->GetObject(2, 1), camera);
  Grid()->ClearLayer(2, -1);
}

TEST_F(EffectSources, APreviewedEntryBecomesThePendingContent) {
  std::unique_ptr<CQBEffect> effect = MakeEffect(&host_, 1001, 2, 1, 0, {{1, 3}, {2, 1}});
  auto* in = new LoggedContent(&host_, "in", &log_);
  effect->FindEffectSet(2, 1)->SetContent(in);
  EXPECT_EQ(effect->LoadSources(), 0);
  EXPECT_EQ(host_.PendingContent(), in);
  // A failed start leaves the pending content as it was.
  in->failPrepare = true;
  // Emptied first, because the start before left `in` pending and a failed one is expected to
  // change nothing.
  host_.SetPendingContent(nullptr);
  EXPECT_LT(effect->LoadSources(), 0);
  EXPECT_EQ(host_.PendingContent(), nullptr);
  Grid()->ClearLayer(1, -1);
}
