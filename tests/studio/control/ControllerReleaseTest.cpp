// Releasing a controller whose engine renders in real time: the draw
// thread's frames call the director and service the inputs' media, so the
// real-time loop has ended before the inputs' settings are let go.
#include <gtest/gtest.h>

#include <atomic>

#include "studio/control/AvsMgr.h"
#include "studio/properties/Notification.h"
#include "tests/studio/control/StartedController.h"

namespace {

// Notes, on every change of the set it listens to, whether the engine
// still renders in real time.
class RenderWatch final : public QBPropertyNotification {
 public:
  explicit RenderWatch(CQBTavCtrl* controller) : controller_(controller) {}
  HRESULT OnPropertyAdded(IQBPropertySet*, QBAtom, uint32_t) override { return Seen(); }
  HRESULT OnPropertyRebound(IQBPropertySet*, QBAtom, uint32_t) override { return Seen(); }
  HRESULT OnPropertyChanged(IQBPropertySet*, QBAtom, uint32_t) override { return Seen(); }
  HRESULT OnPropertyRemoved(IQBPropertySet*, QBAtom, uint32_t) override { return Seen(); }
  std::atomic<int> changes{0};
  std::atomic<int> whileRendering{0};

 private:
  HRESULT Seen() {
    ++changes;
    // The engine manager goes late in the release; no engine renders nothing.
    const CQBAvsMgr* engine = controller_->EngineManager();
    if (engine && engine->RenderRequested()) ++whileRendering;
    return 0;
  }
  CQBTavCtrl* controller_;
};

class ControllerRelease : public StartedControllerTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    StartController();
  }
  void FillSettings(IQBPropertySet*) override {}
};

TEST_F(ControllerRelease, TheRealTimeLoopEndsBeforeTheInputsGo) {
  IQBPropertySet* devices = c->Group(CQBTavCtrl::kDevices);
  ASSERT_NE(devices, nullptr);
  devices->AddRef();
  RenderWatch watch(c);
  ASSERT_EQ(c->StartRendering(), 0);
  ASSERT_TRUE(c->EngineManager()->RenderRequested());
  devices->AddNotification(&watch, 0, 0, 0);
  c->Release();
  c = nullptr;
  devices->RemoveNotification(&watch, 0, 0);
  devices->Release();
  EXPECT_GT(watch.changes.load(), 0);
  EXPECT_EQ(watch.whileRendering.load(), 0);
}

}  // namespace
