// The engine's factories, clock and synchroniser.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/IppDispatch.h"
#include "platform/win32/Clock.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/ResourceTimeSignal.h"
#include "studio/engine/SyncResource.h"
#include "studio/engine/SystemClock.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

class EngineObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterForTests(); }
};

TEST_F(EngineObjectsTest, FactoriesAreRegisteredAndUnbuiltClassesAnswerNoInterface) {
  for (uint32_t nn : {0x00u, 0x01u, 0x19u, 0x1Bu}) EXPECT_NE(nullptr, GetClassRegistry().Find(MakeEngineId(nn))) << nn;
  // Ids that name no object of the factory, ids outside the table, and the
  // classes this engine does not make yet.
  for (uint32_t nn : {0x02u, 0x04u, 0x08u, 0x12u, 0x14u, 0x15u, 0x16u, 0x17u, 0x18u, 0x1Cu, 0x40u, 0x11u}) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, QBCreateInstance(CLSID_QBAVS1Factory, MakeEngineId(nn), &object)) << std::hex << nn;
    EXPECT_EQ(nullptr, object);
  }
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, QBCreateInstance(CLSID_QBImageIOMediaServerFactory, MakeEngineId(0x0D), &object));
  EXPECT_EQ(E_NOINTERFACE, QBCreateInstance(CLSID_QBAudioDeviceWaveOutFactory, MakeEngineId(0x10), &object));
  EXPECT_EQ(E_NOINTERFACE, QBCreateInstance(CLSID_QBPagePeelFactory, MakeEngineId(0x10), &object));
  EXPECT_EQ(nullptr, object);
}

TEST_F(EngineObjectsTest, StartUpInstallsTheImagingVariantOfTheProcessor) {
  // The load-time step has run: the imaging kit's slots hold the variant the
  // processor's flags choose, and a second start-up keeps it.
  int expected = CpuHasSSE2() ? 2 : CpuHasSSE() ? 1 : 0;
  EXPECT_EQ(expected, IppSelectedVariant());
  EXPECT_EQ(0, InitCpuDispatch());
  EXPECT_EQ(expected, IppSelectedVariant());
  // Without SSE the plain column is installed.
  CpuFeatureFlags none{};
  SetCpuFeaturesForTesting(&none);
  EXPECT_EQ(0, InitCpuDispatch());
  EXPECT_EQ(0, IppSelectedVariant());
  SetCpuFeaturesForTesting(nullptr);
  EXPECT_EQ(0, InitCpuDispatch());
  EXPECT_EQ(expected, IppSelectedVariant());
}

TEST_F(EngineObjectsTest, EachIdMakesItsObjectAnsweringItsOwnId) {
  // The colour space answers another id than the one it is made for.
  Ref<IUnknown> space;
  EXPECT_EQ(0, QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS1_ColorSpace, space.outVoid()));
  EXPECT_NE(nullptr, space.get());
  for (uint32_t nn : {0x06u, 0x07u, 0x09u, 0x0Au, 0x1Au, 0x05u, 0x0Eu, 0x0Cu, 0x0Du, 0x0Fu}) {
    Ref<IUnknown> object;
    ASSERT_EQ(0, QBCreateInstance(CLSID_QBAVS1Factory, MakeEngineId(nn), object.outVoid())) << nn;
    Ref<IUnknown> same;
    EXPECT_EQ(0, object->QueryInterface(MakeEngineId(nn), same.outVoid()));
    Ref<IUnknown> other;
    EXPECT_NE(0, object->QueryInterface(MakeEngineId(0x02), other.outVoid()));
    EXPECT_EQ(nullptr, other.get());
  }
}

TEST_F(EngineObjectsTest, SharedClockIsHandedOutWithAReferenceEachTime) {
  Ref<IQBSystemClock> a = Make<IQBSystemClock>(IID_IQBSystemClock);
  Ref<IQBSystemClock> b = Make<IQBSystemClock>(IID_IQBSystemClock);
  EXPECT_EQ(a.get(), b.get());
  IQBSystemClock* kept = a.get();
  a.reset();
  b.reset();
  Ref<IQBSystemClock> c = Make<IQBSystemClock>(IID_IQBSystemClock);
  EXPECT_EQ(kept, c.get());
}

TEST_F(EngineObjectsTest, ClockCountsHundredNanosecondsSinceStartAndFoldsWholeSeconds) {
  VirtualClock virtualClock(123456789);
  IClock* previous = SetClockForTesting(&virtualClock);
  Ref<IQBSystemClock> clock = Make<IQBSystemClock>(IID_IQBSystemClock);
  ASSERT_EQ(0, clock->Start());
  EXPECT_EQ(0, clock->GetTime());
  virtualClock.AdvanceMs(1500);
  EXPECT_EQ(15000000, clock->GetTime());
  int64_t last = clock->GetTime();
  for (int hour = 0; hour < 30; ++hour) {
    virtualClock.AdvanceMs(3600 * 1000 + 7);
    int64_t now = clock->GetTime();
    EXPECT_EQ(last + 36000070000, now);
    last = now;
  }
  ASSERT_EQ(0, clock->Start());
  EXPECT_EQ(0, clock->GetTime());
  SetClockForTesting(previous);
}

class SyncResourceTest : public EngineObjectsTest {
 protected:
  Ref<IQBPropertySet> Server(int64_t video, int64_t audio, bool videoActive, bool audioActive) {
    Ref<IQBPropertySet> set;
    EXPECT_EQ(0, CreatePropertySet(set.out()));
    QBAVS1_ResourceTime t{video, audio, static_cast<uint8_t>(videoActive), static_cast<uint8_t>(audioActive), {}};
    WriteRecord(set.get(), "resourceTime", t);
    return set;
  }
};

TEST_F(SyncResourceTest, WaitsOnlyForActiveSourcesThatAreBehind) {
  VirtualClock virtualClock(0, true);
  IClock* previous = SetClockForTesting(&virtualClock);
  Ref<IQBSyncResource> sync = Make<IQBSyncResource>(IID_IQBSyncResource);
  EXPECT_EQ(0, sync->Initialize());
  EXPECT_EQ(0, sync->WaitForTime(1000));  // empty list

  Ref<IQBPropertySet> idle = Server(0, 0, false, false);
  ASSERT_EQ(0, sync->AddResource(idle.get()));
  EXPECT_EQ(0, sync->WaitForTime(1000));

  Ref<IQBPropertySet> ahead = Server(2000, 5000, true, true);
  sync->AddResource(ahead.get());
  EXPECT_EQ(0, sync->WaitForTime(2000));

  // Behind on audio: 500 waits of 10 ms, then a failure; the clock, which
  // the waiting thread may be the one to step, is left where it was.
  int64_t start = virtualClock.Now();
  EXPECT_EQ(E_FAIL, sync->WaitForTime(3000));
  EXPECT_EQ(start, virtualClock.Now());

  Ref<IQBPropertySet> never = Server(0, 0, true, true);
  EXPECT_EQ(E_FAIL, sync->RemoveResource(never.get()));
  EXPECT_EQ(0, sync->RemoveResource(ahead.get()));
  EXPECT_EQ(0, sync->WaitForTime(3000));

  // A set without the record ends the wait at once.
  Ref<IQBPropertySet> empty;
  CreatePropertySet(empty.out());
  sync->AddResource(empty.get());
  start = virtualClock.Now();
  EXPECT_EQ(E_FAIL, sync->WaitForTime(0));
  EXPECT_EQ(start, virtualClock.Now());
  SetClockForTesting(previous);
}

// On the real clock a source that catches up ends the wait at its delivery,
// not on a timer step: the typical wait is the 2 ms the delivery takes, well
// under the 10 ms step a timer would take at least once (the median keeps a
// busy machine's stray rounds out).
TEST_F(SyncResourceTest, ADeliveryWakesTheWaitAtOnce) {
  Ref<IQBSyncResource> sync = Make<IQBSyncResource>(IID_IQBSyncResource);
  Ref<IQBPropertySet> behind = Server(0, 0, true, false);
  sync->AddResource(behind.get());
  std::vector<std::chrono::steady_clock::duration> took;
  for (int round = 0; round < 21; ++round) {
    const int64_t due = (round + 1) * 1000;
    std::thread deliver([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      WriteRecord(behind.get(), "resourceTime", QBAVS1_ResourceTime{due, 0, 1, 0, {}});
      resourcetime::Changed();
    });
    const auto from = std::chrono::steady_clock::now();
    EXPECT_EQ(0, sync->WaitForTime(due));
    took.push_back(std::chrono::steady_clock::now() - from);
    deliver.join();
  }
  std::nth_element(took.begin(), took.begin() + 10, took.end());
  EXPECT_LT(took[10], std::chrono::milliseconds(8));
}

}  // namespace
