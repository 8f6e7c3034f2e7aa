// The engine manager: its content tables, the layer grid over real effect
// layers, and the real-time loop's ticks on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "studio/control/AvsMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/Property.h"
#include "studio/engine/EngineIds.h"
#include "studio/show/Effect.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/studio/control/FakeAvsHost.h"

namespace {

class FakeHost : public plvtest::FakeAvsHost {
 public:
  FakeHost() {
    renderRate = 60;
    // A value Initialize is not expected to store, so finding 1 later proves that the manager set
    // it.
    swVertex = -1;
  }
};

// A content showing an engine video object of its own.
class ObjectContent : public CQBContentStored {
 public:
  // Each content makes its own video object through the class factory and owns it until it is
  // destroyed. If creation fails the pointer stays null, which the destructor allows for.
  explicit ObjectContent(IQBShowHost* host) : CQBContentStored(host, nullptr, 5) {
    QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS1_VideoObject, reinterpret_cast<void**>(&object_));
  }
  ~ObjectContent() override {
    if (object_) object_->Release();
  }
  IQBAVS1_VideoObject* GetVideoObject() override { return object_; }
  // Only counts. The video object is kept, so a test can still compare its pointer after the
  // manager has released the content.
  HRESULT Reset() override {
    ++resets;
    return 0;
  }
  int resets = 0;

 private:
  IQBAVS1_VideoObject* object_ = nullptr;
};

TEST(AvsMgr, RegisteredContentsAreNumberedFromOneAndMoveDownWhenOneLeaves) {
  FakeHost host;
  HeadlessShowHost showHost;
  CQBAvsMgr manager(&host);
  std::vector<std::unique_ptr<ObjectContent>> contents;
  // One content more than the 62 the table can hold, so that the last registration is refused.
  for (int i = 0; i < 63; ++i) contents.push_back(std::make_unique<ObjectContent>(&showHost));
  EXPECT_EQ(manager.RegisterContent(contents[0].get()), 1);
  EXPECT_EQ(manager.RegisterContent(contents[1].get()), 2);
  EXPECT_EQ(manager.RegisterContent(contents[2].get()), 3);
  EXPECT_EQ(manager.RemoveActiveContent(1, false), 0);
  EXPECT_EQ(contents[0]->resets, 1) << "the content is released as it leaves";
  EXPECT_EQ(manager.RegisteredCount(), 2);
  EXPECT_EQ(manager.GetSlotContent(1), contents[1].get());
  EXPECT_EQ(manager.GetSlotContent(2), contents[2].get());
  EXPECT_EQ(manager.GetSlotContent(-1), nullptr);
  // Slot 3 is free again because the two contents left behind moved down to 1 and 2.
  EXPECT_EQ(manager.RegisterContent(contents[3].get()), 3);
  // Runs over contents[3] to contents[61], which is 59 registrations on top of the 3 present and
  // gives 62. contents[3] goes in a second time, so the table counts a repeated content as a
  // further entry and does not look for duplicates.
  for (int i = 4; i < 63; ++i) manager.RegisterContent(contents[static_cast<size_t>(i) - 1].get());
  EXPECT_EQ(manager.RegisteredCount(), 62);
  EXPECT_EQ(manager.RegisterContent(contents[62].get()), -1) << "a full table refuses";
  EXPECT_EQ(manager.RegisteredCount(), 62) << "and keeps its count";
  // Queued removal while the director is idle puts the content on the release queue.
  manager.RemoveActiveContent(5, true);
  EXPECT_EQ(manager.ReleaseQueueCount(), 1);
  manager.RefreshAllObjects();
  EXPECT_EQ(manager.ReleaseQueueCount(), 0);
  manager.ReleaseAllRegisteredContents();
  EXPECT_EQ(manager.RegisteredCount(), 0);
  EXPECT_EQ(manager.GetSlotContent(1), nullptr);
}

TEST(AvsMgr, ATwoWayEffectStaysListedForItsReturnHalf) {
  FakeHost host;
  HeadlessShowHost showHost;
  CQBAvsMgr manager(&host);
  CQBEffect effect(&showHost);
  // Flag 1 makes the effect two-way: the first stop turns it round and keeps it listed, and only
  // the second removes it.
  effect.SetFlags(1);
  manager.AddRunningEffect(&effect);
  manager.StartEffect(&effect);
  EXPECT_FALSE(manager.AllEffectsStopped());
  manager.StopEffect(&effect, true);
  EXPECT_EQ(manager.RunningEffectCount(), 1u) << "reversed for the way back";
  manager.StopEffect(&effect, true);
  EXPECT_EQ(manager.RunningEffectCount(), 0u);
  EXPECT_TRUE(manager.AllEffectsStopped());
  // Without a draw thread a finish request is not waited for on and on.
  manager.AddRunningEffect(&effect);
  manager.StartEffect(&effect);
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  std::atomic<bool> done{false};
  // FinishEffect blocks this thread, so a second one moves the virtual clock. It advances only
  // while some wait is pending; otherwise the clock could run on before the wait begins and spoil
  // the time measured below.
  std::thread driver([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (GetPendingTimedWaitCount() > 0) clock.AdvanceMs(5);
    }
  });
  // The wait runs out after 4 virtual seconds, and the call still answers 0. The upper bound
  // leaves 100 ms of slack for the 5 ms steps and the driver's last advance.
  EXPECT_EQ(manager.FinishEffect(&effect, true), 0);
  done = true;
  driver.join();
  EXPECT_GE(clock.Now(), 4000 * kClockTicksPerMs) << "at most 4 s";
  EXPECT_LT(clock.Now(), 4100 * kClockTicksPerMs);
  manager.StopRunningEffects();
  EXPECT_EQ(manager.RunningEffectCount(), 0u);
}

TEST(AvsMgr, ThePublishSetsPrepareTakesItsFrameRateWhenPositive) {
  FakeHost host;
  CQBAvsMgr manager(&host);
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(CreateRegisteredPropertySet(&set), 0);
  const int32_t prepare = 0;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("Prepare"), &prepare, sizeof(prepare));
  const uint32_t surface[4] = {720, 576, 0, 3};
  set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), surface, sizeof(surface));
  // The order matters: 25 is taken first, so the two passes with 0 and -30 show that the rate
  // stays at 25 instead of being replaced.
  for (int32_t rate : {25, 0, -30}) {
    set->SetProp(QBATOM_INT32, 0, AtomFromName("FrameRate"), &rate, sizeof(rate));
    manager.OnPropertyChanged(set, AtomFromName("Prepare"), 0);
    EXPECT_EQ(manager.FrameRate(), 25.0) << "a rate that is not positive is never taken: " << rate;
  }
  set->Release();
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = std::make_unique<CQBAvsMgr>(&host);
    ASSERT_EQ(manager->Initialize(nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(manager->EngineRunning());
  }
  void TearDown() override {
    manager->StopDrawThread();
    // Checked between stopping the thread and destroying the manager, as only then can it be seen
    // that the thread itself released the scene.
    EXPECT_EQ(manager->Scene(), nullptr) << "the engine objects are released on the draw thread";
    manager.reset();
  }
  FakeHost host;
  HeadlessShowHost showHost;
  std::unique_ptr<CQBAvsMgr> manager;
};

TEST_F(EngineFixture, ObjectsJoinTheirLayerInSlotOrder) {
  ASSERT_NE(manager->EngineSettings(), nullptr);
  for (auto [name, value] : {std::pair<const char*, int32_t>{"NumVidLayers", 5}, {"NumVidObjects", 41},
                             {"NumVidSources", 41}, {"NumAudSources", 2}, {"NumVidEffects", 12}}) {
    int32_t type = 0, stored = 0;
    // The length is passed by pointer, so it is set to the buffer's size again for each property.
    uint32_t length = sizeof(stored);
    EXPECT_EQ(manager->EngineSettings()->GetProp(&type, 0, AtomFromName(name), &stored, &length), 0) << name;
    EXPECT_EQ(stored, value) << name;
  }
  EXPECT_EQ(host.swVertex, 1) << "an adapter that is not NVIDIA: software vertex processing";
  ObjectContent c5(&showHost), c3(&showHost), c1(&showHost), c4(&showHost);
  IQBAVS1_VideoFX* layer = manager->GetEffect(3);
  ASSERT_NE(layer, nullptr);
  auto first = [&] {
    IQBAVS1_VideoObject* o = nullptr;
    layer->GetFirstObject(&o);
    // The layer hands out a reference, which is given back at once. The returned pointer serves
    // only for comparing identity and must not be used to call the object.
    if (o) o->Release();
    return o;
  };
  auto last = [&] {
    IQBAVS1_VideoObject* o = nullptr;
    layer->GetLastObject(&o);
    if (o) o->Release();
    return o;
  };
  // Filled from the highest slot down, so each new object has to go in front of those already
  // there. Simply appending would leave c5 first and fail.
  manager->AssignObject(3, 5, &c5);
  manager->AssignObject(3, 3, &c3);
  EXPECT_EQ(first(), c3.GetVideoObject()) << "before the object of the slot above";
  manager->AssignObject(3, 1, &c1);
  EXPECT_EQ(first(), c1.GetVideoObject());
  EXPECT_EQ(last(), c5.GetVideoObject());
  // Replaced in place, the previous content released.
  manager->AssignObject(3, 5, &c4);
  EXPECT_EQ(last(), c4.GetVideoObject());
  EXPECT_EQ(c5.resets, 1);
  // Moved: it leaves its old cell and layer.
  manager->AssignObject(2, 0, &c1);
  EXPECT_EQ(manager->GetObject(3, 1), nullptr);
  EXPECT_EQ(manager->GetObject(2, 0), &c1);
  EXPECT_EQ(first(), c3.GetVideoObject());
  // Cells outside the grid are passed over, compared without sign.
  manager->ClearObject(5, 0, 0);
  manager->ClearObject(0, 8, 0);
  manager->ClearObject(-1, 0, 0);
  // A slot of -1 stands for the whole layer here: the contents of slots 3 and 5 are both released,
  // once each.
  manager->ClearLayer(3, -1, 0);
  EXPECT_EQ(c3.resets, 1);
  EXPECT_EQ(c4.resets, 1);
  EXPECT_EQ(manager->GetObject(3, 3), nullptr);
  manager->ForgetContent(&c1);
  EXPECT_EQ(manager->GetObject(2, 0), nullptr);
}

// Initialize sleeps on the clock seam: a virtual clock is moved on meanwhile.
HRESULT InitializeOnVirtualClock(CQBAvsMgr* manager, VirtualClock* clock) {
  std::atomic<bool> done{false};
  // Initialize blocks the calling thread, so the clock has to be moved from another one. It steps
  // by 5 ms only while a wait is pending, and done is set before the join so that the driver can
  // end.
  std::thread driver([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (GetPendingTimedWaitCount() > 0) clock->AdvanceMs(5);
    }
  });
  const HRESULT hr = manager->Initialize(nullptr, nullptr, nullptr, nullptr);
  done = true;
  driver.join();
  return hr;
}

// Runs the loop for `count` ticks, one tick period at a time once the draw
// thread waits for the next tick.
std::vector<QBAvsTick> RunTicks(CQBAvsMgr* manager, VirtualClock* clock, int count) {
  std::mutex mutex;
  std::vector<QBAvsTick> ticks;
  // The observer is called from the running loop while this function waits, so the vector is
  // guarded by a mutex. The observer refers to local variables and is therefore removed before the
  // function returns.
  manager->SetTickObserver([&](const QBAvsTick& t) {
    std::lock_guard<std::mutex> lock(mutex);
    ticks.push_back(t);
  });
  EXPECT_EQ(manager->StartRendering(), 0);
  int64_t last = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int advanced = 0; advanced < count && std::chrono::steady_clock::now() < limit;) {
    const int64_t waiting = manager->WaitingForTick();
    // A negative value means the loop is not waiting yet, and the same number as before means it
    // has not finished the tick already released. Advancing in either case could move the clock
    // past a tick and lose it.
    if (waiting < 0 || waiting == last) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    last = waiting;
    clock->Advance(manager->TickPeriod());
    ++advanced;
  }
  // The last advance only released that tick. Once the loop waits for the one after it, the tick
  // has been fully handled and observed, and rendering can be stopped without cutting it short.
  while (manager->WaitingForTick() != last + 1 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  manager->StopRendering();
  manager->SetTickObserver(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  return ticks;
}

TEST(AvsMgrLoop, TicksFollowTheVirtualClockAtTheLargerOfTheRateAnd30) {
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  struct Case {
    int32_t rate;
    double override;
    int64_t period;
    int renderEvery;
    // The period is 10,000,000 divided by the larger of the rate and 30: 166666 for 60, and 333333
    // for 25, 15 and 29.97. At 15 frames per second the loop still ticks at 30, so every second
    // tick renders. Posting is held to about 30 per second, which is every second tick at 60 and
    // each tick in the other cases.
    bool postEveryTick;
  } cases[] = {{60, 0, 166666, 1, false}, {25, 0, 333333, 1, true}, {15, 0, 333333, 2, true},
               {30, 29.97, 333333, 1, true}};
  FakeHost host;
  // One manager serves all the cases, so each run also checks that the loop restarts properly with
  // a new rate.
  CQBAvsMgr manager(&host);
  ASSERT_EQ(InitializeOnVirtualClock(&manager, &clock), 0);
  for (const Case& c : cases) {
    host.renderRate = c.rate;
    if (c.override > 0) manager.SetFrameRate(c.override);
    const std::vector<QBAvsTick> ticks = RunTicks(&manager, &clock, 12);
    ASSERT_EQ(ticks.size(), 12u) << c.rate;
    EXPECT_EQ(manager.TickPeriod(), c.period) << c.rate;
    for (size_t i = 0; i < ticks.size(); ++i) {
      const QBAvsTick& t = ticks[i];
      if (i > 0) {
        EXPECT_EQ(t.tickCounter, ticks[i - 1].tickCounter + 1) << "no tick lost, rate " << c.rate;
      }
      EXPECT_EQ(t.renderTime, t.tickCounter * c.period) << c.rate;
      // Rendering goes by the tick counter, whereas the posting check below goes by the position
      // within this run, whose first tick is always posted.
      EXPECT_EQ(t.rendered, t.tickCounter % c.renderEvery == 0) << c.rate << " tick " << t.tickCounter;
      EXPECT_EQ(t.posted, c.postEveryTick || i % 2 == 0) << c.rate << " tick " << i;
    }
  }
  // Only the tick period is held at 30 per second or faster. The frame period keeps the exact rate
  // set in the last case: 10,000,000 / 29.97 is about 333667, against a tick of 333333.
  EXPECT_EQ(manager.FramePeriod(), 333667) << "29.97 frames per second";
  manager.StopDrawThread();
}

TEST(AvsMgrLoop, StopAndStartAreBoundedHandshakes) {
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  FakeHost host;
  CQBAvsMgr manager(&host);
  EXPECT_EQ(manager.StartRendering(), E_FAIL) << "no draw thread yet";
  ASSERT_EQ(InitializeOnVirtualClock(&manager, &clock), 0);
  // The clock never moves: the loop starts and stops on the handshake alone.
  EXPECT_EQ(manager.StartRendering(), 0);
  EXPECT_TRUE(manager.RenderRequested());
  // 113 is the key code of F2. The request must still stand after the restart, although the clock
  // has not moved.
  EXPECT_EQ(manager.OnKey2(113), 0);
  EXPECT_TRUE(manager.RenderRequested()) << "F2 restarts rendering";
  // 122 and 123 are the key codes of F11 and F12: the first leaves full screen off and the second
  // turns it on.
  manager.OnKeyDown(122);
  EXPECT_FALSE(manager.FullScreen());
  manager.OnKeyDown(123);
  EXPECT_TRUE(manager.FullScreen());
  EXPECT_EQ(manager.StopRendering(), 0);
  EXPECT_FALSE(manager.RenderRequested());
  manager.StopDrawThread();
  // With the thread gone nobody could answer the handshake, so the start is refused just as it was
  // before Initialize.
  EXPECT_EQ(manager.StartRendering(), E_FAIL) << "the draw thread has ended";
}

}  // namespace
