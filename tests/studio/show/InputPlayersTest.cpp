// The input control with take players over virtual devices: the check that
// every take's device is still on its input, a live input's volume and mute
// reaching the take player that plays its sound, the players put on another
// clock, the microphones' clipping option, and a camera's display text and
// stock thumbnail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "studio/engine/AudioSource.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/InputControl.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/PlayerSite.h"
#include "tests/studio/show/ShowTestSupport.h"

namespace {

// Exercises the link between live inputs and the take players made from them. A test chooses
// devices by property writes, calls CreateTakePlayers, then changes a live content, the assignment
// or the director mode and looks at what reached the player. The host is given the control,
// because it answers which content is an input's live or active microphone. Restart replaces set,
// site and control together, which lets a table of cases run in one test without one case leaking
// into the next.
const std::u16string kCam1 = u"\\\\?\\plv-virtual#camera#1#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
const std::u16string kCam2 = u"\\\\?\\plv-virtual#camera#2#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
const std::u16string kMic = u"\\\\?\\plv-virtual#mic#3#{33D9A762-90C8-11D0-BD43-00A0C911CE86}";

// A site that records the render-loop bracket and the sound device asked for.
class ReloadSite : public showtest::PlayerSite {
 public:
  bool EngineRendering() override { return rendering; }
  void StopRendering() override { calls += "stop "; }
  void StartRendering() override { calls += "start "; }
  void FinishCurrentAction() override { calls += "finish "; }
  bool HoldsLoadedClip() override { return heldClip; }
  // Makes no device and only notes the request: output 2 adds "audio2 ".
  HRESULT RecreateAudioDevice(int32_t output) override {
    calls += "audio" + std::to_string(output) + " ";
    return 0;
  }
  bool rendering = true;
  bool heldClip = false;
  // Each call adds its name and a space, so one string comparison checks which calls came, how
  // often and in what order.
  std::string calls;
};

// An object offered as a reference clock; counts the servers that ask it for the clock interface.
class CountingClock : public IUnknown {
 public:
  // Counts the question and refuses it, clearing the result pointer as COM asks of a failed query.
  HRESULT QueryInterface(REFIID, void** out) override {
    ++asked;
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the object lives on a test's stack and no release may free it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  int32_t asked = 0;
};

// GetPropertySet hands over a reference, so this helper and the two below release the set once
// they are done with it.
float Volume(CQBContent* content) {
  IQBPropertySet* set = content->GetPropertySet();
  const float v = showtest::ReadAs<float>(set, "Volume");
  set->Release();
  return v;
}

int32_t Mute(CQBContent* content) {
  IQBPropertySet* set = content->GetPropertySet();
  const int32_t v = showtest::ReadAs<int32_t>(set, "MuteOutput");
  set->Release();
  return v;
}

// Goes through the property set and not a setter, so the content's own handling of a changed
// property runs; that handling is what passes the volume on.
void WriteVolume(CQBContent* content, float volume) {
  IQBPropertySet* set = content->GetPropertySet();
  showtest::Write(set, "Volume", QBATOM_FLOAT32, volume);
  set->Release();
}

// The members are public because the lambdas in a case table take an InputPlayersTest*, and a test
// class derived from this one could not reach protected members through such a pointer.
class InputPlayersTest : public plvtest::TempFolderTest {
 public:
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterShowPropertyNames();
    // The resource module is held for the whole process, so a pack loaded by an earlier test is
    // kept.
    if (!GetResourcePackModule()) SetResourceModule(LoadLibraryW(u"Plovora30en_US.dll"));
    std::ofstream(dir_ / "devices.txt") << "camera \"Cam A\" formats=YUY2:320x240 rate=30\n"
                                           "camera \"Cam B\" formats=YUY2:320x240 rate=30\n"
                                           "mic \"Mic\" tone=1000\n";
    setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
    host_.SetShowFilesFolder(dir_.u16string() + u"/");
    // Comes last: the control is initialized when the device list and the files folder are already
    // in place.
    Restart();
  }
  void TearDown() override {
    Drop();
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  // A new input control over new "Devices" settings.
  void Restart() {
    Drop();
    devices_ = std::make_unique<showtest::Set>();
    site_ = std::make_unique<ReloadSite>();
    control_ = std::make_unique<CQBInputCtrl>();
    ASSERT_EQ(0, control_->Initialize(&host_, site_.get(), devices_->get()));
    // Reached only if Initialize succeeded, as the ASSERT above returns; the host never holds a
    // control that failed to start.
    host_.SetInputControl(control_.get());
  }
  // Takes things down from the user to the used: the host lets go of the control, the control
  // forgets its players and is destroyed, and only then go the site and the set it was initialized
  // with. Safe to call twice, and with nothing made yet, as the first Restart does.
  void Drop() {
    host_.SetInputControl(nullptr);
    if (control_) control_->ForgetPlayers();
    control_.reset();
    site_.reset();
    devices_.reset();
  }
  void Set(const char* key, const std::u16string& value) {
    (*devices_)->SetProp(QBATOM_WCSTRING, 0, showtest::A(key), value.c_str(),
                         static_cast<uint32_t>(value.size() * 2));
  }
  void SetInt(const char* key, int32_t value) { showtest::Write(devices_->get(), key, QBATOM_INT32, value); }
  // The input number goes first because the other two writes apply to the current input, and the
  // id last because it makes the change.
  void ChooseCamera(int32_t input, const std::u16string& id, const std::u16string& name) {
    SetInt("CurrentVideoInputId", input);
    Set("CameraName", name);
    Set("Camera", id);
  }
  // Also leaves `input` as the current audio input, which is what the host falls back to for an
  // index out of range.
  void ChooseMicrophone(int32_t input, const std::u16string& id, const std::u16string& name) {
    SetInt("CurrentAudioInputId", input);
    Set("AudioName", name);
    Set("Audio", id);
  }
  // The director mode decides whether GetActiveMic gives the live content or its take player.
  void Review(bool on) { host_.HeadlessEngine()->SetDirectorMode(on ? kDirectorReview : kDirectorIdle); }

  HeadlessShowHost host_;
  std::unique_ptr<showtest::Set> devices_;
  std::unique_ptr<ReloadSite> site_;
  std::unique_ptr<CQBInputCtrl> control_;
};

TEST_F(InputPlayersTest, TakesWhoseDeviceLeftTheirInputFailTheCheck) {
  struct Case {
    const char* name;
    std::function<void(InputPlayersTest*)> change;
    HRESULT result;
    std::u16string camera, microphone;
  };
  // The names expected are those of the device the take was made with, not of the one now on the
  // input: with Cam B put on input 0, the check still reports Cam A. The text for the side that
  // passes stays empty.
  const std::vector<Case> cases = {
      {"nothing changed", [](InputPlayersTest*) {}, 0, u"", u""},
      {"camera moved to input 1", [](InputPlayersTest* t) { t->ChooseCamera(1, kCam1, u"Cam A"); }, E_FAIL,
       u"Cam A", u""},
      {"camera replaced: its device is on no input",
       [](InputPlayersTest* t) { t->ChooseCamera(0, kCam2, u"Cam B"); }, E_FAIL, u"Cam A", u""},
      {"microphone moved to input 2", [](InputPlayersTest* t) { t->ChooseMicrophone(2, kMic, u"Mic"); }, E_FAIL,
       u"", u"Mic"},
      {"muted microphone player moved",
       [](InputPlayersTest* t) {
         // The same move as in the case before, which fails there; a muted player is left out of
         // the check, so here the result is 0.
         t->control_->MicPlayer(0)->SetAudioMuted(true);
         t->ChooseMicrophone(2, kMic, u"Mic");
       },
       0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ChooseCamera(0, kCam1, u"Cam A");
    ChooseMicrophone(0, kMic, u"Mic");
    // The players are made while every device is in place, so that the change below is what sets
    // them at odds with the inputs.
    ASSERT_EQ(0, control_->CreateTakePlayers());
    ASSERT_NE(nullptr, control_->CameraPlayer(0));
    ASSERT_NE(nullptr, control_->MicPlayer(0));
    c.change(this);
    std::u16string camera, microphone;
    EXPECT_EQ(c.result, control_->CheckDeviceAssignments(&camera, &microphone));
    EXPECT_EQ(c.camera, camera);
    EXPECT_EQ(c.microphone, microphone);
  }
}

TEST_F(InputPlayersTest, ALiveMicrophoneHandsVolumeAndMuteToItsTakePlayer) {
  ChooseMicrophone(0, kMic, u"Mic");
  ASSERT_EQ(0, control_->CreateTakePlayers());
  CQBContentMic* mic = control_->Microphone(0);
  CQBContentMicPlayer* player = control_->MicPlayer(0);
  ASSERT_NE(nullptr, player);
  EXPECT_EQ(mic, host_.GetLiveMic(0));
  EXPECT_EQ(mic, host_.GetLiveMic(7));  // outside 0-2: the current audio input
  // No review is on, so the active microphone is the live one and not the player.
  EXPECT_EQ(mic, host_.GetActiveMic(0));

  struct Case {
    bool keepRunning;
    float set, expected;
  };
  // The middle case stops the microphone: 0.6 is written, but the player gets 0. The last one
  // shows that the stop does not stick, as 0.8 arrives in full.
  for (const Case& c : {Case{true, 0.3f, 0.3f}, Case{false, 0.6f, 0.0f}, Case{true, 0.8f, 0.8f}}) {
    mic->SetAudioMuted(!c.keepRunning);
    WriteVolume(mic, c.set);
    EXPECT_FLOAT_EQ(c.expected, Volume(player)) << c.set << (c.keepRunning ? " running" : " stopped");
  }
  // A player's own change goes nowhere.
  WriteVolume(player, 0.1f);
  EXPECT_FLOAT_EQ(0.8f, Volume(mic));

  // Mute reaches the active microphone: the player only while reviewing.
  const int32_t before = Mute(player);
  mic->PropagateMute(before ? 0 : 1);
  EXPECT_EQ(before, Mute(player));
  Review(true);
  EXPECT_EQ(player, host_.GetActiveMic(0));
  // The same call as above; only the review mode differs, and now the player takes the value.
  mic->PropagateMute(before ? 0 : 1);
  EXPECT_EQ(before ? 0 : 1, Mute(player));
  Review(false);
}

// One id chosen as both picture and sound makes the camera the live microphone, and its camera
// player then stands in for the missing microphone player. A microphone of its own hands on its
// volume outside review as well; a camera does so only while reviewing.
TEST_F(InputPlayersTest, ACameraThatIsTheInputsSoundHandsItsVolumeToItsPlayerWhileReviewing) {
  ChooseCamera(0, kCam1, u"Cam A");
  ChooseMicrophone(0, kCam1, u"Cam A");  // the camera's own sound
  CQBContentCam* camera = control_->Camera(0);
  ASSERT_EQ(1, control_->Microphone(0)->UsingCameraAudio());
  ASSERT_EQ(0, control_->CreateTakePlayers());
  CQBContentCamPlayer* player = control_->CameraPlayer(0);
  ASSERT_NE(nullptr, player);
  EXPECT_EQ(nullptr, control_->MicPlayer(0));
  EXPECT_EQ(camera, host_.GetLiveMic(0));
  EXPECT_EQ(player, control_->GetCameraPlayerForMic(0));

  // Outside review the camera is its own active microphone: the player keeps its volume.
  const float kept = Volume(player);
  WriteVolume(camera, 0.25f);
  EXPECT_FLOAT_EQ(kept, Volume(player));
  Review(true);
  EXPECT_EQ(player, host_.GetActiveMic(0));
  WriteVolume(camera, 0.4f);
  EXPECT_FLOAT_EQ(0.4f, Volume(player));
  // As with a microphone, a muted source sends 0: the 0.7 written next does not reach the player.
  camera->SetAudioMuted(true);
  WriteVolume(camera, 0.7f);
  EXPECT_FLOAT_EQ(0.0f, Volume(player));
  camera->PropagateMute(1);
  EXPECT_EQ(1, Mute(player));
  camera->PropagateMute(0);
  EXPECT_EQ(0, Mute(player));
  Review(false);
}

TEST_F(InputPlayersTest, RewindingPutsEveryPlayerWithAServerOnTheClockGiven) {
  ChooseCamera(0, kCam1, u"Cam A");
  ChooseCamera(1, kCam2, u"Cam B");
  ASSERT_EQ(0, control_->CreateTakePlayers());
  int32_t servers = 0;
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    ASSERT_NE(nullptr, control_->CameraPlayer(i));
    // Input 2 keeps an unprepared player, which has no server and must be passed over by the
    // rewind.
    if (i < 2) {
      ASSERT_EQ(0, control_->CameraPlayer(i)->Prepare(1, 1));  // no takes: black, with a server
    }
    if (control_->CameraPlayer(i)->GetMediaServer()) ++servers;
    if (control_->MicPlayer(i) && control_->MicPlayer(i)->GetMediaServer()) ++servers;
  }
  ASSERT_EQ(2, servers);
  CountingClock clock;
  // Each of the two servers asks the clock once. The refusal they get is not an error for
  // RewindPlayers, which still returns 0.
  EXPECT_EQ(0, control_->RewindPlayers(&clock));
  EXPECT_EQ(servers, clock.asked);
  // A null clock is accepted as well, and the former clock is not asked again: the count stays at
  // 2.
  EXPECT_EQ(0, control_->RewindPlayers(nullptr));
  EXPECT_EQ(servers, clock.asked);
  // Unloaded while the clock on this stack still exists.
  control_->UnloadPlayers();
}

TEST_F(InputPlayersTest, TheMicrophoneOptionIsByteOneOfTheLiveSoundsPreference) {
  struct Case {
    const char* name;
    std::u16string microphone;
  };
  for (const Case& c : {Case{"own device", kMic}, Case{"camera's sound", kCam1}}) {
    SCOPED_TRACE(c.name);
    ChooseCamera(0, kCam1, u"Cam A");
    // In the second case the camera is itself the live sound, so it is started before its audio
    // source is asked for.
    ASSERT_EQ(0, control_->Camera(0)->Start(1, 1, 1));
    ChooseMicrophone(0, c.microphone, u"Sound");
    CQBContent* live = control_->LiveMic(0);
    ASSERT_NE(nullptr, live);
    ASSERT_NE(nullptr, live->GetAudioSource());
    IQBPropertySet* set = nullptr;
    ASSERT_EQ(0, live->GetAudioSource()->GetPropertySet(&set));
    // A value other than 0, so that the reset made by SetMicrophoneOption can be seen.
    showtest::Write(set, "audioClipping", QBATOM_INT32, int32_t{5});
    const showtest::Raw before = showtest::Read(set, "audioPreference");
    ASSERT_EQ(3u, before.bytes.size());
    // Both values are tried, so at least one pass has to change the byte, whatever it held before.
    for (uint8_t flag : {uint8_t{1}, uint8_t{0}}) {
      EXPECT_EQ(0, control_->SetMicrophoneOption(flag));
      const showtest::Raw after = showtest::Read(set, "audioPreference");
      ASSERT_EQ(3u, after.bytes.size());
      EXPECT_EQ(flag, after.bytes[1]);
      EXPECT_EQ(before.bytes[0], after.bytes[0]);
      EXPECT_EQ(before.bytes[2], after.bytes[2]);
      EXPECT_EQ(0, showtest::ReadAs<int32_t>(set, "audioClipping"));
    }
    set->Release();
    // Undoes the Start above, as the next case starts the same camera again without a Restart.
    control_->Camera(0)->Reset();
  }
}

TEST_F(InputPlayersTest, ACameraNamesNoFileAndShowsTheStockPictureOfItsInput) {
  CQBContentCam* camera = control_->Camera(2);
  ASSERT_NE(nullptr, camera);
  // A fixed text takes the place of a path, and the camera counts as existing though no file
  // stands behind it.
  EXPECT_EQ(u"Live Camera Input", camera->GetFullPath());
  EXPECT_TRUE(camera->FileExists());
  // Stock picture "ID" + 7, remade when the input number changes.
  for (int32_t input : {2, 0}) {
    camera->SetInputIndex(input);
    ImageBuffer stock;
    ASSERT_EQ(0, host_.GetStockThumbnail(input + 7, &stock));
    const ImageBuffer* thumbnail = camera->GetThumbnail();
    ASSERT_NE(nullptr, thumbnail);
    ASSERT_EQ(stock.width, thumbnail->width);
    ASSERT_EQ(stock.height, thumbnail->height);
    // One row from the middle stands for the picture, at 3 bytes a pixel.
    EXPECT_EQ(0, std::memcmp(stock.MemoryRow(stock.height / 2), thumbnail->MemoryRow(thumbnail->height / 2),
                             stock.width * 3));
  }
  // Puts back the number of the slot the control holds this camera in.
  camera->SetInputIndex(2);
}

TEST_F(InputPlayersTest, ReloadingTheCamerasClearsTheirLayersAndUnloadsThem) {
  struct Case {
    bool rendering, heldClip;
    const char* calls;
  };
  // Rendering is stopped and the current action finished unless a clip is held, and started again
  // only if the engine was rendering. With a held clip, only the start remains.
  for (const Case& c : {Case{true, false, "stop finish start "}, Case{false, false, "stop finish "},
                        Case{true, true, "start "}}) {
    SCOPED_TRACE(c.calls);
    Restart();
    ChooseCamera(0, kCam1, u"Cam A");
    CQBContentCam* camera = control_->Camera(0);
    ASSERT_EQ(0, camera->Start(1, 1, 1));
    QBLayerGrid* grid = host_.LayerGrid();
    ASSERT_EQ(camera, grid->GetObject(1, 1));
    grid->AssignObject(1, 3, control_->Camera(1));  // the rest of the camera's layer goes too
    site_->rendering = c.rendering;
    site_->heldClip = c.heldClip;
    // Drops whatever choosing and starting the camera noted, leaving only the calls of the unload.
    site_->calls.clear();
    EXPECT_EQ(0, control_->UnloadCameras());
    EXPECT_EQ(c.calls, site_->calls);
    EXPECT_EQ(nullptr, grid->GetObject(1, 1));
    EXPECT_EQ(nullptr, grid->GetObject(1, 3));
    EXPECT_EQ(nullptr, camera->GetMediaServer());
    EXPECT_EQ(kContentUnloaded, camera->RunState());
  }
}

TEST_F(InputPlayersTest, AnotherSoundOutputUnloadsThePlayersAndRemakesTheDevice) {
  ASSERT_EQ(0, control_->CreateTakePlayers());
  // Prepare gives the player a server even without takes, so the null server at the end shows that
  // it was unloaded.
  ASSERT_EQ(0, control_->CameraPlayer(0)->Prepare(1, 1));
  site_->calls.clear();
  // The write itself triggers the change; no further call to the control is needed.
  SetInt("AudioOutputId", 2);
  EXPECT_EQ("audio2 ", site_->calls);
  EXPECT_EQ(nullptr, control_->CameraPlayer(0)->GetMediaServer());
}

}  // namespace
