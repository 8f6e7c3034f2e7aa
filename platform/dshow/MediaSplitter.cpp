/*
 * Supplies a file source that serves raw bytes, and a splitter filter that turns a container into
 * one output pin for each stream it can describe. A byte source reaches OpenBytes through the
 * input pin's connection or through Load. During streaming a demux thread routes packets into
 * bounded queues which the pins' threads empty in FillBuffer; with exactly one connected pin, that
 * pin's thread reads the container itself. Stops and seeks first wake the waiting threads, then
 * wait for them, and only then empty the queues. m_demuxLock covers reading the container,
 * m_posLock the segment, and each pin has a lock for its queue.
 */
#include "platform/dshow/MediaSplitter.h"

#include <chrono>
#include <cstring>

#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

using dshow::ComPtr;

namespace {

// Push waits as soon as either limit is reached. Both are tested before a packet is added, so the
// last one may carry the byte count past its limit.
constexpr size_t kMaxQueuedPackets = 512;
constexpr size_t kMaxQueuedBytes = 64u << 20;
// Read-ahead of a pin while every other pin has packets: a paused graph
// waits for its first frame only, and a seek throws the rest away.
constexpr size_t kReadAheadPackets = 32;
// Another pin running dry does not signal this pin's condition variable, so Push has to look again
// at intervals.
constexpr auto kStarvedRecheck = std::chrono::milliseconds(2);

std::u16string FromWide(LPCWSTR text) {
  std::u16string s;
  if (text)
    while (*text) s.push_back(*text++);
  return s;
}

// The answer decides which splitters will connect, since AcceptsSubtype compares against it.
// Containers without a case here get the general subtype, which the AVI and MPEG splitters refuse.
GUID ContainerSubtype(const std::string& name) {
  if (name == "avi") return MEDIASUBTYPE_Avi;
  if (name == "mpeg" || name == "mpegvideo") return MEDIASUBTYPE_MPEG1System;
  if (name == "asf") return MEDIASUBTYPE_Asf;
  return MEDIASUBTYPE_MediaContainer;
}

}  // namespace

std::string MediaPathToUtf8(LPCWSTR path) {
  std::u16string text = FromWide(path);
  for (char16_t& c : text)
    if (c == u'\\') c = u'/';
  return Utf16ToUtf8(text);
}

// Works on the converted path, so backslashes need no case of their own. A colon anywhere but
// behind a single leading letter rules a path out, even inside a file name: "a/b:c" has it at
// index 3.
bool IsLocalMediaPath(LPCWSTR path) {
  const std::string p = MediaPathToUtf8(path);
  if (p.empty()) return false;
  const size_t colon = p.find(':');
  if (colon == std::string::npos) return true;
  // "C:/..." is a drive letter; "scheme:..." is not a local path.
  return colon == 1 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// ============================================================ file source ==

namespace {

class CAsyncReader;

// The pin of a pull connection: the downstream filter asks for bytes through SyncRead and no
// samples are pushed. It has nothing to offer until CAsyncReader::Load gives it m_bytes and
// m_type.
class CAsyncOutputPin final : public CBasePin, public IAsyncReader {
 public:
  CAsyncOutputPin(CBaseFilter* filter, CCritSec* lock) : CBasePin(filter, lock, u"Output", PINDIR_OUTPUT) {}
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    // GUID_NULL is let through as "any subtype"; SetMediaType then puts the real one in its place.
    return (mt->majortype == MEDIATYPE_Stream && (mt->subtype == GUID_NULL || mt->subtype == m_type.subtype)) ? S_OK
                                                                                                              : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !m_bytes) return VFW_S_NO_MORE_ITEMS;
    *mt = m_type;
    return S_OK;
  }
  HRESULT SetMediaType(const CMediaType* mt) override {
    // Stores the file's full type when the peer proposed a wildcard, so that the connection does
    // not end up recorded with GUID_NULL.
    CMediaType exact = m_type;
    return CBasePin::SetMediaType(mt->subtype == GUID_NULL ? &exact : mt);
  }
  // Stream calls like these travel downstream into input pins, so an output pin answers them with
  // an error.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
    if (!buffer && length > 0) return E_POINTER;
    if (!m_bytes || length < 0 || position < 0) return E_INVALIDARG;
    LONG done = 0;
    // One Read may return less than asked, so reading goes on until the length is reached or 0
    // signals the end. A short result gives S_FALSE, and the rest of the buffer is left as it was.
    while (done < length) {
      const int got = m_bytes->Read(position + done, buffer + done, length - done);
      if (got < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT_CODE);
      if (got == 0) break;
      done += got;
    }
    return done == length ? S_OK : S_FALSE;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    if (!total || !available) return E_POINTER;
    if (!m_bytes) return E_UNEXPECTED;
    const int64_t size = m_bytes->Size();
    if (size < 0) return E_FAIL;
    *total = *available = size;
    return S_OK;
  }
  static constexpr DWORD ERROR_READ_FAULT_CODE = 30;
  // Null until a file is loaded, which is also what keeps the pin out of GetPinCount and GetPin.
  std::unique_ptr<ByteSource> m_bytes;
  CMediaType m_type;
};

class CAsyncReader final : public CBaseFilter, public IFileSourceFilter {
 public:
  CAsyncReader() : CBaseFilter(u"File Source (Async.)", &m_lock, CLSID_AsyncReader), m_pin(this, &m_lock) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
  }
  int GetPinCount() override { return m_pin.m_bytes ? 1 : 0; }
  CBasePin* GetPin(int index) override { return index == 0 && m_pin.m_bytes ? &m_pin : nullptr; }

  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    CAutoLock lock(&m_lock);
    // An instance serves one file for its lifetime; a second Load is refused.
    if (m_pin.m_bytes) return E_UNEXPECTED;
    if (!IsLocalMediaPath(file)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    std::unique_ptr<ByteSource> bytes = OpenFileBytes(MediaPathToUtf8(file));
    if (!bytes) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Opened and probed in locals first, so a failed Load leaves the filter empty and able to try
    // another file.
    const std::string container = MediaDemuxer::Probe(bytes.get());
    if (container.empty()) return VFW_E_UNKNOWN_FILE_TYPE;
    m_pin.m_type = CMediaType(MEDIATYPE_Stream);
    m_pin.m_type.subtype = ContainerSubtype(container);
    m_pin.m_type.formattype = FORMAT_None;
    // Stored after the type is complete, because a non-null m_bytes is what makes the pin appear.
    m_pin.m_bytes = std::move(bytes);
    m_file = FromWide(file);
    return S_OK;
  }
  // By the interface's convention the caller frees the returned string and the format block of the
  // type.
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
    if (!file) return E_POINTER;
    CAutoLock lock(&m_lock);
    *file = CoTaskStrDup(m_file);
    if (mt) CopyMediaType(mt, &m_pin.m_type);
    return S_OK;
  }

 private:
  // Declared before m_pin, and so destroyed after it, because the pin holds this lock's address.
  CCritSec m_lock;
  CAsyncOutputPin m_pin;
  std::u16string m_file;
};

}  // namespace

HRESULT CreateAsyncReader(IUnknown** object) { return NewFilter<CAsyncReader>(object); }

HRESULT CreateFileSource(LPCWSTR path, IBaseFilter** filter) {
  if (!path || !filter) return E_POINTER;
  *filter = nullptr;
  ComPtr<IUnknown> object;
  HRESULT hr = CreateAsyncReader(object.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IFileSourceFilter> load;
  QueryAs(object.Get(), load.Out());
  // When this fails, the smart pointers release the new filter and *filter stays null.
  hr = load->Load(path, nullptr);
  if (FAILED(hr)) return hr;
  return QueryAs(object.Get(), filter);
}

// ============================================================== splitter ==

CSplitterOutputPin::CSplitterOutputPin(CMediaSplitter* splitter, const std::u16string& name, int stream,
                                       const CMediaType& mt, LONG bufferSize, LONG bufferCount)
    : CSourceStream(splitter, splitter->FilterLock(), name),
      m_splitter(splitter),
      m_stream(stream),
      m_type(mt),
      m_bufferSize(bufferSize),
      m_bufferCount(bufferCount) {}

CSplitterOutputPin::~CSplitterOutputPin() {
  Abort();
  ResetQueue();
}

HRESULT CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* mt) {
  // The stream's own type only: another format block would misdescribe it.
  return *mt == m_type ? S_OK : S_FALSE;
}

HRESULT CSplitterOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = m_type;
  return S_OK;
}

// Raises the downstream request to this pin's minimum but does not lower a larger one. An
// allocator that grants smaller buffers is refused, since FillBuffer must fit a whole packet into
// one sample.
HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = *request;
  if (want.cBuffers < m_bufferCount) want.cBuffers = m_bufferCount;
  if (want.cbBuffer < m_bufferSize) want.cbBuffer = m_bufferSize;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < m_bufferSize ? E_FAIL : S_OK;
}

// Called by the demux thread. True means that the queue now owns the packet; false means the pin
// was aborted and the caller must still free it. The first wait enforces the hard limits, the
// second the shorter read-ahead: with 32 packets here the reader pauses, unless another connected
// pin has none, because the packets that pin needs may lie further on in the file.
bool CSplitterOutputPin::Push(AVPacket* packet) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  m_queueChanged.wait(lock, [this] {
    return m_aborted || (m_queue.size() < kMaxQueuedPackets && m_queuedBytes < kMaxQueuedBytes);
  });
  // Past the read-ahead only while another pin runs dry (an interleaving
  // that puts its packets behind this pin's).
  while (!m_aborted && m_queue.size() >= kReadAheadPackets && !m_splitter->AnotherPinStarved(this))
    m_queueChanged.wait_for(lock, kStarvedRecheck);
  if (m_aborted) return false;
  m_queue.push_back(Item{packet});
  m_queued = m_queue.size();
  m_queuedBytes += static_cast<size_t>(packet->size);
  m_queueChanged.notify_all();
  return true;
}

// A null packet marks the end, so the pin still delivers what was queued before it. It skips the
// limits and does not wait for room.
void CSplitterOutputPin::PushEnd() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_aborted) return;
  m_queue.push_back(Item{nullptr});
  m_queueChanged.notify_all();
}

bool CSplitterOutputPin::Aborted() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_aborted;
}

// Wakes a thread waiting in Push or Pop. The flag stays set, and later calls fail at once, until
// ResetQueue clears it; queued packets are kept until then.
void CSplitterOutputPin::Abort() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_aborted = true;
  m_queueChanged.notify_all();
}

// Call it only when neither the demux thread nor the pin's thread is using the queue: it clears
// m_aborted, and a waiter that had not yet seen the flag would go back to waiting.
void CSplitterOutputPin::ResetQueue() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  for (Item& item : m_queue)
    if (item.packet) av_packet_free(&item.packet);
  m_queue.clear();
  m_queued = 0;
  m_queuedBytes = 0;
  m_aborted = false;
  m_ended = false;
}

// An abort wins over packets still queued. With kPacket the caller becomes the owner of the
// packet; with the other results *packet is not written.
CSplitterOutputPin::PopResult CSplitterOutputPin::Pop(AVPacket** packet) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  m_queueChanged.wait(lock, [this] { return m_aborted || !m_queue.empty(); });
  if (m_aborted) return kAborted;
  Item item = m_queue.front();
  m_queue.pop_front();
  m_queued = m_queue.size();
  // Room has been made, so a Push that is waiting can test its limits again.
  m_queueChanged.notify_all();
  if (!item.packet) return kEnd;
  m_queuedBytes -= static_cast<size_t>(item.packet->size);
  *packet = item.packet;
  return kPacket;
}

HRESULT CSplitterOutputPin::OnThreadStartPlay() {
  m_discontinuity = true;
  return S_OK;
}

HRESULT CSplitterOutputPin::FillBuffer(IMediaSample* sample) {
  // Taking the flag and clearing it in one step sends the segment once, from the streaming thread
  // and ahead of the first sample that belongs to it.
  if (m_newSegment.exchange(false)) {
    DeliverNewSegment(m_splitter->SegmentStart(), m_splitter->StopPosition(), m_splitter->Rate());
    m_discontinuity = true;
  }
  AVPacket* packet = nullptr;
  PopResult got = kPacket;
  // ReadDirect has three outcomes: false for an abort, true with a null packet for the end, and
  // true with a packet. They are mapped to the results that Pop gives.
  if (m_splitter->ReadsDirect()) {
    if (!m_splitter->ReadDirect(this, &packet)) got = kAborted;
    else if (!packet) got = kEnd;
  } else {
    got = Pop(&packet);
  }
  // An abort gets a different result from the end of data, so that a stop or a seek is not taken
  // for the end of the stream.
  if (got == kAborted) return kStopStream;
  if (got == kEnd) return S_FALSE;
  if (m_splitter->PastStop(m_stream, packet)) {
    av_packet_free(&packet);
    return S_FALSE;
  }
  // An oversized packet is dropped whole, because a truncated one would reach the decoder as
  // damaged data. The graph is told and the stream goes on.
  if (packet->size > sample->GetSize()) {
    av_packet_free(&packet);
    m_splitter->ReportStreamError(VFW_E_BUFFER_OVERFLOW);
    return kSkipSample;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memcpy(data, packet->data, static_cast<size_t>(packet->size));
  sample->SetActualDataLength(packet->size);
  REFERENCE_TIME start = 0, stop = 0;
  // Packets without a time go out untimed and do not move the reported position.
  if (m_splitter->PacketTimes(m_stream, packet, &start, &stop)) {
    sample->SetTime(&start, &stop);
    m_splitter->ReportDelivered(start);
  }
  sample->SetSyncPoint((packet->flags & AV_PKT_FLAG_KEY) != 0);
  sample->SetDiscontinuity(m_discontinuity);
  // Cleared only once a sample has been filled; a packet dropped above leaves the mark for the
  // next one.
  m_discontinuity = false;
  av_packet_free(&packet);
  return S_OK;
}

// In segment playback the application expects EC_END_OF_SEGMENT so that it can seek on, for
// instance to loop; an end of stream would let the graph complete instead.
void CSplitterOutputPin::EndOfStreamReached() {
  if (m_splitter->PlaysSegment()) m_filter->NotifyEvent(EC_END_OF_SEGMENT, 0, 0);
  else DeliverEndOfStream();
}

// The seeking methods of all output pins forward to the splitter, which holds a single position,
// stop and rate, so it does not matter which pin is asked.
HRESULT CSplitterOutputPin::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = m_splitter->Capabilities();
  return S_OK;
}
HRESULT CSplitterOutputPin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = m_splitter->Duration();
  return S_OK;
}
HRESULT CSplitterOutputPin::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  *stop = m_splitter->StopPosition();
  return S_OK;
}
HRESULT CSplitterOutputPin::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  *current = m_splitter->CurrentPosition();
  return S_OK;
}
HRESULT CSplitterOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  return m_splitter->SetPositions(current, currentFlags, stop, stopFlags);
}
HRESULT CSplitterOutputPin::SetRate(double rate) {
  return m_splitter->SetRate(rate);
}
HRESULT CSplitterOutputPin::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = m_splitter->Rate();
  return S_OK;
}

CSplitterInputPin::CSplitterInputPin(CMediaSplitter* splitter, CCritSec* lock)
    : CBasePin(splitter, lock, u"Input", PINDIR_INPUT), m_splitter(splitter) {}

// Only a peer that can be read through IAsyncReader is accepted. The reader is kept for
// CompleteConnect, which opens the container with it.
HRESULT CSplitterInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncReader> reader;
  if (FAILED(QueryAs(pin, reader.Out()))) return E_NOINTERFACE;
  m_reader = reader;
  return S_OK;
}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* mt) {
  return (mt->majortype == MEDIATYPE_Stream && m_splitter->AcceptsSubtype(mt->subtype)) ? S_OK : S_FALSE;
}

// Opening the container at this moment is what creates the output pins; a file that cannot be
// opened makes the connection fail.
HRESULT CSplitterInputPin::CompleteConnect(IPin*) {
  if (!m_reader) return E_UNEXPECTED;
  return m_splitter->OpenBytes(ReaderBytes(m_reader.Get()));
}

HRESULT CSplitterInputPin::BreakConnect() {
  // Comes before the reader is released, because the demuxer reads through it.
  m_splitter->Close();
  m_reader.Reset();
  return S_OK;
}

CMediaSplitter::CMediaSplitter(Kind kind, const std::u16string& name, REFCLSID clsid)
    : CBaseFilter(name, &m_filterLock, clsid), m_kind(kind) {
  // The file reader gets its bytes through Load, so it has no input pin, and GetPin counts its
  // outputs from 0.
  if (kind != kFileReader) m_input = std::make_unique<CSplitterInputPin>(this, &m_filterLock);
}

CMediaSplitter::~CMediaSplitter() {
  // The demux thread uses both the pins and the demuxer, so it must have ended before the pins are
  // destroyed.
  StopDemux();
  for (auto& pin : m_outputs) pin->Abort();
  m_outputs.clear();
  DropPending();
}

HRESULT CMediaSplitter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFileSourceFilter && m_kind == kFileReader)
    return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

int CMediaSplitter::GetPinCount() {
  CAutoLock lock(&m_filterLock);
  return static_cast<int>(m_outputs.size()) + (m_input ? 1 : 0);
}

CBasePin* CMediaSplitter::GetPin(int index) {
  CAutoLock lock(&m_filterLock);
  // The input pin, if there is one, is index 0 and moves the outputs up by one: index 2 is then
  // m_outputs[1].
  if (m_input) {
    if (index == 0) return m_input.get();
    --index;
  }
  if (index < 0 || index >= static_cast<int>(m_outputs.size())) return nullptr;
  return m_outputs[static_cast<size_t>(index)].get();
}

bool CMediaSplitter::AcceptsSubtype(REFGUID subtype) const {
  switch (m_kind) {
    case kAviOnly: return subtype == MEDIASUBTYPE_Avi;
    case kMpegOnly: return subtype == MEDIASUBTYPE_MPEG1System;
    default: return true;
  }
}

HRESULT CMediaSplitter::Load(LPCOLESTR file, const AM_MEDIA_TYPE*) {
  if (!file) return E_POINTER;
  if (!IsLocalMediaPath(file)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  std::unique_ptr<ByteSource> bytes = OpenFileBytes(MediaPathToUtf8(file));
  if (!bytes) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  HRESULT hr = OpenBytes(std::move(bytes));
  if (SUCCEEDED(hr)) m_file = FromWide(file);
  return hr;
}

HRESULT CMediaSplitter::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  *file = CoTaskStrDup(m_file);
  if (mt) std::memset(mt, 0, sizeof(*mt));
  return S_OK;
}

// Pins and demuxer are built in locals and moved into the filter only when everything has
// succeeded, so a failure leaves it unopened. A second container needs a Close first.
HRESULT CMediaSplitter::OpenBytes(std::unique_ptr<ByteSource> bytes) {
  CAutoLock lock(&m_filterLock);
  if (m_demuxer) return E_UNEXPECTED;
  HRESULT error = S_OK;
  std::unique_ptr<MediaDemuxer> demuxer = MediaDemuxer::Open(std::move(bytes), &error);
  if (!demuxer) return error;
  AVFormatContext* ctx = demuxer->Context();
  // The subtype agreed on at connection is only the peer's claim; this tests the format that
  // libavformat really found.
  if (m_kind == kAviOnly && std::strcmp(ctx->iformat->name, "avi") != 0) return VFW_E_INVALID_FILE_FORMAT;
  int videos = 0, audios = 0;
  std::vector<std::unique_ptr<CSplitterOutputPin>> pins;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    CMediaType mt;
    const REFERENCE_TIME frameTime = par->codec_type == AVMEDIA_TYPE_VIDEO ? demuxer->FrameTime(static_cast<int>(i)) : 0;
    if (!MediaTypeOfStream(par, frameTime, &mt)) {
      // Tells libavformat to leave out the packets of a stream that has no pin.
      st->discard = AVDISCARD_ALL;
      continue;
    }
    std::u16string name;
    LONG size, count;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      name = ++videos == 1 ? u"Video" : u"Video " + Utf8ToUtf16(std::to_string(videos));
      // Allows four bytes a pixel, kept between 1 MiB and 64 MiB. 1920x1080 gives 8294400 bytes,
      // while 320x240 would give 307200 and is raised to 1048576. The 64-bit product does not
      // overflow before it is clamped.
      const int64_t frame = static_cast<int64_t>(par->width) * par->height * 4;
      size = static_cast<LONG>(frame < (1 << 20) ? (1 << 20) : (frame > (64 << 20) ? (64 << 20) : frame));
      count = 8;
    } else {
      name = ++audios == 1 ? u"Audio" : u"Audio " + Utf8ToUtf16(std::to_string(audios));
      size = 1 << 20;
      count = 8;
    }
    pins.push_back(std::make_unique<CSplitterOutputPin>(this, name, static_cast<int>(i), mt, size, count));
  }
  if (pins.empty()) return VFW_E_UNSUPPORTED_STREAM;
  m_outputs = std::move(pins);
  m_demuxer = std::move(demuxer);
  m_start = 0;
  // Zero stands for "no stop set": StopPosition then reports the duration and PastStop lets
  // packets through.
  m_stop = 0;
  m_rate = 1.0;
  m_needSeek = false;
  return S_OK;
}

void CMediaSplitter::Close() {
  CAutoLock lock(&m_filterLock);
  StopDemux();
  for (auto& pin : m_outputs) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer) {
      // DirectShow breaks a connection one side at a time, so the peer and the pin are both told.
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  // The pins go first because they reach the demuxer through the splitter.
  m_outputs.clear();
  m_demuxer.reset();
}

// Null for a stream without a pin; RouteOf turns that into a skip.
CSplitterOutputPin* CMediaSplitter::PinOfStream(int stream) {
  for (auto& pin : m_outputs)
    if (pin->Stream() == stream) return pin.get();
  return nullptr;
}

DWORD CMediaSplitter::Capabilities() {
  DWORD caps = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  if (m_demuxer && m_demuxer->Seekable())
    caps |= AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanDoSegments;
  return caps;
}

LONGLONG CMediaSplitter::Duration() { return m_demuxer ? m_demuxer->Duration() : 0; }

// Read per packet, when it is read and when it is delivered: a stop set
// while running ends the streams at it.
bool CMediaSplitter::PastStop(int stream, const AVPacket* packet) {
  if (!m_demuxer || packet->pts == AV_NOPTS_VALUE) return false;
  const int64_t absolute = m_demuxer->ToUnits(stream, packet->pts);
  std::lock_guard<std::mutex> lock(m_posLock);
  // The stop is exclusive: a packet that starts exactly at it already counts as past it.
  return m_stop > 0 && absolute >= m_stop;
}

LONGLONG CMediaSplitter::StopPosition() {
  std::lock_guard<std::mutex> lock(m_posLock);
  return m_stop > 0 ? m_stop : Duration();
}

LONGLONG CMediaSplitter::CurrentPosition() {
  std::lock_guard<std::mutex> lock(m_posLock);
  // Delivered times have been divided by the rate, so multiplying restores media time: from a
  // start of 10 s at rate 2, a last sample at 3 s means 16 s. This is the latest sample handed on,
  // which can be ahead of what is being shown.
  return m_start + static_cast<LONGLONG>(static_cast<double>(m_lastDelivered.load()) * m_rate);
}

double CMediaSplitter::Rate() {
  std::lock_guard<std::mutex> lock(m_posLock);
  return m_rate;
}

REFERENCE_TIME CMediaSplitter::SegmentStart() {
  std::lock_guard<std::mutex> lock(m_posLock);
  return m_start;
}

bool CMediaSplitter::PlaysSegment() {
  std::lock_guard<std::mutex> lock(m_posLock);
  return m_segment;
}

void CMediaSplitter::ReportDelivered(REFERENCE_TIME start) {
  // From here on a repeated seek to the same position is carried out and no longer ignored.
  m_deliveredSinceSeek = true;
  // Keeps the highest time, since packets arrive in decoding order and several pins report here;
  // the position does not jump back.
  if (start > m_lastDelivered.load()) m_lastDelivered = start;
}

void CMediaSplitter::ReportStreamError(HRESULT hr) {
  // One flag covers this and the read failures in ReadDirect and DemuxMain, so a run sends at most
  // one error event. Pause clears it when starting from stopped.
  if (!m_errorReported.exchange(true)) NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, hr, 0);
}

// Times are relative to the segment start and scaled by the rate: a packet at 12 s lasting 0.04 s,
// with the segment at 10 s and rate 2, goes out as 1.00 s to 1.02 s. Packets before the start get
// negative times.
bool CMediaSplitter::PacketTimes(int stream, const AVPacket* packet, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // A sample carries presentation times only: a packet without one goes
  // untimed and the decoder counts on from the frame before.
  const int64_t ts = packet->pts;
  if (ts == AV_NOPTS_VALUE) return false;
  REFERENCE_TIME segmentStart;
  double rate;
  {
    // Start and rate are copied under one lock, so that a seek or rate change cannot mix old and
    // new values.
    std::lock_guard<std::mutex> lock(m_posLock);
    segmentStart = m_start;
    rate = m_rate;
  }
  const AVStream* st = m_demuxer->Context()->streams[stream];
  const int64_t t = m_demuxer->ToUnits(stream, ts) - segmentStart;
  // The packet's own duration comes first, then the frame time for video, then the size for
  // fixed-width audio: 4096 bytes in blocks of 4 at 48000 Hz are 1024 frames, or 213333 units. If
  // none applies, the stop time equals the start time.
  int64_t duration = packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, AVRational{1, 10000000}) : 0;
  if (duration <= 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) duration = m_demuxer->FrameTime(stream);
  if (duration <= 0 && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->block_align > 0 &&
      st->codecpar->sample_rate > 0 && av_get_bits_per_sample(st->codecpar->codec_id) > 0)
    duration = av_rescale(packet->size / st->codecpar->block_align, 10000000, st->codecpar->sample_rate);
  *start = static_cast<REFERENCE_TIME>(static_cast<double>(t) / rate);
  *stop = static_cast<REFERENCE_TIME>(static_cast<double>(t + duration) / rate);
  return true;
}

HRESULT CMediaSplitter::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  const DWORD curPos = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((curPos && !current) || (stopPos && !stop)) return E_POINTER;
  // Incremental positioning counts from the start position, so it has a meaning only for the stop.
  if (curPos == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  if (curPos && !(Capabilities() & AM_SEEKING_CanSeekAbsolute)) return E_NOTIMPL;
  CAutoLock lock(&m_filterLock);
  {
    // Every pin may seek; the same seek asked again through another pin
    // before anything was delivered changes nothing.
    std::lock_guard<std::mutex> pos(m_posLock);
    const bool sameStart = curPos == AM_SEEKING_AbsolutePositioning && *current == m_start &&
                           m_segment == ((currentFlags & AM_SEEKING_Segment) != 0);
    const bool sameStop = !stopPos || (stopPos == AM_SEEKING_AbsolutePositioning && *stop == m_stop);
    if (curPos && sameStart && sameStop && !m_deliveredSinceSeek) return S_OK;
  }
  const bool active = !IsStopped() && m_demuxer;
  // Flushing downstream first frees pin threads that are blocked delivering a sample; without it,
  // stopping the pins could wait forever. The demux thread is stopped next, and packets left over
  // are dropped when nobody reads any more. A change of the stop alone needs no flush, since
  // packets are tested against m_stop one by one.
  if (active && curPos) {
    for (auto& pin : m_outputs)
      if (pin->IsConnected()) pin->DeliverBeginFlush();
    StopDemux();
    for (auto& pin : m_outputs)
      if (pin->IsConnected()) pin->Stop();
    DropPending();
  }
  {
    std::lock_guard<std::mutex> pos(m_posLock);
    const LONGLONG now = m_start + m_lastDelivered.load();
    if (curPos == AM_SEEKING_AbsolutePositioning) m_start = *current;
    else if (curPos == AM_SEEKING_RelativePositioning) m_start = now + *current;
    if (m_start < 0) m_start = 0;
    // Done after m_start is updated, because an incremental stop counts from the new start: 10 s
    // plus 5 s gives 15 s. A relative stop moves the present one, or the duration if none is set.
    // StopPosition cannot be called for that, as it would lock m_posLock a second time.
    if (stopPos == AM_SEEKING_AbsolutePositioning) m_stop = *stop;
    else if (stopPos == AM_SEEKING_RelativePositioning) m_stop = (m_stop > 0 ? m_stop : Duration()) + *stop;
    else if (stopPos == AM_SEEKING_IncrementalPositioning) m_stop = m_start + *stop;
    if (curPos) m_segment = (currentFlags & AM_SEEKING_Segment) != 0;
    if (curPos && (currentFlags & AM_SEEKING_ReturnTime)) *current = m_start;
    if (stopPos && (stopFlags & AM_SEEKING_ReturnTime)) *stop = m_stop;
  }
  if (curPos) {
    // Nothing is repositioned here; the thread that reads the container does the seek before its
    // next read.
    m_needSeek = true;
    m_lastDelivered = 0;
    m_deliveredSinceSeek = false;
  }
  if (active && curPos) {
    // Clearing the queues also lifts the abort, without which the restarted threads would leave at
    // once. The flush must end before samples flow again, because downstream refuses them while
    // flushing.
    for (auto& pin : m_outputs) {
      if (!pin->IsConnected()) continue;
      pin->ResetQueue();
      pin->StartSegment();
      pin->DeliverEndFlush();
    }
    StartDemux();
    for (auto& pin : m_outputs)
      if (pin->IsConnected()) pin->Run();
  }
  return S_OK;
}

HRESULT CMediaSplitter::SetRate(double rate) {
  // PacketTimes divides by the rate, so zero must not get in; reverse playback is not offered. A
  // new rate applies from the next packet that is timed.
  if (rate <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_posLock);
  m_rate = rate;
  return S_OK;
}

HRESULT CMediaSplitter::Pause() {
  CAutoLock lock(&m_filterLock);
  // Pausing a running graph leaves the threads and queues alone; only a start from stopped
  // prepares them.
  const bool starting = IsStopped();
  if (starting) {
    for (auto& pin : m_outputs) {
      pin->ResetQueue();
      pin->StartSegment();
    }
    m_errorReported = false;
    // Decided before the pins' threads start to read.
    m_direct = m_demuxer && OneConnectedPin();
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  // Follows the base class so that no thread is started if pausing failed. A pin's thread that is
  // quicker simply waits in Pop.
  if (starting && m_demuxer) StartDemux();
  return S_OK;
}

HRESULT CMediaSplitter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (IsStopped()) return S_OK;
  // Must come before the base class stops the pins: it aborts the queues, and a pin's thread
  // waiting in Pop could not end otherwise. The queues are emptied afterwards, when both sides are
  // done.
  StopDemux();
  HRESULT hr = CBaseFilter::Stop();
  for (auto& pin : m_outputs) pin->ResetQueue();
  DropPending();
  // The container has been read past the segment start, so the next run has to seek back to it.
  m_needSeek = true;
  return hr;
}

// With a single pin there is no second stream to balance, so the demux thread and its queues can
// be left out.
bool CMediaSplitter::OneConnectedPin() const {
  int connected = 0;
  for (const auto& pin : m_outputs)
    if (pin->IsConnected()) ++connected;
  return connected == 1;
}

// m_pending holds packets that a seek in ReadDirect read ahead; DemuxMain uses a list of its own.
// Taking m_demuxLock keeps this apart from a read in progress.
void CMediaSplitter::DropPending() {
  std::lock_guard<std::mutex> demux(m_demuxLock);
  for (AVPacket*& p : m_pending) av_packet_free(&p);
  m_pending.clear();
}

// Decides the fate of a packet for both ways of reading. A corrupt packet is reported but still
// routed, and one without a time is queued because it can be compared with neither the start nor
// the stop.
CMediaSplitter::Route CMediaSplitter::RouteOf(CSplitterOutputPin* pin, const AVPacket* packet) {
  if (!pin || !pin->IsConnected() || pin->Ended()) return Route::kSkip;
  if (packet->flags & AV_PKT_FLAG_CORRUPT) ReportStreamError(VFW_E_INVALID_FILE_FORMAT);
  if (packet->pts == AV_NOPTS_VALUE) return Route::kQueue;
  if (PastStop(packet->stream_index, packet)) return Route::kEnd;
  // Intra-only streams drop what ends before the segment start.
  const AVStream* st = m_demuxer->Context()->streams[packet->stream_index];
  const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
  if (desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY)) {
    REFERENCE_TIME start = 0, stop = 0;
    // Other codecs keep these packets, since later frames may refer to them. With the segment at
    // 10 s, a frame from 9.96 s to 10.00 s is dropped and one from 9.98 s to 10.02 s stays; start
    // < 0 saves a frame of unknown length that lies exactly on the start.
    if (PacketTimes(packet->stream_index, packet, &start, &stop) && stop <= 0 && start < 0) return Route::kSkip;
  }
  return Route::kQueue;
}

// Runs on the thread of the only connected pin, and the caller frees the packet it receives. False
// means aborted; true with a null *out means that the stream has ended.
bool CMediaSplitter::ReadDirect(CSplitterOutputPin* pin, AVPacket** out) {
  *out = nullptr;
  std::lock_guard<std::mutex> demux(m_demuxLock);
  if (pin->Ended()) return !pin->Aborted();
  // SeekVerified may read packets to check where it landed. They wait in m_pending and are used up
  // before new ones are read.
  if (m_needSeek) {
    SeekVerified(SegmentStart(), &m_pending);
    m_needSeek = false;
  }
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    pin->SetEnded();
    return true;
  }
  AVFormatContext* ctx = m_demuxer->Context();
  for (;;) {
    // Tested on each round because many packets may be skipped in a row, and there is no queue
    // wait here that Abort could interrupt.
    if (pin->Aborted()) {
      av_packet_free(&packet);
      return false;
    }
    if (!m_pending.empty()) {
      av_packet_move_ref(packet, m_pending.front());
      av_packet_free(&m_pending.front());
      m_pending.pop_front();
    } else {
      const int r = av_read_frame(ctx, packet);
      if (r == AVERROR(EAGAIN)) continue;
      if (r < 0) {
        // Reaching the end of the file is normal and stays silent. Other failures send an abort
        // event, and the stream then ends in the same way.
        if (r != AVERROR_EOF && !m_errorReported.exchange(true)) NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
        pin->SetEnded();
        av_packet_free(&packet);
        return true;
      }
    }
    CSplitterOutputPin* owner = PinOfStream(packet->stream_index);
    const Route route = owner == pin ? RouteOf(pin, packet) : Route::kSkip;
    if (route == Route::kQueue) {
      *out = packet;
      return true;
    }
    av_packet_unref(packet);
    if (route == Route::kEnd) {
      pin->SetEnded();
      av_packet_free(&packet);
      return true;
    }
  }
}

// Pins that have ended are left out: their queues stay empty for good and would otherwise switch
// off the read-ahead limit of the rest.
bool CMediaSplitter::AnotherPinStarved(const CSplitterOutputPin* pin) const {
  for (const auto& other : m_outputs)
    if (other.get() != pin && other->IsConnected() && !other->Ended() && other->Queued() == 0) return true;
  return false;
}

void CMediaSplitter::StartDemux() {
  // Assigning to a std::thread that is still joinable terminates the process, so an existing one
  // is left alone.
  if (m_demuxThread.joinable() || !m_demuxer) return;
  m_demuxStop = false;
  if (m_direct) return;
  m_demuxThread = std::thread([this] { DemuxMain(); });
}

// The order matters: the demux thread may be waiting in Push, so the queues are aborted before the
// join, which would otherwise not return. In direct mode the abort is what ends ReadDirect. The
// pins stay aborted until ResetQueue.
void CMediaSplitter::StopDemux() {
  m_demuxStop = true;
  for (auto& pin : m_outputs) pin->Abort();
  if (m_demuxThread.joinable()) m_demuxThread.join();
}

void CMediaSplitter::DemuxMain() {
  SetCurrentThreadName("media demux");
  // Held for the life of the thread, so DropPending has to wait until StopDemux has joined it.
  std::lock_guard<std::mutex> demux(m_demuxLock);
  AVFormatContext* ctx = m_demuxer->Context();
  std::deque<AVPacket*> pending;
  if (m_needSeek) {
    SeekVerified(SegmentStart(), &pending);
    m_needSeek = false;
  }
  AVPacket* packet = av_packet_alloc();
  // Counts the connected pins that have not yet reached the stop. When it falls to 0 the loop ends
  // without reading the rest of the file.
  int open = 0;
  for (auto& pin : m_outputs)
    if (pin->IsConnected()) ++open;
  while (!m_demuxStop && open > 0 && packet) {
    if (!pending.empty()) {
      av_packet_move_ref(packet, pending.front());
      av_packet_free(&pending.front());
      pending.pop_front();
    } else {
      const int r = av_read_frame(ctx, packet);
      if (r == AVERROR(EAGAIN)) continue;
      if (r < 0) {
        if (r != AVERROR_EOF && !m_errorReported.exchange(true)) NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
        break;
      }
    }
    CSplitterOutputPin* pin = PinOfStream(packet->stream_index);
    const Route route = RouteOf(pin, packet);
    if (route == Route::kSkip) {
      av_packet_unref(packet);
      continue;
    }
    if (route == Route::kEnd) {
      // Marking the pin first makes RouteOf skip its later packets, so nothing is queued behind
      // the end marker.
      pin->SetEnded();
      pin->PushEnd();
      --open;
      av_packet_unref(packet);
      continue;
    }
    // The queue gets a packet of its own, so that the local one can be reused for the next read.
    AVPacket* queued = av_packet_clone(packet);
    av_packet_unref(packet);
    if (!queued) break;
    if (!pin->Push(queued)) {
      // Push fails only when the pin was aborted, and the clone is then still owned here.
      av_packet_free(&queued);
      break;
    }
  }
  av_packet_free(&packet);
  for (AVPacket*& p : pending) av_packet_free(&p);
  // After the end of the file, an error or a failed allocation, the pins still open get their end
  // marker. After a requested stop they do not, since the stream has only been interrupted.
  if (!m_demuxStop) {
    for (auto& pin : m_outputs)
      if (pin->IsConnected() && !pin->Ended()) {
        pin->SetEnded();
        pin->PushEnd();
      }
  }
}

void CMediaSplitter::SeekVerified(REFERENCE_TIME target, std::deque<AVPacket*>* pending) {
  // Containers without an index may land after the target; seek earlier
  // until the first timed packet is not past it. The decoder drops what
  // comes before the target.
  AVFormatContext* ctx = m_demuxer->Context();
  // The first key frame of a connected video stream decides; else the
  // first timed packet of any connected stream.
  int video = -1;
  for (auto& pin : m_outputs)
    if (video < 0 && pin->IsConnected() && ctx->streams[pin->Stream()]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = pin->Stream();
  // The step back grows from 0 to 0.5, 1, 2, 4 and 8 seconds over the six attempts. For a target
  // of 3 s the seeks go to 3, 2.5, 2 and 1 s and then to 0, which is accepted unchecked because
  // nothing lies before it.
  REFERENCE_TIME margin = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const REFERENCE_TIME at = target - margin > 0 ? target - margin : 0;
    if (!m_demuxer->Seek(at)) {
      ReportStreamError(E_FAIL);
      return;
    }
    if (at == 0) return;
    // Stays true if no deciding packet turns up within 256 reads or before reading fails, so the
    // position is then accepted.
    bool early = true;
    for (int n = 0; n < 256; ++n) {
      AVPacket* p = av_packet_alloc();
      if (!p || av_read_frame(ctx, p) < 0) {
        av_packet_free(&p);
        break;
      }
      // Reading has moved the container on, so the packets are kept for the caller; otherwise the
      // start of the segment would be lost.
      pending->push_back(p);
      CSplitterOutputPin* pin = PinOfStream(p->stream_index);
      if (!pin || !pin->IsConnected() || p->pts == AV_NOPTS_VALUE) continue;
      if (video >= 0 && (p->stream_index != video || !(p->flags & AV_PKT_FLAG_KEY))) continue;
      early = m_demuxer->ToUnits(p->stream_index, p->pts) <= target;
      break;
    }
    if (early) return;
    // Packets of a rejected attempt are freed, because the earlier seek will read them again.
    for (AVPacket*& p : *pending) av_packet_free(&p);
    pending->clear();
    margin = margin ? margin * 2 : 5000000;
  }
}

// The four factories build the same class and differ in name, class id and kind; the kind decides
// whether there is an input pin and which containers are accepted.
HRESULT CreateMediaSplitter(IUnknown** object) {
  return NewFilter<CMediaSplitter>(object, CMediaSplitter::kAnyContainer, u"Media Splitter", CLSID_MediaSplitter);
}
HRESULT CreateAviSplitter(IUnknown** object) {
  return NewFilter<CMediaSplitter>(object, CMediaSplitter::kAviOnly, u"AVI Splitter", CLSID_AviSplitter);
}
HRESULT CreateMpeg1Splitter(IUnknown** object) {
  return NewFilter<CMediaSplitter>(object, CMediaSplitter::kMpegOnly, u"MPEG-I Stream Splitter", CLSID_MPEG1Splitter);
}
HRESULT CreateAsfReader(IUnknown** object) {
  return NewFilter<CMediaSplitter>(object, CMediaSplitter::kFileReader, u"WM ASF Reader", CLSID_WMAsfReader);
}

bool AcceptsByteStream(const AM_MEDIA_TYPE* mt) { return mt->majortype == MEDIATYPE_Stream; }

// Leaves the graph without either filter if a step fails, and *splitter is then null. On success
// the caller owns the returned reference.
HRESULT AddSplitSource(IGraphBuilder* graph, LPCWSTR path, IBaseFilter** splitter) {
  if (!graph || !path || !splitter) return E_POINTER;
  *splitter = nullptr;
  ComPtr<IBaseFilter> source;
  HRESULT hr = graph->AddSourceFilter(path, path, source.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> made;
  hr = CreateMediaSplitter(made.Out());
  ComPtr<IBaseFilter> split;
  if (SUCCEEDED(hr)) hr = QueryAs(made.Get(), split.Out());
  if (SUCCEEDED(hr)) hr = graph->AddFilter(split.Get(), u"Media Splitter");
  // Connecting is what opens the container, so a file that the splitter cannot read fails at this
  // step. The null type leaves the choice to the two pins.
  if (SUCCEEDED(hr))
    hr = graph->ConnectDirect(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get(), FindFilterPin(split.Get(), PINDIR_INPUT).Get(),
                              nullptr);
  if (FAILED(hr)) {
    if (split) graph->RemoveFilter(split.Get());
    graph->RemoveFilter(source.Get());
    return hr;
  }
  *splitter = split.Detach();
  return S_OK;
}
