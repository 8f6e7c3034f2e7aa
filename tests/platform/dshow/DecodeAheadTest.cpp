// The decode-ahead queue between a transform and a clocked renderer, on the
// virtual clock: how far the transform runs ahead, the order of samples and
// end-of-stream, and what a flush, a stop and a refusal downstream leave.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/dshow/DecodeAheadQueue.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/dshow/MediaFile.h"
#include "platform/win32/Clock.h"
#include "tests/common/TempFolder.h"
#include "tests/platform/dshow/MediaClips.h"
#include "tests/platform/dshow/TestFilters.h"

using dshow::ComPtr;

namespace {

constexpr CLSID kAheadClsid = DShowIid(0x940);
constexpr CLSID kAheadSinkClsid = DShowIid(0x941);

template <typename F>
bool WaitUntil(F done, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The names of this process's threads.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// Copies each sample through the queue, the way the decoder hands on its
// output: even samples made at once, odd ones made on the queue's thread.
class AheadFilter final : public CTransformFilter {
 public:
  AheadFilter() : CTransformFilter(u"Ahead", kAheadClsid), m_ahead(&m_output) {}
  ~AheadFilter() override { m_ahead.Stop(); }
  HRESULT CheckInputType(const CMediaType* mt) override { return mt->subtype == kTestSubtype ? S_OK : S_FALSE; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return in->subtype == out->subtype ? S_OK : S_FALSE;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // More buffers than the queue holds: the queue is what bounds the lead.
    ALLOCATOR_PROPERTIES want{8, 64, 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = TestType();
    return S_OK;
  }
  HRESULT StartStreaming() override {
    m_ahead.Start("test ahead");
    return S_OK;
  }
  HRESULT Stop() override {
    m_ahead.Stop();
    return CTransformFilter::Stop();
  }
  HRESULT Receive(IMediaSample* in) override {
    const int n = received++;
    REFERENCE_TIME start = 0, stop = 0;
    in->GetTime(&start, &stop);
    BYTE* data = nullptr;
    in->GetPointer(&data);
    const BYTE first = data[0];
    auto make = [this, start, stop, first](ComPtr<IMediaSample>* made) {
      ComPtr<IMediaSample> out;
      HRESULT hr = m_output.GetDeliveryBuffer(out.Out(), nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* p = nullptr;
      out->GetPointer(&p);
      p[0] = first;
      out->SetActualDataLength(4);
      REFERENCE_TIME s = start, e = stop;
      out->SetTime(&s, &e);
      if (std::this_thread::get_id() != upstream) madeElsewhere = true;
      *made = std::move(out);
      return S_OK;
    };
    upstream = std::this_thread::get_id();
    if (n % 2 == 1) return m_ahead.ReceiveLater(make);
    ComPtr<IMediaSample> out;
    HRESULT hr = make(&out);
    if (FAILED(hr)) return hr;
    return m_ahead.Receive(out.Get());
  }
  HRESULT EndOfStream() override { return m_ahead.EndOfStream(); }
  HRESULT BeginFlush() override {
    m_ahead.BeginFlush();
    return CTransformFilter::BeginFlush();
  }
  HRESULT EndFlush() override {
    m_ahead.EndFlush();
    return CTransformFilter::EndFlush();
  }
  std::atomic<int> received{0};
  std::atomic<bool> madeElsewhere{false};
  std::thread::id upstream;

 private:
  CDecodeAheadQueue m_ahead;
};

// Records byte 0 of what it renders; refuses sample `refuseAt` with E_FAIL.
class AheadSink final : public CBaseRenderer {
 public:
  AheadSink() : CBaseRenderer(u"Sink", kAheadSinkClsid) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->subtype == kTestSubtype ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::lock_guard<std::mutex> lock(m_lock);
    m_seen.push_back(p[0]);
    return p[0] == refuseAt ? E_FAIL : S_OK;
  }
  std::vector<int> Seen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }
  int refuseAt = -1;

 private:
  std::mutex m_lock;
  std::vector<int> m_seen;
};

// source -> ahead -> sink, samples 40 ms apart on a clock that moves only
// when the test moves it.
class DecodeAheadTest : public ::testing::Test {
 protected:
  DecodeAheadTest() : clock(1000000), scope(&clock) {}
  void SetUp() override {
    ASSERT_EQ(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid()), S_OK);
    QueryAs(graph.Get(), control.Out());
    QueryAs(graph.Get(), events.Out());
  }
  void TearDown() override {
    if (control) control->Stop();
  }
  void Build(int samples) {
    source = new TestSource(samples);
    ahead = new AheadFilter();
    sink = new AheadSink();
    ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(ahead.Get(), u"ahead"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get(),
                                   FindFilterPin(ahead.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindFilterPin(ahead.Get(), PINDIR_OUTPUT).Get(),
                                   FindFilterPin(sink.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
  }
  // Runs until the sink holds sample 1 for its time and the transform waits
  // for room: sample 0 rendered, 1 at the renderer, the queue full, one more
  // waiting to be queued.
  void RunAhead() {
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return ahead->received == static_cast<int>(CDecodeAheadQueue::kDepth) + 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  VirtualClock clock;
  ScopedClock scope;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<TestSource> source;
  ComPtr<AheadFilter> ahead;
  ComPtr<AheadSink> sink;
};

TEST_F(DecodeAheadTest, RunsAheadOfAClockedRendererByTheQueueDepthAndDeliversInOrder) {
  Build(12);
  RunAhead();
  // Bounded: nothing more is taken while the renderer waits.
  EXPECT_EQ(ahead->received, static_cast<int>(CDecodeAheadQueue::kDepth) + 3);
  EXPECT_EQ(sink->Seen(), std::vector<int>{0});
  EXPECT_EQ(ThreadNames().count("test ahead"), 1u);
  EXPECT_TRUE(ahead->madeElsewhere);
  // Each step of the clock releases one sample, in order; the end of the
  // stream comes after the last.
  for (int i = 1; i < 12; ++i) {
    clock.AdvanceMs(40);
    ASSERT_TRUE(WaitUntil([&] { return sink->Seen().size() == static_cast<size_t>(i) + 1; })) << i;
  }
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(2000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  std::vector<int> order(12);
  for (int i = 0; i < 12; ++i) order[static_cast<size_t>(i)] = i;
  EXPECT_EQ(sink->Seen(), order);
}

TEST_F(DecodeAheadTest, APausedGraphHoldsNothingDecodedAheadUntilItRuns) {
  Build(12);
  ASSERT_EQ(control->Pause(), S_OK);
  // The first sample waits in the renderer for the run; the transform that
  // delivered it waits with it.
  ASSERT_TRUE(WaitUntil([&] { return sink->Seen().empty() && ahead->received == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ahead->received, 1);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return ahead->received == static_cast<int>(CDecodeAheadQueue::kDepth) + 3; }));
  EXPECT_EQ(sink->Seen(), std::vector<int>{0});
}

TEST_F(DecodeAheadTest, AFlushDropsWhatWaitsAndTheRendererGetsNothingFromBeforeIt) {
  Build(12);
  RunAhead();
  // A seek's flush, from the application thread.
  IPin* in = FindFilterPin(ahead.Get(), PINDIR_INPUT).Get();
  ASSERT_EQ(in->BeginFlush(), S_OK);
  ASSERT_EQ(in->EndFlush(), S_OK);
  clock.AdvanceMs(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink->Seen(), std::vector<int>{0});
  // Stopping and running again starts over with a queue that takes samples.
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_TRUE(WaitUntil([] { return ThreadNames().count("test ahead") == 0; }, 1000));
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink->Seen().size() == 2; }));
  EXPECT_EQ(sink->Seen(), (std::vector<int>{0, 0}));
}

TEST_F(DecodeAheadTest, StopFreesATransformWaitingForRoomAndJoinsTheThread) {
  Build(12);
  RunAhead();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_TRUE(WaitUntil([] { return ThreadNames().count("test ahead") == 0; }, 1000));
  EXPECT_EQ(sink->Seen(), std::vector<int>{0});
}

TEST_F(DecodeAheadTest, WhatFollowsARefusalDownstreamIsNotDelivered) {
  Build(12);
  sink->refuseAt = 2;
  RunAhead();
  clock.AdvanceMs(1000);
  ASSERT_TRUE(WaitUntil([&] { return sink->Seen().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The samples queued behind the refused one are dropped, as the stream
  // would have stopped there without a queue.
  EXPECT_EQ(sink->Seen(), (std::vector<int>{0, 1, 2}));
  // The refusal reaches the transform with its next sample: the stream stops.
  const int received = ahead->received;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ahead->received, received);
  EXPECT_LT(received, 12);
}

// Keeps every decoded picture it is given, so the decoder's delivery
// buffers run out.
class HoardingSink final : public CBaseRenderer {
 public:
  HoardingSink() : CBaseRenderer(u"Hoarding Sink", DShowIid(0x942)) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Video && AcceptsDecodedVideo(mt) ? S_OK : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_kept.emplace_back(sample);
    return S_OK;
  }
  size_t Kept() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_kept.size();
  }
  void Drop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_kept.clear();
  }

 private:
  std::mutex m_lock;
  std::vector<ComPtr<IMediaSample>> m_kept;
};

TEST(DecodeAheadDecoder, StopReturnsWhileDownstreamKeepsEveryDeliveryBuffer) {
  plvtest::TempFolder dir("plv-ahead");
  ASSERT_TRUE(clips::Make(dir.path(), {"clip.avi", {"-an", "-c:v", "mpeg4"}}));
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid()), S_OK);
  ComPtr<HoardingSink> sink(new HoardingSink());
  ASSERT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
  ComPtr<IBaseFilter> source;
  const std::u16string file = clips::Wide(dir.path() / "clip.avi");
  ASSERT_EQ(graph->AddSourceFilter(file.c_str(), u"source", source.Out()), S_OK);
  ASSERT_EQ(graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get()), S_OK);
  ASSERT_TRUE(sink->InputPin()->IsConnected());
  ComPtr<IMediaControl> control;
  QueryAs(graph.Get(), control.Out());
  ASSERT_EQ(control->Run(), S_OK);
  // The buffers are all kept: the delivery thread waits for one.
  ASSERT_TRUE(WaitUntil([&] { return sink->Kept() >= 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const size_t kept = sink->Kept();
  EXPECT_LT(kept, 50u);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    control->Stop();
    stopped = true;
  });
  const bool returned = WaitUntil([&] { return stopped.load(); }, 3000);
  EXPECT_TRUE(returned);
  // The buffers come back only now: a stop that waited for one ends here.
  sink->Drop();
  stopper.join();
}

}  // namespace
