// The controller's inputs on virtual cameras: the live preview of an input,
// scrubbing and input setup, stopping and starting the inputs, calibration,
// muting, the lookups of cameras and microphones, and the monitor engines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/control/AvsMonitorWnd.h"
#include "studio/control/Controller.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/Property.h"
#include "studio/show/CameraContent.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/MicrophoneContent.h"
#include "studio/show/Show.h"
#include "studio/show/ShowNames.h"
#include "tests/common/RunProgram.h"
#include "tests/studio/control/ControllerStatics.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/VirtualCameraDevices.h"

namespace {

// Reads through a reference of its own, released before returning. The value starts at -7, so a
// property that GetProp doesn't fill in shows up as -7 and can't pass for a 0 or 1 flag.
int32_t ReadInt(CQBContent* content, const char* key) {
  IQBPropertySet* set = content->GetPropertySet();
  int32_t value = -7, type = 0;
  uint32_t length = sizeof(value);
  set->GetProp(&type, 0, AtomFromName(key), &value, &length);
  set->Release();
  return value;
}

// Borrows the set: the reference stays with the caller, unlike in ReadInt, which takes one and
// releases it.
void WriteInt(IQBPropertySet* set, const char* key, int32_t value) {
  set->SetProp(QBATOM_INT32, 0, AtomFromName(key), &value, sizeof(value));
}

// The length is in bytes and leaves out the terminating null: u"Cam" is written as 6 bytes.
void WriteText(IQBPropertySet* set, const char* key, const std::u16string& value) {
  set->SetProp(QBATOM_WCSTRING, 0, AtomFromName(key), value.c_str(), static_cast<uint32_t>(value.size() * 2));
}

// Starts a new controller for each test, with a virtual camera as the device of input 0 and no
// device written for inputs 1 and 2. The tests rely on that difference.
class ControllerInputs : public plvtest::TempFolderTest {
 protected:
  static void SetUpTestSuite() { RegisterControllerTestStatics(); }
  void SetUp() override {
    TempFolderTest::SetUp();
    // GTEST_SKIP returns from SetUp here, but TearDown still runs, so c may still be null there.
    if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "ffmpeg not installed";
    plvtest::UseVirtualCameraDevices(dir_);
    // A fatal assertion inside the helper returns from the helper alone; without this check SetUp
    // would carry on without the devices.
    if (HasFatalFailure()) return;
    IQBTavCtrl* made = nullptr;
    ASSERT_EQ(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)), S_OK);
    c = static_cast<CQBTavCtrl*>(made);
    c->SetFolders({PLV_BINARY_DIR u"/bin", {}, PLV_BINARY_DIR u"/bin"});
    IQBPropertySet* settings = nullptr;
    CreateRegisteredPropertySet(&settings);
    ASSERT_EQ(c->Initialize(&view, settings, nullptr, nullptr, GetResourcePackModule(), nullptr, nullptr), 0);
    ASSERT_NE(c->InputControl(), nullptr);
    // The virtual camera on input 0.
    IQBPropertySet* devices = c->Group(CQBTavCtrl::kDevices);
    WriteText(devices, "CameraName", u"Cam");
    WriteText(devices, "Camera", plvtest::kVirtualCameraPath);
    // The name and path are written before the controller is made ready, and the camera is fetched
    // after that.
    c->SetReady(true);
    camera = c->InputControl()->Camera(0);
    ASSERT_NE(camera, nullptr);
  }
  // The controller goes first, while the device setting and the temporary folder still exist.
  // Unsetting the variable keeps it from reaching later tests in the same process.
  void TearDown() override {
    if (c) c->Release();
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  // Looks at layer 1, slot 1, the same place that Start(1, 1, 1) puts the camera in the last test.
  // Null means nothing is there.
  CQBContent* OnPreview() { return c->EngineManager()->ContentGrid()->GetObject(1, 1); }
  void SetScrubbing(int32_t on) {
    IQBPropertySet* application = c->Group(CQBTavCtrl::kApplication);
    WriteInt(application, "EnableScrubbing", on);
  }

  plvui::ScriptedDialogService dialogs;
  // As a member it outlives the controller, which holds its address from Initialize until TearDown
  // releases it.
  RecordingTavUIMgr view;
  CQBTavCtrl* c = nullptr;
  // Borrowed from the input control, so no test releases it and it must not be used after c is
  // released.
  CQBContentCam* camera = nullptr;
};

TEST_F(ControllerInputs, ThePreviewShowsTheInputsCameraUnlessScrubbingOutsideInputSetup) {
  EXPECT_EQ(c->RestartInputPreview(0), 0);
  EXPECT_EQ(OnPreview(), camera);
  // An index outside 0..2 is the current video input.
  c->StopLayers(true, true, true, true, false);
  // The layers were stopped just before, so the camera found next was put there by this call and
  // isn't left over from the first one.
  EXPECT_EQ(c->RestartInputPreview(7), 0);
  EXPECT_EQ(OnPreview(), camera);
  // Scrubbing keeps the output black; input setup shows the camera again.
  SetScrubbing(1);
  EXPECT_EQ(c->RestartInputPreview(0), 0);
  EXPECT_EQ(OnPreview(), c->BuiltIn(CQBTavCtrl::kBlack));
  // EnableScrubbing is still 1 here: input setup overrides it without changing the setting.
  EXPECT_EQ(c->EnterInputSetup(0), 0);
  EXPECT_TRUE(c->InInputSetup());
  EXPECT_EQ(OnPreview(), camera);
  EXPECT_EQ(c->LeaveInputSetup(), 0);
  EXPECT_FALSE(c->InInputSetup());
  // An input without a device shows black.
  EXPECT_EQ(c->RestartInputPreview(1), 0);
  EXPECT_EQ(OnPreview(), c->BuiltIn(CQBTavCtrl::kBlack));
}

// Stopping drops the camera's media server and empties the preview, but the content object itself
// stays, so the same pointer is checked again after the restart.
TEST_F(ControllerInputs, StoppedInputsAreUnloadedAndStartAgain) {
  EXPECT_EQ(c->StopInputs(false), 0);
  EXPECT_EQ(camera->GetMediaServer(), nullptr);
  EXPECT_EQ(OnPreview(), nullptr);
  // The result is the last input's, which has no devices.
  EXPECT_EQ(c->StartInputs(), E_FAIL);
  // The failure code above says nothing about input 0, so its restart is checked by its media
  // server and by the preview.
  EXPECT_NE(camera->GetMediaServer(), nullptr);
  EXPECT_EQ(OnPreview(), camera);
}

TEST_F(ControllerInputs, CalibrationMarksTheCameraAndAlwaysReportsFailure) {
  ASSERT_EQ(ReadInt(camera, "CalibratedFlag"), 0);
  // The index -1 lies outside 0..2 and so means the current input, here 0. E_FAIL comes back
  // although the flag goes from 0 to 1, so callers can't use the result to tell whether the camera
  // was marked.
  EXPECT_EQ(c->CalibrateInput(-1), E_FAIL);
  EXPECT_EQ(ReadInt(camera, "CalibratedFlag"), 1);
  EXPECT_TRUE(c->EngineManager()->RenderRequested());
  EXPECT_EQ(OnPreview(), camera);
}

TEST_F(ControllerInputs, MutingWritesEveryInputsContentsAndLookupsFollowTheCurrentInput) {
  EXPECT_EQ(c->SetInputsMuted(1), 0);
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    EXPECT_EQ(ReadInt(c->InputControl()->Camera(i), "muteOutput"), 1) << i;
    EXPECT_EQ(ReadInt(c->InputControl()->Microphone(i), "muteOutput"), 1) << i;
  }
  EXPECT_EQ(c->SetInputsMuted(0), 0);
  EXPECT_EQ(ReadInt(camera, "muteOutput"), 0);
  EXPECT_EQ(c->GetActiveCamera(-1), camera);
  // Both -1 and 3 fall back to the current input, while 1 is in range and gives that input's own
  // camera even though it has no device.
  EXPECT_EQ(c->GetActiveCamera(3), camera);
  EXPECT_EQ(c->GetActiveCamera(1), c->InputControl()->Camera(1));
  EXPECT_EQ(c->GetLiveMic(0), c->InputControl()->Microphone(0));
  IQBPropertySet* set = c->GetCurrentCameraSet();
  IQBPropertySet* own = camera->GetPropertySet();
  EXPECT_EQ(set, own);
  // Both getters hand out a reference, so each is released even though the two pointers are equal.
  // The null check is needed because EXPECT_EQ doesn't stop the test.
  if (set) set->Release();
  own->Release();
}

TEST_F(ControllerInputs, MonitorsShowTheCameraOnTheirOwnEngineAndPostNoFrameTicks) {
  ASSERT_EQ(c->CreateInputMonitors(nullptr, nullptr, nullptr), 0);
  int32_t mask = -1;
  ASSERT_EQ(c->AttachInputMonitors(&mask), 0);
  // Just bit 0 is set, for the one input with a device; input 1 accordingly gets no monitor
  // camera.
  EXPECT_EQ(mask, 1);
  EXPECT_TRUE(c->MonitorsAttached());
  CQBAvsMonitorWnd* monitor = c->Monitor(0);
  ASSERT_NE(monitor, nullptr);
  ASSERT_NE(c->MonitorCamera(0), nullptr);
  EXPECT_EQ(c->MonitorCamera(1), nullptr);
  // Atomic because the ticks arrive from another thread while this one sleeps and polls.
  std::atomic<int> ticks{0}, posted{0};
  monitor->SetTickObserver([&](const QBAvsTick& t) {
    ++ticks;
    if (t.posted) ++posted;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for both ten ticks and the content, as either may come first. The 20-second limit turns
  // a stalled monitor into failed expectations instead of a hang.
  while ((ticks < 10 || !monitor->MonitorContent()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The observer captures the two local counters by reference, so it is removed before they go out
  // of scope.
  monitor->SetTickObserver(nullptr);
  EXPECT_GE(ticks.load(), 10);
  EXPECT_EQ(posted.load(), 0);
  EXPECT_EQ(monitor->MonitorContent(), c->MonitorCamera(0));
  QBAVS1_RenderSurface surface{};
  ASSERT_EQ(monitor->GetRenderSurface(&surface), 0);
  EXPECT_EQ(surface.width, 64u);
  EXPECT_EQ(surface.height, 48u);
  EXPECT_EQ(monitor->FrameRate(), 60.0);
  // Assigning the content shown changes nothing; clearing takes it off.
  EXPECT_EQ(monitor->AssignObject(3, 5, monitor->MonitorContent()), 0);
  EXPECT_EQ(monitor->MonitorContent(), c->MonitorCamera(0));
  EXPECT_EQ(c->DetachInputMonitors(), 0);
  // The monitor pointer is still used after detaching: that takes the content off but leaves the
  // window in place.
  EXPECT_EQ(monitor->MonitorContent(), nullptr);
  EXPECT_EQ(c->MonitorCamera(0), nullptr);
  EXPECT_FALSE(c->MonitorsAttached());
}

TEST_F(ControllerInputs, TheShowIconIsTheNextFrameCapturedOnTheDrawThread) {
  auto show = std::make_unique<CQBShow>(c);
  ASSERT_EQ(show->Load(Utf8ToUtf16((dir_ / "icon.tsh").string())), 0);
  c->ReplaceShow(std::move(show));
  // The capture takes a rendered frame, so the preview is started before the icon is requested.
  c->RestartInputPreview(0);
  ASSERT_EQ(c->RequestShowIcon(1), 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  HRESULT hr = E_FAIL;
  // E_FAIL here means that no frame has been captured yet. Any other result ends the wait, and the
  // check below then tells success from another error.
  while ((hr = c->ApplyShowIcon()) == E_FAIL && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hr, 0);
  const QBShowThumbnail& icon = c->Show()->Thumbnail();
  EXPECT_EQ(icon.Picture().width, 320u);
  // The picture of 320x240 and the bitmap of 64x48 both keep the 4:3 shape of the camera's frame.
  EXPECT_EQ(icon.Picture().height, 240u);
  EXPECT_EQ(icon.Bitmap().width, 64u);
  EXPECT_EQ(icon.Bitmap().height, 48u);
  IQBPropertySet* set = c->Show()->GetPropertySet();
  int32_t type = 0;
  uint32_t length = 0;
  // A null buffer asks for the stored length alone, without copying the data.
  EXPECT_EQ(set->GetProp(&type, 0, AtomFromName("ICONDATA"), nullptr, &length), 0);
  EXPECT_GT(length, 100u);
  set->Release();
  // The capture is taken once.
  EXPECT_EQ(c->ApplyShowIcon(), E_FAIL);
}

TEST_F(ControllerInputs, APerformanceScrubbedOntoACameraStartsWithThatInputsLiveCamera) {
  const std::string picture = (dir_ / "red.png").string();
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:red", picture}), 0);
  const std::string show = (dir_ / "show.tsh").string();
  const std::string tool = (std::filesystem::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@200"}), 0);
  ASSERT_EQ(c->OpenShow(Utf8ToUtf16(show)), 0);
  // The rehearsal takes over the live camera when scrubbing is on, the position is past 0 and the
  // camera is on the output. The first row meets all three conditions and each later row drops
  // one: scrubbing 0, position 0, then no camera shown.
  struct Case {
    const char* name;
    int32_t scrubbing;
    float position;
    bool cameraShown;
    bool live;
  } cases[] = {
      {"scrubbed onto the camera", 1, 40, true, true},
      {"without scrubbing", 0, 40, true, false},
      {"at the start of the script", 1, 0, true, false},
      {"no input on the output", 1, 40, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetScrubbing(k.scrubbing);
    c->StopLayers(true, true, true, true, false);
    // No idle scrub seek replaces what the output shows until the start.
    c->BeginBatch();
    if (k.cameraShown) {
      ASSERT_EQ(camera->Start(1, 1, 1), 0);
      ASSERT_EQ(OnPreview(), camera);
    }
    // The position is set after the layers are stopped and the camera placed, and before the
    // rehearsal, which decides from it whether to start live.
    c->Director()->SetScriptPositionSilently(k.position);
    ASSERT_EQ(c->StartRehearsal(), 0);
    EXPECT_EQ(c->Director()->LiveInput(), k.live ? camera : nullptr);
    c->StopShow();
    c->EndBatch();
    // A depth of 0 shows that the batch opened in this round is closed, so the next case starts
    // from the same state.
    EXPECT_EQ(c->BatchDepth(), 0);
  }
}

}  // namespace
