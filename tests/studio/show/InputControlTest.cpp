// The input control over virtual devices: inputs built from the "Devices"
// settings, device choices that swap cameras and move microphones, names
// kept in step, failures that leave no device named, and the microphone
// that is a camera's own sound left unprepared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "studio/show/Action.h"
#include "studio/show/CameraContent.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/InputControl.h"
#include "studio/show/MicrophoneContent.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

namespace {

// Drives CQBInputCtrl through writes to its "Devices" property set and compares the contents it
// then holds with the sets it stores back there. A device is chosen in two writes to the current
// input, first the name and then the id, and it is the id write whose result tells whether the
// device was taken. The fixture writes a device list and names it in PLV_VIRTUAL_DEVICES before a
// control is made, so the ids below point into that list. Host, site and set are fixture members
// and outlive the controls, which live on each test's stack.
const std::u16string kCam1 = u"\\\\?\\plv-virtual#camera#1#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
const std::u16string kCam2 = u"\\\\?\\plv-virtual#camera#2#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
// The number counts through the whole list, not per kind of device: two cameras come first, so the
// only microphone is #3.
const std::u16string kMic = u"\\\\?\\plv-virtual#mic#3#{33D9A762-90C8-11D0-BD43-00A0C911CE86}";

// Reads a property's raw bytes as UTF-16 and drops trailing zeros, so a value compares equal
// whether or not it was stored with a terminator. An odd last byte is cut by the division: 7 bytes
// give 3 units.
std::u16string Text(IQBPropertySet* set, const char* name) {
  showtest::Raw raw = showtest::Read(set, name);
  std::u16string text(raw.bytes.size() / 2, u'\0');
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text.empty()) std::memcpy(text.data(), raw.bytes.data(), text.size() * 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

// Answers the control from two plain fields that a test sets. The show is not owned, so a test
// that lends a local one has to take it back before that show ends.
class PreviewSite : public IQBInputSite {
 public:
  bool InputPreviewRunning() override { return preview; }
  CQBShow* Show() override { return show; }
  bool preview = false;
  CQBShow* show = nullptr;
};

class InputControlTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterShowPropertyNames();
    // The stream is a temporary, closed at the end of this statement, so the list is complete on
    // disk before the variable names it.
    std::ofstream(dir_ / "devices.txt") << "camera \"Cam A\" formats=YUY2:320x240 rate=30\n"
                                           "camera \"Cam B\" formats=YUY2:320x240 rate=30\n"
                                           "mic \"Mic\" tone=1000\n";
    setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the process: left set, it would hand this list's path to later
    // tests.
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  // Lengths are in bytes and leave out the terminator: u"Mic" is written as 6. A failed ASSERT
  // here leaves only this helper, and the calling test goes on.
  void Set(const char* key, const std::u16string& value) {
    ASSERT_EQ(0, devices_->SetProp(QBATOM_WCSTRING, 0, showtest::A(key), value.c_str(),
                                   static_cast<uint32_t>(value.size() * 2)));
  }
  // A change the control refuses gives its result back through the write.
  void SetRefused(const char* key, const std::u16string& value) {
    EXPECT_NE(0, devices_->SetProp(QBATOM_WCSTRING, 0, showtest::A(key), value.c_str(),
                                   static_cast<uint32_t>(value.size() * 2)));
  }
  void SetInt(const char* key, int32_t value) { showtest::Write(devices_.get(), key, QBATOM_INT32, value); }
  // Gives a borrowed pointer, good for as long as the Devices set holds the entry. A failed read
  // and a value of another type both give null, which is how a test sees that an input's slot was
  // emptied.
  IQBPropertySet* Stored(const char* key, uint32_t i) {
    IQBPropertySet* set = nullptr;
    int32_t type = 0;
    uint32_t length = sizeof(set);
    if (devices_->GetProp(&type, i, showtest::A(key), &set, &length) || type != QBATOM_PROPERTYSET) return nullptr;
    set->Release();  // the Devices set keeps it
    return set;
  }
  // Borrowed in the same way, from the content; meant for comparing identity with Stored.
  IQBPropertySet* SetOf(CQBContent* content) {
    IQBPropertySet* set = content->GetPropertySet();
    set->Release();
    return set;
  }

  HeadlessShowHost host_;
  PreviewSite site_;
  showtest::Set devices_;
};

TEST_F(InputControlTest, BuildsACameraAndAMicrophonePerInputAndStoresTheirSets) {
  CQBInputCtrl control;
  ASSERT_EQ(0, control.Initialize(&host_, &site_, devices_.get()));
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    ASSERT_NE(nullptr, control.Camera(i));
    ASSERT_NE(nullptr, control.Microphone(i));
    EXPECT_EQ(i, control.Camera(i)->GetInputIndex());
    // The pointers must be equal, not just the values: the stored set is the content's own, so a
    // change to the content needs no copying back.
    EXPECT_EQ(SetOf(control.Camera(i)), Stored("CQBContentCam", i));
    EXPECT_EQ(SetOf(control.Microphone(i)), Stored("CQBContentMic", i));
  }
  // An empty id is never found.
  EXPECT_EQ(-1, control.FindCameraByDevice(u""));
  EXPECT_EQ(-1, control.FindMicrophoneByDevice(u""));
}

// Choosing input 0's device for input 1 trades the two camera objects, so neither input is left
// without one. Slot, input index, stored set and lookup by device must all follow the trade.
TEST_F(InputControlTest, ACameraChosenForAnotherInputSwapsTheTwoCameras) {
  CQBInputCtrl control;
  ASSERT_EQ(0, control.Initialize(&host_, &site_, devices_.get()));
  Set("CameraName", u"Cam A");
  Set("Camera", kCam1);
  CQBContentCam* first = control.Camera(0);
  ASSERT_EQ(kCam1, first->GetFileName());
  EXPECT_EQ(kCam1, Text(devices_.get(), "Camera"));

  // Later camera writes go to this input; before it was set, they went to input 0.
  SetInt("CurrentVideoInputId", 1);
  // Kept from before the write, as afterwards nothing else tells which object used to be here.
  CQBContentCam* formerOfInput1 = control.Camera(1);
  Set("CameraName", u"Cam A");
  Set("Camera", kCam1);
  EXPECT_EQ(first, control.Camera(1));
  EXPECT_EQ(formerOfInput1, control.Camera(0));
  EXPECT_EQ(1, control.Camera(1)->GetInputIndex());
  EXPECT_EQ(0, control.Camera(0)->GetInputIndex());
  EXPECT_EQ(SetOf(control.Camera(0)), Stored("CQBContentCam", 0));
  EXPECT_EQ(SetOf(control.Camera(1)), Stored("CQBContentCam", 1));
  EXPECT_EQ(1, control.FindCameraByDevice(kCam1));
}

// Unlike cameras, microphones are not traded: the object goes to input 2 and input 0 is left with
// neither a microphone nor a stored set.
TEST_F(InputControlTest, AMicrophoneChosenForAnotherInputMoves) {
  CQBInputCtrl control;
  ASSERT_EQ(0, control.Initialize(&host_, &site_, devices_.get()));
  Set("AudioName", u"Mic");
  Set("Audio", kMic);
  CQBContentMic* mic = control.Microphone(0);
  ASSERT_NE(nullptr, mic);
  EXPECT_EQ(kMic, mic->GetFileName());
  EXPECT_NE(nullptr, mic->GetMediaServer());  // prepared and playing

  SetInt("CurrentAudioInputId", 2);
  Set("AudioName", u"Mic");
  Set("Audio", kMic);
  EXPECT_EQ(mic, control.Microphone(2));
  EXPECT_EQ(nullptr, control.Microphone(0));
  EXPECT_EQ(nullptr, Stored("CQBContentMic", 0));
  EXPECT_EQ(SetOf(mic), Stored("CQBContentMic", 2));
  EXPECT_EQ(2, mic->GetInputIndex());
}

TEST_F(InputControlTest, DevicesThatDoNotOpenLeaveNoDeviceNamed) {
  // Set before Initialize, so the control sees a running preview from the start; the other tests
  // leave it off.
  site_.preview = true;
  CQBInputCtrl control;
  ASSERT_EQ(0, control.Initialize(&host_, &site_, devices_.get()));
  // A camera no device has cannot start: dropped, names cleared.
  const std::u16string gone = u"\\\\?\\plv-virtual#camera#9#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
  Set("CameraName", u"Gone");
  SetRefused("Camera", gone);
  EXPECT_EQ(nullptr, control.Camera(0));
  EXPECT_EQ(u"", Text(devices_.get(), "Camera"));
  // The name was accepted by its own write, yet has to go when the id that follows is refused.
  EXPECT_EQ(u"", Text(devices_.get(), "CameraName"));
  // A microphone outside the current enumeration fails Prepare and is dropped.
  Set("AudioName", u"Gone");
  SetRefused("Audio", u"\\\\?\\plv-virtual#mic#9#{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
  EXPECT_EQ(nullptr, control.Microphone(0));
  EXPECT_EQ(u"", Text(devices_.get(), "Audio"));
}

TEST_F(InputControlTest, AStoredCameraWithoutItsDeviceShowsThePlaceholderPicture) {
  {
    CQBContentCam camera(&host_, contenttype::kCamera);
    const std::u16string gone = u"@device:pnp:nothing";
    camera.SetPath(&gone, false);
    EXPECT_GE(camera.Prepare(1, 1), E_FAIL);
    // The failure stays readable after Prepare, as a negative HRESULT.
    EXPECT_LT(camera.PrepareResult(), 0);
    EXPECT_NE(nullptr, camera.GetVideoSource());  // "Images/NoCamera" stands in
    EXPECT_EQ(0, camera.CreateRecorder(0));        // and nothing is recorded
    // A zero from CreateRecorder does not mean that a recorder exists; this call tells.
    EXPECT_FALSE(camera.RecorderCreated());
    camera.Unload();
  }
}

TEST_F(InputControlTest, AStoredMicrophoneThatIsTheCamerasSoundIsNotPrepared) {
  {
    // The first control only creates the stored sets and ends with this block; the second is then
    // built from the same sets, as from saved settings.
    CQBInputCtrl control;
    ASSERT_EQ(0, control.Initialize(&host_, &site_, devices_.get()));
    IQBPropertySet* set = Stored("CQBContentMic", 1);
    ASSERT_NE(nullptr, set);
    showtest::Write(set, "UsingCameraAudio", QBATOM_INT32, int32_t{1});
    const std::u16string& id = kMic;
    ASSERT_EQ(0, set->SetProp(QBATOM_WCSTRING, 0, showtest::A("Path"), id.c_str(),
                              static_cast<uint32_t>(id.size() * 2)));
  }
  CQBInputCtrl again;
  ASSERT_EQ(0, again.Initialize(&host_, &site_, devices_.get()));
  ASSERT_NE(nullptr, again.Microphone(1));
  EXPECT_EQ(1, again.Microphone(1)->UsingCameraAudio());
  // The path names a microphone that is in the list, so it is the flag and not a missing device
  // that keeps it unprepared.
  EXPECT_EQ(nullptr, again.Microphone(1)->GetMediaServer());
}

TEST_F(InputControlTest, BlocksOfTheWrongLengthAreNotTakenIntoACamera) {
  showtest::Set stored;
  showtest::Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{10});
  uint8_t shortBlock[35];
  // A filler byte repeated through the block, so that even a partial copy would differ from a
  // fresh camera's values.
  std::memset(shortBlock, 0x5A, sizeof(shortBlock));
  ASSERT_EQ(0, stored->SetProp(QBATOM_DATA, 0, showtest::A("CKS"), shortBlock, sizeof(shortBlock)));
  CQBContentCam fresh(&host_, contenttype::kCamera);
  CQBContentCam camera(&host_, stored.get());
  EXPECT_EQ(0, std::memcmp(&fresh.KeyBlock().Get(), &camera.KeyBlock().Get(), sizeof(CKS)));
}

TEST_F(InputControlTest, ClearedInputSourcesKeepAPlaceholderUntilTheCameraIsLentAgain) {
  // Declared before the control, so it is destroyed after it.
  CQBShow show(&host_);
  site_.show = &show;
  CQBInputCtrl control;
  ASSERT_EQ(0, control.Initialize(&host_, &site_, devices_.get()));
  auto action = std::make_unique<CQBAction>(&host_);
  auto effect = std::make_unique<CQBEffect>(&host_);
  // The entry belongs to the effect, which passes to the action and then to the show; the moves
  // hand over pointers only, so this one stays good.
  QBEffectSet* entry = effect->AddEntry(1, 1);
  entry->SetInputId(0);
  entry->SetInputContent(control.Camera(0));
  action->SetEffect(std::move(effect));
  show.Actions().Add(std::move(action));
  ASSERT_EQ(control.Camera(0), entry->MainContent());

  control.ClearInputSources(0);
  EXPECT_EQ(nullptr, entry->MainContent());
  IQBPropertySet* set = entry->GetPropertySet();
  IQBPropertySet* placeholder = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(placeholder);
  ASSERT_EQ(0, set->GetProp(&type, 0, showtest::A("Content"), &placeholder, &length));
  // The placeholder came with a reference of its own and outlives this release.
  set->Release();
  ASSERT_NE(nullptr, placeholder);
  EXPECT_EQ(10, showtest::ReadAs<int32_t>(placeholder, "ContentType"));
  EXPECT_EQ(0, showtest::ReadAs<int32_t>(placeholder, "ID"));
  placeholder->Release();

  // A new device for input 0: the old camera goes, the entry is lent the new one.
  Set("CameraName", u"Cam B");
  Set("Camera", kCam2);
  ASSERT_NE(nullptr, control.Camera(0));
  EXPECT_EQ(kCam2, control.Camera(0)->GetFileName());
  EXPECT_EQ(control.Camera(0), entry->MainContent());
  // Deleting the inputs leaves no entry holding a camera.
  control.DeleteInputContents();
  EXPECT_EQ(nullptr, entry->MainContent());
  // The control's destructor runs after this line and finds no show to work on.
  site_.show = nullptr;
}

}  // namespace
