// "FlvMux": input pins "video" (VP6) and "audio" (MPEG Layer III), output
// pin "stream" into the File Writer's IStream, which carries the metadata
// interface. The inputs' upstream streaming threads meet under the write
// lock; a sample that fails the writer's checks fails the run
// (VFW_E_SAMPLE_REJECTED, EC_ERRORABORT) with no tag half written.
#include <memory>
#include <string>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MuxFilter.h"
#include "platform/media/FlvKit.h"
#include "platform/media/FlvKitRtmp.h"
#include "platform/media/FlvMuxWriter.h"
#include "platform/media/FlvRtmpPublisher.h"

using dshow::ComPtr;
using namespace plv::flvkit;

namespace {

class CFlvMux;

// The File Writer's stream as the writer's byte sink.
class StreamSink final : public plv::flv::ByteSink {
 public:
  // Keeps a plain pointer and takes no reference, so the output pin's m_stream has to outlive the
  // sink.
  explicit StreamSink(IStream* stream) : stream_(stream) {}
  uint32_t WriteBytes(uint32_t size, const void* data) override {
    ULONG written = 0;
    // A short write counts as a failure even when Write succeeds, because it would leave a tag
    // incomplete. position_ advances only once all the bytes are in.
    if (FAILED(stream_->Write(data, size, &written)) || written != size) return uint32_t(STG_E_WRITEFAULT);
    position_ += size;
    return 0;
  }
  bool CanSeek() override { return true; }
  uint32_t Seek(uint64_t position) override {
    LARGE_INTEGER move;
    move.QuadPart = LONGLONG(position);
    if (FAILED(stream_->Seek(move, STREAM_SEEK_SET, nullptr))) return uint32_t(STG_E_WRITEFAULT);
    position_ = position;
    return 0;
  }

 private:
  IStream* stream_;
};

// A negative height passes, since the sign only gives the row order; WriteSample hands on its
// absolute value.
bool IsVideo(const AM_MEDIA_TYPE* mt) {
  LONG w = 0, h = 0;
  return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_VP6F && VideoDimensions(mt, &w, &h, nullptr) &&
         w > 0 && h != 0;
}

// Only mono and stereo pass, because WriteSample reduces the channel count to a mono flag. The
// test for a wave format here is also what lets WriteSample use the result of WaveFormatOf without
// testing it.
bool IsAudio(const AM_MEDIA_TYPE* mt) {
  const WAVEFORMATEX* wf = WaveFormatOf(mt);
  return mt->majortype == MEDIATYPE_Audio && wf && wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3 && wf->nChannels >= 1 &&
         wf->nChannels <= 2 && wf->nSamplesPerSec > 0;
}

// Serves both inputs: m_video picks the media type the pin accepts, and WriteSample tells the two
// pins apart by address.
class CFlvMuxInput final : public CMuxInputPin, public IFlvMuxInputOptions {
 public:
  CFlvMuxInput(CMuxFilter* mux, CCritSec* lock, const char16_t* name, bool video)
      : CMuxInputPin(mux, lock, name), m_video(video) {}
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFlvMuxInputOptions) return GetInterface(static_cast<IFlvMuxInputOptions*>(this), object);
    return CMuxInputPin::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT SetOption(int32_t value) override {
    m_option = value;
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* mt) override { return (m_video ? IsVideo(mt) : IsAudio(mt)) ? S_OK : S_FALSE; }
  bool m_video;
  int32_t m_option = 0;
};

// The RTMP calls go straight to m_rtmp without m_writeLock, while the metadata setters take that
// lock because the input threads use the same writer.
class CFlvMuxOutput final : public CBasePin, public IFlvMetadata, public IFlvRtmpPublish {
 public:
  CFlvMuxOutput(CBaseFilter* mux, CCritSec* lock, FlvMuxWriter* writer, CCritSec* writeLock)
      : CBasePin(mux, lock, u"stream", PINDIR_OUTPUT), m_writer(writer), m_writeLock(writeLock) {}
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFlvMetadata) return GetInterface(static_cast<IFlvMetadata*>(this), object);
    if (riid == IID_IFlvRtmpPublish) return GetInterface(static_cast<IFlvRtmpPublish*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
  }
  // IFlvRtmpPublish: the host's thread; the tags go out on the inputs' threads.
  HRESULT Connect(const char16_t* url, const char* credentials, int32_t, int32_t, uint32_t* connection) override {
    return m_rtmp.Connect(url, credentials, connection);
  }
  HRESULT Disconnect(uint32_t connection) override { return m_rtmp.Disconnect(connection); }
  HRESULT CallMethod(uint32_t connection, const char* method, const uint8_t* args, uint32_t length,
                     int32_t) override {
    return m_rtmp.CallMethod(connection, method, args, length);
  }
  HRESULT Publish(uint32_t connection, const char16_t* name, int32_t) override {
    return m_rtmp.Publish(connection, name);
  }
  HRESULT StopPublishing(uint32_t connection) override { return m_rtmp.StopPublishing(connection); }
  HRESULT SendDataMessage(uint32_t connection, const char* handler, const uint8_t* payload,
                          uint32_t length) override {
    return m_rtmp.SendDataMessage(connection, handler, payload, length);
  }
  HRESULT Subscribe(uint32_t connection, IFlvRtmpNotify* sink, uint32_t* cookie) override {
    return m_rtmp.Subscribe(connection, sink, cookie);
  }
  HRESULT Unsubscribe(uint32_t connection, uint32_t cookie) override { return m_rtmp.Unsubscribe(connection, cookie); }
  HRESULT SetAccessContainer(IYoxAccessContainer* container) override { return m_rtmp.SetAccessContainer(container); }
  // An empty text is accepted, an empty name is not. Begin writes the values into the script tag
  // at the start of the output, so a value set while a run is under way appears only in the next
  // run.
  HRESULT SetString(const char* name, const char* utf8) override {
    if (!name || !utf8 || !*name) return E_POINTER;
    CAutoLock lock(m_writeLock);
    m_writer->SetValue({name, true, utf8, 0});
    return S_OK;
  }
  HRESULT SetNumber(const char* name, double value) override {
    if (!name || !*name) return E_POINTER;
    CAutoLock lock(m_writeLock);
    m_writer->SetValue({name, false, {}, value});
    return S_OK;
  }
  // After the base checks the peer must offer IStream, since tags are written through that
  // interface and not delivered as samples. The reference kept in m_stream lasts until
  // BreakConnect.
  HRESULT CheckConnect(IPin* pin) override {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    if (FAILED(QueryAs(pin, stream.Out()))) return E_NOINTERFACE;
    m_stream = stream;
    return S_OK;
  }
  HRESULT BreakConnect() override {
    m_stream.Reset();
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = CMediaType(MEDIATYPE_Stream);
    mt->formattype = FORMAT_None;
    return S_OK;
  }
  // End of stream and flushes travel downstream and arrive at input pins, so this output pin
  // refuses them.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  ComPtr<IStream> m_stream;
  FlvRtmpPublisher m_rtmp;

 private:
  FlvMuxWriter* m_writer;
  CCritSec* m_writeLock;
};

class CFlvMux final : public CMuxFilter {
 public:
  CFlvMux()
      : CMuxFilter(u"FlvMux", GUID_NULL),
        m_videoPin(this, &m_lock, u"video", true),
        m_audioPin(this, &m_lock, u"audio", false),
        m_output(this, &m_lock, &m_writer, &m_writeLock) {}
  ~CFlvMux() override { Close(); }
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int index) override {
    switch (index) {
      case 0: return &m_videoPin;
      case 1: return &m_audioPin;
      case 2: return &m_output;
      default: return nullptr;
    }
  }

 protected:
  // Closes any earlier output, chooses the sink, then lets Begin write the header and metadata at
  // once, so a destination that cannot be written fails here and not at the first sample. When a
  // file writer is connected and an RTMP connection is publishing as well, the file is chosen.
  HRESULT OpenOutput() override {
    CAutoLock write(&m_writeLock);
    Close();
    // A file writer downstream, else a publishing RTMP connection.
    const bool toFile = m_output.IsConnected() && m_output.m_stream;
    if (!toFile && !m_output.m_rtmp.Publishing()) return VFW_E_NOT_CONNECTED;
    // Left set from the last run, these flags would make a pin count as ended already and keep
    // this run's first error from being reported.
    m_videoPin.m_ended = m_audioPin.m_ended = false;
    m_errorReported = false;
    if (toFile) {
      m_byteSink = std::make_unique<StreamSink>(m_output.m_stream.Get());
    } else {
      m_byteSink = std::make_unique<FlvToRtmpSink>(&m_output.m_rtmp);
    }
    // The connection state of the two input pins tells the writer which streams the FLV header
    // announces.
    if (m_writer.Begin(*m_byteSink, m_audioPin.IsConnected(), m_videoPin.IsConnected())) return STG_E_WRITEFAULT;
    return S_OK;
  }
  void StopOutput() override { Close(); }
  void EndOutput() override { Close(); }
  HRESULT DeliverEndOfOutput() override {
    // With RTMP alone there is no peer pin, and nothing is sent.
    if (IPin* peer = m_output.GetConnected()) peer->EndOfStream();
    return S_OK;
  }
  HRESULT WriteSample(CMuxInputPin* pin, IMediaSample* sample) override {
    // After Close there is nothing to write to; S_FALSE turns the sample away without an error
    // event.
    if (!m_writer.Open()) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    // A tag needs a timestamp, so a sample without a time cannot be placed.
    if (FAILED(sample->GetTime(&start, &stop))) return Reject(VFW_E_SAMPLE_REJECTED);
    const CMediaType& mt = pin->CurrentMediaType();
    uint32_t r = 0;
    if (pin == &m_videoPin) {
      LONG w = 0, h = 0;
      VideoDimensions(&mt, &w, &h, nullptr);
      // The writer wants positive dimensions: a top-down picture of 640 by -480 is passed as 640
      // by 480.
      r = m_writer.WriteVideo(data, sample->GetActualDataLength(), start, stop, sample->IsSyncPoint() == S_OK,
                              int32_t(w), int32_t(h < 0 ? -h : h));
    } else {
      const WAVEFORMATEX* wf = WaveFormatOf(&mt);
      r = m_writer.WriteAudio(data, sample->GetActualDataLength(), start, stop, wf->nSamplesPerSec,
                              wf->nChannels == 1);
    }
    // kRejected means that the writer refused the sample before writing any of it. Any other
    // nonzero result is a failed write, after which the writer refuses further tags until the next
    // Begin.
    if (r == FlvMuxWriter::kRejected) return Reject(VFW_E_SAMPLE_REJECTED);
    if (r != 0) return Reject(STG_E_WRITEFAULT);
    return S_OK;
  }

 private:
  // Sends the abort event for the first failure of a run only, since after a failed write the
  // samples of both pins fail in turn. Each caller still gets its error code.
  HRESULT Reject(HRESULT hr) {
    if (!m_errorReported) {
      m_errorReported = true;
      NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
  }
  // Patches the header values and hands the file to the writer's commit.
  void Close() {
    // Close runs at start, stop, end and destruction, and this test keeps a repeated call from
    // patching twice. Finish comes before Commit so that the patched values are committed, and
    // before the reset because the writer still points to the sink.
    if (m_writer.Open()) {
      m_writer.Finish();
      if (m_output.m_stream) m_output.m_stream->Commit(0);
    }
    m_byteSink.reset();
  }

  FlvMuxWriter m_writer;
  CFlvMuxInput m_videoPin;
  CFlvMuxInput m_audioPin;
  CFlvMuxOutput m_output;
  std::unique_ptr<plv::flv::ByteSink> m_byteSink;
  bool m_errorReported = false;
};

}  // namespace

HRESULT CreateFlvMuxFilter(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* filter = nullptr;
  HRESULT hr = NewFilter<CFlvMux>(&filter);
  if (FAILED(hr)) return hr;
  hr = filter->QueryInterface(iid, object);
  // Drops the creation reference: after a successful query the caller's interface keeps the filter
  // alive, after a failed one this release frees it.
  filter->Release();
  return hr;
}
