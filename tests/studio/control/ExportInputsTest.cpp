// The inputs around an export: cameras that were running are paused and
// waited for until they report it, never longer than 5000 / frame rate ms,
// and without a running camera nothing is waited for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/DShowTypes.h"
#include "platform/win32/Clock.h"
#include "studio/control/CameraPauseWait.h"
#include "studio/control/ShowExporter.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/CameraContent.h"
#include "studio/show/InputControl.h"
#include "tests/common/RunProgram.h"
#include "tests/studio/control/NullMediaServer.h"
#include "tests/studio/control/StartedController.h"
#include "tests/studio/control/VirtualCameraDevices.h"

namespace fs = std::filesystem;

namespace {

// A media server whose graph runs until the clock reads `settlesAtMs`, then
// reports `settled` with `settledResult`.
class SettlingServer final : public plvtest::NullMediaServer {
 public:
  SettlingServer(int64_t settlesAtMs, int32_t settled, HRESULT settledResult)
      : settlesAt_(settlesAtMs * kClockTicksPerMs), settled_(settled), settledResult_(settledResult) {}
  HRESULT GetState(uint32_t, int32_t* state) override {
    if (GetClock().Now() >= settlesAt_) {
      *state = settled_;
      return settledResult_;
    }
    *state = State_Running;
    return 0;
  }

 private:
  int64_t settlesAt_;
  int32_t settled_;
  HRESULT settledResult_;
};

TEST(CameraPauseWait, EndsWhenEveryServerReportsItsPauseAndNeverAfterTheLimit) {
  constexpr int64_t kNever = 1 << 30;
  struct Server {
    int64_t settlesAtMs;
    int32_t state;
    HRESULT result;
  };
  struct Case {
    const char* what;
    std::vector<Server> servers;
    DWORD expected;
  };
  const Case cases[] = {
      {"no camera was paused", {}, 0},
      {"stopped at once", {{0, State_Stopped, S_OK}}, 0},
      {"a live source paused at once", {{0, State_Paused, VFW_S_CANT_CUE}}, 0},
      {"stops after 12 ms", {{12, State_Stopped, S_OK}}, 12},
      {"pausing stays incomplete", {{0, State_Paused, VFW_S_STATE_INTERMEDIATE}}, 166},
      {"the slower of two", {{30, State_Paused, S_OK}, {7, State_Stopped, S_OK}}, 30},
      {"one never settles", {{3, State_Stopped, S_OK}, {kNever, State_Stopped, S_OK}}, 166},
      {"a server that cannot tell", {{0, State_Running, E_FAIL}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VirtualClock clock(0, true);
    ScopedClock scoped(&clock);
    std::vector<SettlingServer> servers;
    servers.reserve(k.servers.size());
    for (const Server& s : k.servers) servers.emplace_back(s.settlesAtMs, s.state, s.result);
    std::vector<IQBAVS1_MediaServer*> list;
    for (SettlingServer& s : servers) list.push_back(&s);
    EXPECT_EQ(WaitForServersIdle(list, 5000 / 30), k.expected);
    EXPECT_EQ(clock.Now(), static_cast<int64_t>(k.expected) * kClockTicksPerMs);
  }
}

// The real clock, with every Sleep of one thread written down.
class SleepRecordingClock final : public IClock {
 public:
  explicit SleepRecordingClock(std::thread::id thread) : thread_(thread) {}
  int64_t Now() override { return real_.Now(); }
  bool FollowsSteadyClock() const override { return true; }
  void Sleep(DWORD ms) override {
    if (std::this_thread::get_id() == thread_) {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps.push_back(ms);
    }
    real_.Sleep(ms);
  }
  std::vector<DWORD> sleeps;

 private:
  RealClock real_;
  std::thread::id thread_;
  std::mutex mutex_;
};

class ExportInputs : public StartedControllerTest {
 protected:
  void SetUp() override {
    StartedControllerTest::SetUp();
    if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "ffmpeg not installed";
    plvtest::UseVirtualCameraDevices(dir_);
  }
  void FillSettings(IQBPropertySet*) override {}
  void TearDown() override {
    StartedControllerTest::TearDown();
    unsetenv("PLV_VIRTUAL_DEVICES");
  }
  // The virtual camera on input 0 (it runs once it is built).
  CQBContentCam* AttachCamera() {
    IQBPropertySet* devices = c->Group(CQBTavCtrl::kDevices);
    psetf(devices, "CameraName%S", u"Cam");
    psetf(devices, "Camera%S", plvtest::kVirtualCameraPath);
    return c->InputControl()->Camera(0);
  }
  // The camera's graph state, or -1 without a media server.
  static int32_t GraphState(CQBContentCam* camera) {
    int32_t state = -1;
    if (camera && camera->GetMediaServer()) camera->GetMediaServer()->GetState(0, &state);
    return state;
  }
};

TEST_F(ExportInputs, OnlyARunningCameraThatTookThePauseIsWaitedForAndNoneHoldsTheExport) {
  enum class Camera { kNone, kRunning, kPauseOverridden, kCarriesSound, kStopped };
  struct Case {
    const char* what;
    Camera camera;
    int32_t pausedMask;
    int32_t stateAfter;
  };
  const Case cases[] = {
      {"no camera", Camera::kNone, 0, -1},
      {"a running camera", Camera::kRunning, 1, State_Paused},
      {"a camera that refuses the pause", Camera::kPauseOverridden, 0, State_Running},
      // Left running by the pause; the stop of the layers pauses it.
      {"a camera that carries its input's sound", Camera::kCarriesSound, 0, State_Paused},
      {"stopped inputs", Camera::kStopped, 0, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StartController();
    CQBContentCam* camera = nullptr;
    if (k.camera != Camera::kNone) {
      camera = AttachCamera();
      ASSERT_NE(camera, nullptr);
      ASSERT_EQ(GraphState(camera), State_Running);
    }
    if (k.camera == Camera::kPauseOverridden) {
      IQBPropertySet* set = camera->GetPropertySet();
      psetf(set, "PauseVideoOverride%i", int32_t(1));
      set->Release();
    }
    if (k.camera == Camera::kCarriesSound) camera->SetUsingCameraAudio(1);
    if (k.camera == Camera::kStopped) {
      ASSERT_EQ(c->StopInputs(false), 0);
    }

    int32_t paused = -1;
    ASSERT_EQ(c->InputControl()->PauseCameras(&paused), 0);
    EXPECT_EQ(paused, k.pausedMask);
    // The live preview runs the camera again.
    if (k.pausedMask) {
      ASSERT_EQ(c->RestartInputPreview(0), 0);
      ASSERT_EQ(GraphState(camera), State_Running);
    }

    // The export's restart takes no wait of its own: a paused camera
    // reports at once, and with none running there is nothing to wait for.
    fs::create_directories(dir_ / "dest");
    CQBShowExporter exporter(c);
    exporter.Reset();
    ASSERT_TRUE(exporter.SetDestination(Utf8ToUtf16((dir_ / "dest").string())));
    SleepRecordingClock clock(std::this_thread::get_id());
    {
      ScopedClock scoped(&clock);
      QBExportSizes sizes{};
      EXPECT_EQ(exporter.Measure(&sizes), 0);
    }
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>{});
    EXPECT_EQ(GraphState(camera), k.stateAfter);
    EXPECT_TRUE(c->InBatch());
    EXPECT_EQ(exporter.EndExport(), 0);
    EXPECT_FALSE(c->InBatch());

    c->Release();
    c = nullptr;
  }
}

}  // namespace
