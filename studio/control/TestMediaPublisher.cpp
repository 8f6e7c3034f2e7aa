/*
 * Publishes into an AVI file through a DirectShow graph, in one or two passes. Registration stores
 * the options, and the factory copies them into the publishers it makes. Publish settles the
 * format through Prepare values in the property set, then RunPass puts a TapWriter between source
 * filter and writer; when the filter sets its sink, TapWriter wraps it in a TapSink, through which
 * the samples flow. The taps report through two atomics on RunPass's stack, and its wait loop
 * polls the abort flag.
 */
#include "studio/control/TestMediaPublisher.h"

#include <atomic>
#include <mutex>
#include <new>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/control/DataValues.h"
#include "studio/control/FrameCount.h"
#include "studio/control/MadeObjectFactory.h"
#include "studio/control/MediaPublisher.h"
#include "studio/core/RefCounted.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/properties/FormattedAccess.h"

namespace {

using dshow::ComPtr;

// Counts sleeps and not time: Sleep(1) may take longer than a millisecond, so the wait can last
// longer than ten seconds.
constexpr uint32_t kHandshakeLimitMs = 10000;

std::mutex g_optionsMutex;
QBTestPublisherOptions g_options;

// Waits in 1-ms steps (bounded) until "Prepare%i" holds `value`.
bool WaitForPrepare(IQBPropertySet* set, int32_t value) {
  for (uint32_t waited = 0; waited < kHandshakeLimitMs; ++waited) {
    int32_t now = -1;
    if (ReadInt32Value(set, "Prepare", &now) && now == value) return true;
    Sleep(1);
  }
  return false;
}

// Between the sample writer and the source filter: sound blocks pass through
// the audio notification, frames are counted and may trigger the abort.
class TapSink final : public IQBPushSample {
 public:
  // Takes a reference on the inner sink, given back in the destructor. The set and the two atomics
  // are borrowed and must outlive the tap, whose own count starts at 1 for its creator.
  TapSink(IQBPushSample* inner, IQBPropertySet* set, const QBTestPublisherOptions& options,
          std::atomic<int64_t>* frames, std::atomic<bool>* aborted)
      : inner_(inner), set_(set), options_(options), frames_(frames), aborted_(aborted) {
    inner_->AddRef();
  }
  ~TapSink() { inner_->Release(); }
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT GetAudioBuffer(QBSampleRecord* r) override { return inner_->GetAudioBuffer(r); }
  HRESULT DeliverAudio(QBSampleRecord* r) override {
    // The tap runs on the delivering thread before the block goes on, so a slow tap holds up the
    // sound. Both time arguments get the same zero value, so it learns no position.
    if (r && r->data && options_.audioTap) {
      const QBAudioTime none{0, 1.0f};
      options_.audioTap->OnSamples(0, r->data, r->length, &none, &none, FALSE);
    }
    return inner_->DeliverAudio(r);
  }
  HRESULT GetVideoBuffer(QBSampleRecord* r) override { return inner_->GetVideoBuffer(r); }
  HRESULT DeliverVideo(QBSampleRecord* r) override {
    const HRESULT hr = inner_->DeliverVideo(r);
    const int64_t n = ++*frames_;
    // Frames are counted whether or not the delivery succeeded, from 0 in each pass. With
    // abortAtFrame 5, the fifth frame raises the flag and writes AbortGraph; on the sixth,
    // exchange returns true and nothing is written again. Values 0 and 1 both act on the first
    // frame.
    if (options_.abortAtFrame >= 0 && n >= options_.abortAtFrame && !aborted_->exchange(true))
      psetf(set_, "AbortGraph%B", true);
    return hr;
  }
  HRESULT Marker(QBSampleRecord* r) override { return inner_->Marker(r); }
  HRESULT EndOfStream() override { return inner_->EndOfStream(); }

 private:
  IQBPushSample* inner_;
  IQBPropertySet* set_;
  QBTestPublisherOptions options_;
  std::atomic<int64_t>* frames_;
  std::atomic<bool>* aborted_;
  std::atomic<LONG> refs_{1};
};

// The writer as the source filter sees it: the filter's SetSink gets the tap
// in between; everything else goes to the engine's writer.
class TapWriter final : public IQBSampleWriter {
 public:
  TapWriter(IQBSampleWriter* writer, IQBPropertySet* set, const QBTestPublisherOptions& options,
            std::atomic<int64_t>* frames, std::atomic<bool>* aborted)
      : writer_(writer), set_(set), options_(options), frames_(frames), aborted_(aborted) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  // RunPass keeps this object on its stack, so references are not counted and Release must not
  // delete.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Initialize(IQBGraphicDevice* d, IQBAudioBuffer* r) override { return writer_->Initialize(d, r); }
  HRESULT SetNotification(QBAVS1Notification* n, void* u) override { return writer_->SetNotification(n, u); }
  HRESULT PostMarker(int64_t t, IQBPropertySet* m) override { return writer_->PostMarker(t, m); }
  HRESULT Process(int64_t t) override { return writer_->Process(t); }
  HRESULT EndOfStream() override { return writer_->EndOfStream(); }
  HRESULT GetAudioFormatCount(uint32_t* c) override { return writer_->GetAudioFormatCount(c); }
  HRESULT GetVideoFormatCount(uint32_t* c) override { return writer_->GetVideoFormatCount(c); }
  HRESULT GetAudioFormat(uint32_t i, QBAudioFormat* f) override { return writer_->GetAudioFormat(i, f); }
  HRESULT GetVideoFormat(uint32_t i, QBVideoDescriptor* d) override { return writer_->GetVideoFormat(i, d); }
  HRESULT SetAudioFormat(const QBAudioFormat* f) override { return writer_->SetAudioFormat(f); }
  HRESULT SetVideoFormat(const QBVideoDescriptor* d) override { return writer_->SetVideoFormat(d); }
  HRESULT SetSink(IQBPushSample* sink) override {
    // Null goes through unwrapped, because the TapSink constructor calls AddRef on what it is
    // given.
    if (!sink) return writer_->SetSink(nullptr);
    TapSink* tap = new (std::nothrow) TapSink(sink, set_, options_, frames_, aborted_);
    if (!tap) return E_OUTOFMEMORY;
    const HRESULT hr = writer_->SetSink(tap);
    // Gives up the creation reference; from here the tap lives by the references the writer took,
    // and without one it is destroyed here and releases the sink.
    tap->Release();
    return hr;
  }
  HRESULT Start(int64_t t) override { return writer_->Start(t); }
  HRESULT Stop() override { return writer_->Stop(); }

 private:
  IQBSampleWriter* writer_;
  IQBPropertySet* set_;
  QBTestPublisherOptions options_;
  std::atomic<int64_t>* frames_;
  std::atomic<bool>* aborted_;
};

class TestPublisher final : public IQBMediaPublisher, public RefCounted {
 public:
  explicit TestPublisher(const QBTestPublisherOptions& options) : options_(options) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return QueryOneInterface<IQBMediaPublisher>(this, IID_IQBMediaPublisher, iid, object);
  }
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }
  HRESULT SetStyle(void*) override { return 0; }
  HRESULT SetVlogCallback(void*) override { return 0; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT StopWriters() override { return 0; }
  HRESULT GetSettings(IQBPropertySet** settings) override {
    if (settings) *settings = nullptr;
    return E_NOTIMPL;
  }

  HRESULT Publish(HWND, HWND, IQBSampleWriter* writer, IQBPropertySet* set) override {
    if (!writer || !set) return E_POINTER;
    psetf(set, "FrameRate%i", options_.frameRate);
    const int32_t surface[4] = {options_.width, options_.height, 0, 0};
    WriteDataValue(set, "renderSurface", surface, sizeof(surface));
    // Set after the rate and the surface, so that both are there when the other side sees the
    // question. This thread sleeps while it waits, so an answer that comes later has to come from
    // another thread.
    psetf(set, "Prepare%i", static_cast<int32_t>(kPrepareAskFormat));
    if (!WaitForPrepare(set, kPrepareFormatApplied)) return E_FAIL;
    const int32_t passes = options_.twoPass ? 2 : 1;
    for (int32_t pass = 1; pass <= passes; ++pass) {
      if (pass == 2) {
        psetf(set, "Prepare%i", static_cast<int32_t>(kPrepareAskSecondPass));
        if (!WaitForPrepare(set, kPrepareSecondPassReady)) return E_FAIL;
      }
      // The suffix goes behind the whole name: for "a.avi" with two passes, pass 1 writes
      // "a.avi.pass1.avi" and pass 2 "a.avi".
      const std::u16string target = pass < passes ? options_.output + u".pass1.avi" : options_.output;
      const HRESULT hr = RunPass(writer, set, target);
      if (hr != 0) return hr;
    }
    return 0;
  }

 private:
  HRESULT RunPass(IQBSampleWriter* writer, IQBPropertySet* set, const std::u16string& target) {
    std::atomic<int64_t> frames{0};
    std::atomic<bool> aborted{false};
    // Declared ahead of the filter and the graph, so that on an early return it and the atomics
    // are destroyed after the objects that may still point to them.
    TapWriter tapWriter(writer, set, options_, &frames, &aborted);
    CQBFSource* source = NewEngineSourceFilter();
    if (!source) return E_OUTOFMEMORY;
    ComPtr<IBaseFilter> sourceFilter(static_cast<IBaseFilter*>(source));
    source->Release();
    source->SetSampleWriter(&tapWriter);
    int64_t length = 0;
    pgetf(set, "FrameCount%L", &length);
    source->SetFrameCount(PublishFrameCount(options_.frameRate, length));
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> mux, fileWriter;
    HRESULT hr = 0;
    if ((hr = DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(graph.Out()))) < 0 ||
        (hr = DShowCreateInstance(CLSID_AviDest, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.Out()))) < 0 ||
        (hr = DShowCreateInstance(CLSID_FileWriter, nullptr, IID_IBaseFilter,
                                  reinterpret_cast<void**>(fileWriter.Out()))) < 0)
      return hr;
    ComPtr<IFileSinkFilter> sink;
    if ((hr = QueryAs(fileWriter.Get(), sink.Out())) < 0) return hr;
    if ((hr = sink->SetFileName(target.c_str(), nullptr)) < 0) return hr;
    graph->AddFilter(sourceFilter.Get(), u"AVS Source Filter");
    graph->AddFilter(mux.Get(), u"AVI Mux");
    graph->AddFilter(fileWriter.Get(), u"File Writer");
    CMediaType videoType;
    // Success codes other than S_OK bring no usable type, so they are turned into a failure here.
    if ((hr = source->GetPin(0)->GetMediaType(0, &videoType)) != S_OK) return hr < 0 ? hr : E_FAIL;
    ComPtr<IPin> in = FindFilterPin(mux.Get(), PINDIR_INPUT, 0, 0);
    // A missing pin leaves hr at a success code, so E_FAIL is returned for it instead of hr.
    if (!in || (hr = graph->ConnectDirect(source->GetPin(0), in.Get(), &videoType)) < 0) return in ? hr : E_FAIL;
    in = FindFilterPin(mux.Get(), PINDIR_INPUT, 0, 0);
    // The AVI mux adds a free input pin once the last one is connected, so the same search now
    // yields a pin for the sound.
    if (!in || (hr = graph->ConnectDirect(source->GetPin(1), in.Get(), nullptr)) < 0) return in ? hr : E_FAIL;
    ComPtr<IPin> muxOut = FindFilterPin(mux.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> fileIn = FindFilterPin(fileWriter.Get(), PINDIR_INPUT);
    if (!muxOut || !fileIn || (hr = graph->ConnectDirect(muxOut.Get(), fileIn.Get(), nullptr)) < 0)
      return muxOut && fileIn ? hr : E_FAIL;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if ((hr = QueryAs(graph.Get(), control.Out())) < 0 || (hr = QueryAs(graph.Get(), events.Out())) < 0) return hr;
    // Running the graph starts the writer, whose sink start runs the stepped loop.
    if ((hr = control->Run()) < 0) return hr;
    // The graph ends with EC_COMPLETE, or with an abort code once a filter
    // failed (the file could not be written): either ends the wait.
    LONG code = 0;
    const int64_t deadline = GetClock().Now() + static_cast<int64_t>(options_.completionLimitMs) * kClockTicksPerMs;
    // Waits in slices of 20 ms so that the abort flag and the deadline are noticed; E_ABORT is
    // what a slice that ran out returns. When the deadline passes, code is still 0 and the pass
    // ends in E_FAIL.
    while (code == 0 && !aborted && GetClock().Now() < deadline) {
      const HRESULT waited = events->WaitForCompletion(20, &code);
      if (waited != S_OK && waited != E_ABORT) break;  // the graph stopped without an end
    }
    // Stopping first ends the streaming that calls into tapWriter; then the filter forgets the
    // writer, before tapWriter and the atomics leave scope.
    control->Stop();
    source->SetSampleWriter(nullptr);
    // The flag wins over the event code, so a pass that completed after the abort was raised still
    // reports E_ABORT.
    if (aborted) return E_ABORT;
    return code == EC_COMPLETE ? 0 : E_FAIL;
  }

  QBTestPublisherOptions options_;
};

// Copies the options under the lock and lets it go before the publisher is made. Publishers made
// earlier keep their own copy when new options are registered.
QBMadeObjectFactory g_factory([]() -> IUnknown* {
  QBTestPublisherOptions options;
  {
    std::lock_guard<std::mutex> guard(g_optionsMutex);
    options = g_options;
  }
  return new (std::nothrow) TestPublisher(options);
});

}  // namespace

HRESULT RegisterTestMediaPublisher(const QBTestPublisherOptions& options) {
  {
    std::lock_guard<std::mutex> guard(g_optionsMutex);
    g_options = options;
  }
  return g_factory.RegisterAs(CLSID_QBMediaPublisher);
}
