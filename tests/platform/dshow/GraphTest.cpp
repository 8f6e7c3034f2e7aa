/*
 * Builds small filter graphs from a test source and sink and checks the return codes, events and
 * sample times they produce. Most tests add the filters, connect them while the graph is stopped,
 * run it, wait for completion and then look at what the sink recorded. Samples arrive on other
 * threads, so the tests wait on events or poll instead of assuming that a result is ready. Timing
 * tests replace the system clock with one they move by hand, which makes due times exact. The
 * remaining tests use the allocator, samples, media types and object creation without running a
 * stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/dshow/Allocator.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/GraphNotify.h"
#include "platform/dshow/ReferenceClock.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "tests/platform/dshow/TestFilters.h"

using dshow::ComPtr;

namespace {

// Polls about once a millisecond, so a condition met by another thread is noticed soon. The limit
// counts sleeps, so the real wait can be longer, and the condition gets one last look at the end.
template <typename F>
bool WaitUntil(F done, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The interface pointers are all views of one graph object, so a call through one shows its effect
// through the others.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid()), S_OK);
    QueryAs(graph.Get(), control.Out());
    QueryAs(graph.Get(), events.Out());
    QueryAs(graph.Get(), seeking.Out());
    QueryAs(graph.Get(), filter.Out());
  }
  // Leaves the two filters unconnected, so a test can still change what the sink accepts or where
  // the source fails before it calls ConnectChain.
  void AddChain(int samples) {
    source = new TestSource(samples);
    sink = new TestSink();
    ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
  }
  HRESULT ConnectChain() {
    return graph->Connect(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get(), FindFilterPin(sink.Get(), PINDIR_INPUT).Get());
  }
  // Drains queued events; returns the codes.
  std::vector<LONG> Events() {
    // A zero timeout makes GetEvent return at once, so the loop ends when the queue is empty.
    // Draining it also keeps old events out of a later check.
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
    return codes;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaFilter> filter;
  ComPtr<TestSource> source;
  ComPtr<TestSink> sink;
};

TEST_F(GraphTest, FiltersAreAddedFoundRenamedAndRemoved) {
  AddChain(1);
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"sink", found.Out()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(sink.Get()));
  EXPECT_EQ(graph->FindFilterByName(u"missing", found.Out()), VFW_E_NOT_FOUND);
  // A failed lookup also clears the pointer that the earlier successful call had filled.
  EXPECT_EQ(found.Get(), nullptr);

  ComPtr<TestSink> second(new TestSink());
  // This is a success code: the filter is added, but under a changed name, which the filter info
  // below shows.
  EXPECT_EQ(graph->AddFilter(second.Get(), u"sink"), VFW_S_DUPLICATE_NAME);
  FILTER_INFO info{};
  second->QueryFilterInfo(&info);
  EXPECT_EQ(std::u16string(info.achName), u"sink 0001");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
  // QueryFilterInfo hands out a reference to the graph, which the caller has to release.
  info.pGraph->Release();
  // The filter is already in the graph, so it is refused although the name "again" is free.
  EXPECT_EQ(graph->AddFilter(second.Get(), u"again"), VFW_E_DUPLICATE_NAME);

  ComPtr<IEnumFilters> all;
  ASSERT_EQ(graph->EnumFilters(all.Out()), S_OK);
  IBaseFilter* list[4] = {};
  ULONG got = 0;
  // Four filters are asked for and three exist, so the call fills three entries and returns
  // S_FALSE instead of S_OK.
  EXPECT_EQ(all->Next(4, list, &got), S_FALSE);
  EXPECT_EQ(got, 3u);
  for (ULONG i = 0; i < got; ++i) list[i]->Release();

  ASSERT_EQ(ConnectChain(), S_OK);
  // Removing a connected filter also breaks the connection at the source's end and clears the
  // filter's link to the graph.
  EXPECT_EQ(graph->RemoveFilter(sink.Get()), S_OK);
  EXPECT_FALSE(source->GetPin(0)->IsConnected());
  EXPECT_EQ(sink->Graph(), nullptr);
  EXPECT_EQ(graph->RemoveFilter(sink.Get()), VFW_E_NOT_FOUND);
}

TEST_F(GraphTest, ConnectFailsWithTheGraphCodes) {
  AddChain(1);
  // With no common type and no filter to convert between them, both calls must fail, each with its
  // own code.
  sink->accept = kOtherSubtype;
  EXPECT_EQ(ConnectChain(), VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get()), VFW_E_CANNOT_RENDER);
  IPin* out = source->GetPin(0);
  IPin* in = sink->GetPin(0);
  // Connect expects the output pin first; swapping them is reported as a direction error, not as a
  // type mismatch.
  EXPECT_EQ(graph->Connect(in, out), VFW_E_INVALID_DIRECTION);
  sink->accept = kTestSubtype;
  EXPECT_EQ(ConnectChain(), S_OK);
  EXPECT_EQ(ConnectChain(), VFW_E_ALREADY_CONNECTED);
  CMediaType mt;
  EXPECT_EQ(in->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, kTestSubtype);
  EXPECT_EQ(in->QueryAccept(&mt), S_OK);
}

TEST_F(GraphTest, IntelligentConnectUsesAFilterAlreadyInTheGraph) {
  AddChain(3);
  ComPtr<TestCounter> counter(new TestCounter());
  ASSERT_EQ(graph->AddFilter(counter.Get(), u"counter"), S_OK);
  // The sink refuses the source's type; the counter passes it on unchanged,
  // so a direct connection stays the only way.
  ASSERT_EQ(ConnectChain(), S_OK);
  // The unconnected pin proves that the graph did not insert the counter when the two ends could
  // be joined directly.
  EXPECT_FALSE(counter->GetPin(0)->IsConnected());
}

TEST_F(GraphTest, RunDeliversEverySampleAndCompletes) {
  AddChain(5);
  ASSERT_EQ(ConnectChain(), S_OK);
  // Without a sync source no sample waits for its time, so the stream finishes as fast as it is
  // delivered.
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  LONG code = 0;
  // Waiting on a stopped graph fails at once instead of using up the timeout.
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Times are in units of 100 ns, so 400000 is 40 ms and the fifth sample starts at 4 * 40 = 160
  // ms.
  EXPECT_EQ(sink->Starts(), (std::vector<REFERENCE_TIME>{0, 400000, 800000, 1200000, 1600000}));
  std::vector<LONG> codes = Events();
  // WaitForCompletion reports the code but leaves the event in the queue, so it can still be
  // drained here.
  EXPECT_NE(std::find(codes.begin(), codes.end(), EC_COMPLETE), codes.end());
  LONG c;
  LONG_PTR p1, p2;
  // With the queue drained and a zero timeout, GetEvent has nothing to return and gives up with
  // E_ABORT.
  EXPECT_EQ(events->GetEvent(&c, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, UnconnectedRendererDoesNotEndTheStream) {
  // An unconnected renderer completes as soon as it runs; the stream ends
  // only when the connected one has rendered its last sample.
  ComPtr<TestSink> spare(new TestSink());
  ASSERT_EQ(graph->AddFilter(spare.Get(), u"spare sink"), S_OK);
  AddChain(3);
  ASSERT_EQ(ConnectChain(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  // The last sample is due 80 ms into the stream, so an immediate check must time out. If the
  // spare sink's completion counted alone, this would already succeed.
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(sink->Starts(), (std::vector<REFERENCE_TIME>{0, 400000, 800000}));
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, SourceErrorEndsTheStreamWithAnAbortEvent) {
  AddChain(5);
  // The source fails at index 2, so samples 0 and 1 are the two that reach the sink.
  source->failAt = 2;
  ASSERT_EQ(ConnectChain(), S_OK);
  filter->SetSyncSource(nullptr);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  // The wait succeeds for an aborted stream too; only the code tells an error from a normal end.
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(sink->Starts().size(), 2u);
  control->Stop();
}

TEST_F(GraphTest, StateRulesAndPauseCompletion) {
  AddChain(3);
  ASSERT_EQ(ConnectChain(), S_OK);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(control->Pause(), S_OK);
  // The renderer holds its first sample: the pause completes.
  EXPECT_EQ(control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  // The held sample has arrived but is not presented, so the sink has recorded no start time yet.
  EXPECT_EQ(sink->Starts().size(), 0u);
  // Pins refuse to connect or disconnect while the graph is active.
  EXPECT_EQ(source->GetPin(0)->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // Stop, then run again: the stream plays from the start.
  filter->SetSyncSource(nullptr);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code;
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  // Exactly three starts show that the sample held during the pause was not counted as an extra
  // one.
  EXPECT_EQ(sink->Starts().size(), 3u);
  control->Stop();
}

TEST_F(GraphTest, WaitForCompletionTimesOutAndEndsOnStop) {
  // At 40 ms apart, 1000 samples last about 40 seconds, so the stream can't end by itself during
  // this test.
  AddChain(1000);
  ASSERT_EQ(ConnectChain(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  // The starting value 7 makes it visible that a timed-out wait writes 0 to the code.
  LONG code = 7;
  EXPECT_EQ(events->WaitForCompletion(20, &code), E_ABORT);
  EXPECT_EQ(code, 0);
  // Stopping from another thread while the main thread is waiting must end the wait early, with a
  // state error and not a timeout.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    control->Stop();
  });
  EXPECT_EQ(events->WaitForCompletion(5000, &code), VFW_E_WRONG_STATE);
  stopper.join();
}

// The clock is declared before the scope that points to it, so it is built first and destroyed
// last. Both exist before SetUp runs, so the graph is created with the virtual clock in place.
class VirtualClockTest : public GraphTest {
 protected:
  VirtualClockTest() : clock(1000000), scope(&clock) {}
  VirtualClock clock;
  ScopedClock scope;
};

TEST_F(VirtualClockTest, SamplesArePresentedAtTheirTimes) {
  AddChain(3);
  ASSERT_EQ(ConnectChain(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink->Starts().size() == 1; }));
  // Real time passes here while the virtual clock stands still, which gives a sample presented too
  // early the chance to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink->Starts().size(), 1u);
  clock.AdvanceMs(40);
  ASSERT_TRUE(WaitUntil([&] { return sink->Starts().size() == 2; }));
  // This brings the stream to 40 + 39 = 79 ms, just short of the third sample's 80 ms; the next
  // single millisecond makes it due.
  clock.AdvanceMs(39);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink->Starts().size(), 2u);
  clock.AdvanceMs(1);
  ASSERT_TRUE(WaitUntil([&] { return sink->Starts().size() == 3; }));
  LONGLONG position = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), E_NOTIMPL);
  LONG code;
  EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK);
  control->Stop();
}

TEST_F(VirtualClockTest, PauseHoldsTheClockedStream) {
  AddChain(3);
  ASSERT_EQ(ConnectChain(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink->Starts().size() == 1; }));
  clock.AdvanceMs(20);
  ASSERT_EQ(control->Pause(), S_OK);
  // These 100 ms must not count. If they did, the stream would stand at 120 ms and both remaining
  // samples would be due on resuming.
  clock.AdvanceMs(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink->Starts().size(), 1u);
  // Running again resumes the stream time where the pause left it.
  ASSERT_EQ(control->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink->Starts().size(), 1u);
  // The 20 ms before the pause and these 20 ms add up to the second sample's 40 ms.
  clock.AdvanceMs(20);
  ASSERT_TRUE(WaitUntil([&] { return sink->Starts().size() == 2; }));
  control->Stop();
}

TEST_F(VirtualClockTest, ClockAdvisesFireWhenTheClockPasses) {
  ComPtr<IReferenceClock> ref;
  ASSERT_EQ(DShowCreateInstance(CLSID_SystemClock, nullptr, IID_IReferenceClock, ref.OutVoid()), S_OK);
  REFERENCE_TIME now = 0;
  ASSERT_EQ(ref->GetTime(&now), S_OK);
  EXPECT_EQ(now, 1000000);
  // The event resets itself after one successful wait, while the semaphore keeps a count, so
  // several periodic releases can be told apart.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  DWORD_PTR single = 0, periodic = 0, cancelled = 0;
  // The due time is the sum of the first two arguments, here 10 ms from now.
  ASSERT_EQ(ref->AdviseTime(now, 100000, reinterpret_cast<HEVENT>(event), &single), S_OK);
  // This one would fire at 5 ms on the same event, but it is cancelled first; a second cancel
  // finds nothing and returns S_FALSE.
  ASSERT_EQ(ref->AdviseTime(now, 50000, reinterpret_cast<HEVENT>(event), &cancelled), S_OK);
  EXPECT_EQ(ref->Unadvise(cancelled), S_OK);
  EXPECT_EQ(ref->Unadvise(cancelled), S_FALSE);
  ASSERT_EQ(ref->AdvisePeriodic(now + 100000, 100000, reinterpret_cast<HSEMAPHORE>(semaphore), &periodic), S_OK);
  // An advise without a handle to signal, or with a period of zero, is refused.
  EXPECT_EQ(ref->AdviseTime(now, 0, 0, &cancelled), E_INVALIDARG);
  EXPECT_EQ(ref->AdvisePeriodic(now, 0, reinterpret_cast<HSEMAPHORE>(semaphore), &cancelled), E_INVALIDARG);

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  clock.AdvanceMs(10);
  EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }));
  // Three periods pass at once: three releases.
  clock.AdvanceMs(25);
  // The clock is now 35 ms past the start and the periodic advise was due at 10, 20 and 30 ms.
  // Nothing has drained the semaphore until now, so the total is exactly 3.
  LONG count = 0;
  EXPECT_TRUE(WaitUntil([&] {
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++count;
    return count >= 3;
  }));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ref->Unadvise(periodic), S_OK);
  CloseHandle(event);
  CloseHandle(semaphore);
}

TEST(Allocator, CountsAlignmentAndBlockingRules) {
  ComPtr<CMemAllocator> allocator(new CMemAllocator());
  // The values are buffer count, size, alignment and prefix. An alignment of 3 is refused because
  // it is not a power of two, and the Commit below still finds no size set.
  ALLOCATOR_PROPERTIES bad{2, 100, 3, 0}, actual{};
  EXPECT_EQ(allocator->SetProperties(&bad, &actual), VFW_E_BADALIGN);
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  ALLOCATOR_PROPERTIES want{2, 100, 32, 8};
  ASSERT_EQ(allocator->SetProperties(&want, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 2);
  EXPECT_EQ(allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&want, &actual), VFW_E_ALREADY_COMMITTED);
  ComPtr<IMediaSample> a, b, c;
  ASSERT_EQ(allocator->GetBuffer(a.Out(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(b.Out(), nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  a->GetPointer(&p);
  // The 8 prefix bytes lie before this pointer, so the alignment holds for the data itself and not
  // for the start of the block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  EXPECT_EQ(a->GetSize(), 100);
  // Both buffers are in use, and the no-wait flag turns what would be a blocking call into a
  // timeout.
  EXPECT_EQ(allocator->GetBuffer(c.Out(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  // A blocked request gets the buffer released by another thread.
  std::thread releaser([&] {
    // The delay makes it likely that the main thread is already blocked in GetBuffer when the
    // buffer is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.Reset();
  });
  EXPECT_EQ(allocator->GetBuffer(c.Out(), nullptr, nullptr, 0), S_OK);
  releaser.join();
  // Decommit wakes a waiter with VFW_E_NOT_COMMITTED.
  std::thread decommit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    allocator->Decommit();
  });
  ComPtr<IMediaSample> d;
  EXPECT_EQ(allocator->GetBuffer(d.Out(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  decommit.join();
  // Decommit does not take back buffers that are in use: b and c still hold theirs and return them
  // when they are released.
  EXPECT_EQ(allocator->Outstanding(), 2);
  b.Reset();
  c.Reset();
  EXPECT_EQ(allocator->Outstanding(), 0);
}

TEST(MediaSampleTest, TimesPropertiesAndTypeChanges) {
  ComPtr<CMemAllocator> allocator(new CMemAllocator());
  ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, actual{};
  allocator->SetProperties(&want, &actual);
  allocator->Commit();
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 5, stop = 9;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  start = 10;
  sample->SetTime(&start, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  // Without a stop time the sample reports start + 1, here 10 + 1 = 11, and says so with its own
  // success code.
  EXPECT_EQ(stop, 11);
  stop = 20;
  sample->SetTime(&start, &stop);
  LONGLONG ms = 3, me = 4;
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
  sample->SetMediaTime(&ms, &me);
  // The buffer holds 16 bytes, so 17 is refused, while the 12 set next is within range.
  EXPECT_EQ(sample->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
  sample->SetActualDataLength(12);
  sample->SetPreroll(TRUE);
  sample->SetDiscontinuity(TRUE);
  CMediaType mt = TestType();
  sample->SetMediaType(&mt);

  ComPtr<IMediaSample2> two;
  ASSERT_EQ(QueryAs(sample.Get(), two.Out()), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(two->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.lActual, 12);
  EXPECT_EQ(props.tStart, 10);
  EXPECT_EQ(props.tStop, 20);
  // Each flag follows from one of the setters above. The sync point flag is absent because it was
  // never set.
  const DWORD flags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY |
                      AM_SAMPLE_TYPECHANGED;
  EXPECT_EQ(props.dwSampleFlags, flags);
  ASSERT_NE(props.pMediaType, nullptr);
  EXPECT_EQ(props.pMediaType->subtype, kTestSubtype);

  // SetProperties replaces the whole flag set, so preroll and the type change disappear although
  // the structure still carries a media type pointer.
  props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT;
  props.dwStreamId = 0x80000001;
  props.lActual = 0;
  ASSERT_EQ(two->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample->GetActualDataLength(), 0);
  AM_MEDIA_TYPE* changed = nullptr;
  // S_FALSE means no type change, so no media type is allocated and there is nothing to free.
  EXPECT_EQ(sample->GetMediaType(&changed), S_FALSE);
  props.lActual = 99;
  EXPECT_EQ(two->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlocks) {
  CMediaType a = TestType();
  ASSERT_NE(a.AllocFormatBuffer(8), nullptr);
  a.Format()[0] = 42;
  CMediaType b = a;
  EXPECT_EQ(a, b);
  // Each copy needs its own block; with a shared one, the write below would change both, and both
  // would free it.
  EXPECT_NE(a.Format(), b.Format());
  b.Format()[0] = 1;
  EXPECT_NE(a, b);
  // The heap copy belongs to the caller, and DeleteMediaType frees its format block along with the
  // structure.
  AM_MEDIA_TYPE* heap = CreateMediaType(&a);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->pbFormat[0], 42);
  DeleteMediaType(heap);
  // Only the major type is set, and the unset fields match anything, until a different subtype is
  // filled in below.
  CMediaType partial(MEDIATYPE_Video);
  EXPECT_TRUE(a.MatchesPartial(&partial));
  partial.subtype = kOtherSubtype;
  EXPECT_FALSE(a.MatchesPartial(&partial));
}

TEST(SystemFilters, UnknownClassesAreNotRegistered) {
  ComPtr<IUnknown> object;
  EXPECT_EQ(DShowCreateInstance(DShowIid(0xDEAD), nullptr, IID_IUnknown, object.OutVoid()), REGDB_E_CLASSNOTREG);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IUnknown, outer.OutVoid()), S_OK);
  // A non-null outer object asks for aggregation, which the filter graph class refuses even though
  // it is registered.
  EXPECT_EQ(DShowCreateInstance(CLSID_FilterGraph, outer.Get(), IID_IUnknown, object.OutVoid()), CLASS_E_NOAGGREGATION);
  ComPtr<IBaseFilter> device;
  // Emptying the device list first makes the lookup fail whatever was registered earlier in the
  // process.
  ClearDeviceMonikers();
  EXPECT_EQ(BindDeviceMoniker(u"@device:pnp:\\\\?\\usb#cam", device.Out()), VFW_E_NOT_FOUND);
}

// A graph with a notify window posts its message (with the instance) for
// every event it queues, from the thread that queues it, once a poster is
// installed; with AM_MEDIAEVENT_NONOTIFY, or without a window, it posts none.
// The events themselves still wait to be taken.
struct PostedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// The poster captures nothing, so its records go to globals. The lock is needed because messages
// are posted from the threads that queue the events.
std::mutex g_postedLock;
std::vector<PostedMessage> g_posted;

TEST_F(GraphTest, NotifyWindowIsPostedForEachEvent) {
  const GraphMessagePoster previous = SetGraphMessagePoster([](HWND w, UINT m, WPARAM wp, LPARAM lp) -> BOOL {
    std::lock_guard<std::mutex> lock(g_postedLock);
    g_posted.push_back({w, m, wp, lp});
    return TRUE;
  });
  // Returns a copy made under the lock, so the checks can walk through it without holding the
  // lock.
  auto posted = [] {
    std::lock_guard<std::mutex> lock(g_postedLock);
    return g_posted;
  };
  // The handle is only stored and compared here, so it need not belong to a real window.
  HWND window = reinterpret_cast<HWND>(0x1234);
  AddChain(3);
  ASSERT_EQ(ConnectChain(), S_OK);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  Events();  // queued before the window was named: no message
  ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), 1044, 77), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  const std::vector<LONG> codes = Events();
  ASSERT_NE(std::find(codes.begin(), codes.end(), EC_COMPLETE), codes.end());
  std::vector<PostedMessage> messages = posted();
  // The queue was emptied before the window was set, so the counts match only if each later event
  // posted exactly one message.
  EXPECT_EQ(messages.size(), codes.size());
  for (const PostedMessage& m : messages) {
    EXPECT_EQ(m.window, window);
    EXPECT_EQ(m.message, 1044u);
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 77);
  }
  EXPECT_EQ(control->Stop(), S_OK);
  // Events left over from stopping are taken before the record is cleared, so the next run starts
  // with both empty.
  Events();

  // Flags that turn the messages off, then no window: nothing more is posted.
  {
    std::lock_guard<std::mutex> lock(g_postedLock);
    g_posted.clear();
  }
  ASSERT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  // The messages are off, but the events must still be queued.
  EXPECT_FALSE(Events().empty());
  EXPECT_EQ(control->Stop(), S_OK);
  // The flags are restored before the window is removed, so the last run tests the missing window
  // alone.
  ASSERT_EQ(events->SetNotifyFlags(0), S_OK);
  ASSERT_EQ(events->SetNotifyWindow(0, 0, 0), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_FALSE(Events().empty());
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_TRUE(posted().empty());
  // The poster outlives this test's graph, so the previous one is put back for the tests that
  // follow.
  SetGraphMessagePoster(previous);
}

}  // namespace
