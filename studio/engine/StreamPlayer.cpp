// QBStreamPlayer and its QBStreamSource pins: take tables from the index
// sets, the block choice for running and still pictures, and seeking.
#include "studio/engine/StreamPlayer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/dshow/SourceStream.h"
#include "studio/engine/DShowUtils.h"
#include "studio/engine/TakeFiles.h"
#include "studio/engine/TakeFrameCodec.h"

namespace {

// Plays recorded takes back as a DirectShow source filter. OpenStreamPlayer builds the filter,
// whose Open makes a pin for each stream of the descriptor that can be read; the pin loads its
// take tables once, and its own thread then reads blocks from its file. FillBuffer picks a block
// by the pin's current time, in one way while running and in another while still, decodes it if it
// is coded and stamps it relative to the seek base. Seeking goes through the filter to the pins,
// and Restart stops a pin's thread before its times move.
constexpr DWORD kPlayerCapabilities = 55;  // absolute, forwards, backwards, stop position, duration
constexpr LONGLONG kNoStop = 0x3FFFFFFFFFFFFFFFLL;

class QBStreamPlayer;

struct PlayerTake {
  TakeRecord record;
  std::map<int64_t, int64_t> blocks;  // start time -> file offset
};

class QBStreamSource final : public CSourceStream {
 public:
  QBStreamSource(QBStreamPlayer* player, bool first, int index);
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT Open(const std::u16string& path, IQBPropertySet* index);
  int64_t Duration() const { return duration_; }
  // Seek base and, when it moved, the current time; restarts the thread then.
  HRESULT TakePosition(int64_t position);
  // Flushes and restarts the streaming thread, moving to `position` when given.
  HRESULT Restart(const int64_t* position = nullptr);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;

 private:
  // The block to read at current_: take and offset; false when none.
  bool FindRunning(int* take, int64_t* offset, bool* jump);
  bool FindStill(int* take, int64_t* offset);

  QBStreamPlayer* player_;
  bool first_;
  TakeFileBytes file_;
  CMediaType type_;
  std::vector<PlayerTake> takes_;
  uint32_t maxDataBlockSize_ = 0;
  int64_t duration_ = 0;
  bool compressed_ = false;
  std::unique_ptr<TakeFrameCodec> codec_;
  ImageBuffer frame_;
  std::vector<uint8_t> scratch_;  // a compressed frame's payload

  // Written by the seeking thread, read by the streaming thread.
  std::atomic<int64_t> current_{0};
  // The media time that becomes stream time 0 in the samples.
  std::atomic<int64_t> seekBase_{0};
  bool discontinuity_ = true;
  bool fresh_ = true;  // the first read after a start or seek takes the block at or after the time
  int lastTake_ = -1;
};

class QBStreamPlayer final : public CSource, public IMediaSeeking, public IAMFilterMiscFlags {
 public:
  QBStreamPlayer() : CSource(u"QBStreamPlayer", CLSID_QBStreamPlayer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
    return CSource::NonDelegatingQueryInterface(riid, object);
  }

  HRESULT Open(const std::u16string& base, BOOL* live);
  bool IsRunning() { return State() == State_Running; }

  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = kPlayerCapabilities;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    return (*caps & ~kPlayerCapabilities) ? S_FALSE : S_OK;
  }
  HRESULT IsFormatSupported(const GUID* f) override { return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
  HRESULT GetTimeFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  HRESULT SetTimeFormat(const GUID* f) override { return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  HRESULT GetDuration(LONGLONG* d) override { return Held(d, duration_); }
  HRESULT GetStopPosition(LONGLONG* s) override { return Held(s, stop_); }
  HRESULT GetCurrentPosition(LONGLONG* c) override { return Held(c, current_); }
  // Media time is the one format, so a null GUID, meaning the current format, passes and the value
  // is handed back unchanged.
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override {
    if (!target) return E_POINTER;
    if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME)) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
    CAutoLock hold(&m_stateLock);
    if (current) *current = current_;
    if (stop) *stop = stop_;
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    CAutoLock hold(&m_stateLock);
    if (earliest) *earliest = 0;
    if (latest) *latest = duration_;
    return S_OK;
  }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

 private:
  HRESULT Held(LONGLONG* out, LONGLONG value) {
    if (!out) return E_POINTER;
    CAutoLock hold(&m_stateLock);
    *out = value;
    return S_OK;
  }
  QBStreamSource* Pin(size_t i) { return static_cast<QBStreamSource*>(m_pins[i]); }

  LONGLONG duration_ = 0;
  LONGLONG current_ = 0;
  LONGLONG stop_ = kNoStop;
  int64_t firstStartTime_ = 0;
};

QBStreamSource::QBStreamSource(QBStreamPlayer* player, bool first, int index)
    : CSourceStream(player, u"Stream " + std::u16string(1, static_cast<char16_t>(u'0' + index % 10))),
      player_(player),
      first_(first) {}

HRESULT QBStreamSource::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // Only the first pin answers seeking, with the filter's.
  if (riid == IID_IMediaSeeking) {
    if (!first_) return E_NOINTERFACE;
    return player_->NonDelegatingQueryInterface(riid, object);
  }
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

HRESULT QBStreamSource::Open(const std::u16string& path, IQBPropertySet* index) {
  if (FAILED(file_.Open(path))) return E_FAIL;
  AM_MEDIA_TYPE stored{};
  std::vector<uint8_t> format;
  int64_t dataStart = 0;
  if (FAILED(ReadTakeStreamHeader(file_, &stored, &format, &dataStart))) return E_FAIL;
  // type_ is filled field by field because the format block arrives apart in `format`; SetFormat
  // gives type_ a copy of its own.
  type_ = CMediaType();
  type_.majortype = stored.majortype;
  type_.subtype = stored.subtype;
  type_.bFixedSizeSamples = stored.bFixedSizeSamples;
  type_.bTemporalCompression = stored.bTemporalCompression;
  type_.lSampleSize = stored.lSampleSize;
  type_.formattype = stored.formattype;
  if (!format.empty() && !type_.SetFormat(format.data(), static_cast<ULONG>(format.size()))) return E_FAIL;
  TakeStreamIndex idx;
  if (index) ReadTakeStreamIndex(index, &idx, dataStart, file_.Size());
  if (idx.maxDataBlockSize > kTakeMaxDataBlockSize) return E_FAIL;
  maxDataBlockSize_ = idx.maxDataBlockSize;
  for (uint32_t t = 0; t < idx.takeCount; ++t) {
    PlayerTake take;
    take.record = idx.takes[t];
    // emplace keeps the first of two points with the same start time.
    for (const TakeSeekPoint& p : idx.seekPoints[t]) take.blocks.emplace(p.start, p.offset);
    // Takes without blocks are left out, so the code below and the searches can rely on a first
    // and a last block.
    if (take.blocks.empty()) continue;
    // The table follows the points; a record that disagrees with them does not widen it.
    take.record.firstStart = take.blocks.begin()->first;
    take.record.lastStart = take.blocks.rbegin()->first;
    // The duration is the latest start of a block, not its end: blocks at 0, 40 and 80 give 80.
    duration_ = std::max(duration_, take.record.lastStart);
    takes_.push_back(std::move(take));
  }
  // For coded video type_ is rewritten to the frames that come out of the decoder, since that is
  // what the pin offers downstream.
  const bool yuv = type_.subtype == MEDIASUBTYPE_QBTakeYuv, rgb = type_.subtype == MEDIASUBTYPE_QBTakeRgb;
  if (type_.majortype == MEDIATYPE_Video && (yuv || rgb)) {
    BITMAPINFOHEADER* bmi = nullptr;
    // The format block comes from the file, so its length is checked before it is read as a video
    // header.
    if (type_.formattype == FORMAT_VideoInfo && type_.cbFormat >= sizeof(VIDEOINFOHEADER))
      bmi = &reinterpret_cast<VIDEOINFOHEADER*>(type_.pbFormat)->bmiHeader;
    else if (type_.formattype == FORMAT_VideoInfo2 && type_.cbFormat >= sizeof(VIDEOINFOHEADER2))
      bmi = &reinterpret_cast<VIDEOINFOHEADER2*>(type_.pbFormat)->bmiHeader;
    if (!bmi) return E_FAIL;
    const uint32_t fourcc = yuv ? PixelFormat::YUY2 : PixelFormat::PBPR;
    type_.subtype = FourCCGuid(fourcc);
    bmi->biBitCount = 16;
    bmi->biCompression = fourcc;
    bmi->biHeight = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    if (FAILED(VideoMediaTypeToImageBuffer(&type_, &frame_)) || frame_.format != fourcc || frame_.width == 0 ||
        frame_.height == 0 || !ImageSizeAllowed(frame_.width, frame_.height, frame_.stride[0]))
      return E_FAIL;
    // Multiplied in 64 bits so that a large frame cannot wrap below the limit: a stride of 3840 by
    // 1080 rows is 4147200 bytes.
    const uint64_t decoded = uint64_t{static_cast<uint32_t>(frame_.stride[0])} * frame_.height;
    if (decoded > kTakeMaxDataBlockSize) return E_FAIL;
    bmi->biSizeImage = static_cast<DWORD>(decoded);
    type_.lSampleSize = static_cast<ULONG>(decoded);
    // The recorder's payloads never exceed the uncompressed frame.
    scratch_.resize(decoded);
    // Replaces the coded size from the index: sample buffers must hold whole decoded frames.
    maxDataBlockSize_ = static_cast<uint32_t>(decoded);
    codec_ = std::make_unique<TakeFrameCodec>();
    if (FAILED(codec_->Initialize())) return E_FAIL;
    compressed_ = true;
  }
  // A raw stream without blocks would otherwise ask for buffers of 0 bytes.
  if (maxDataBlockSize_ == 0) maxDataBlockSize_ = 1;
  return 0;
}

HRESULT QBStreamSource::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  // The format block must be the file's too: a PCM type of other channels or
  // rate would play the samples at the wrong speed.
  const bool sameFormat = mt->cbFormat == type_.cbFormat &&
                          (type_.cbFormat == 0 || std::memcmp(mt->pbFormat, type_.pbFormat, type_.cbFormat) == 0);
  return mt->majortype == type_.majortype && mt->subtype == type_.subtype && mt->formattype == type_.formattype &&
                 sameFormat
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT QBStreamSource::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = type_;
  return S_OK;
}

// Asks for one buffer of the largest block with 8-byte alignment, whatever the downstream side
// requested. An allocator may grant less and still succeed, so the granted size is checked;
// FillBuffer decodes a whole frame into it.
HRESULT QBStreamSource::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want{1, static_cast<LONG>(maxDataBlockSize_), 8, 0};
  ALLOCATOR_PROPERTIES actual{};
  if (FAILED(allocator->SetProperties(&want, &actual))) return E_FAIL;
  return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT QBStreamSource::Active() {
  if (!file_.IsOpen()) return E_FAIL;
  return CSourceStream::Active();
}

// Runs on the streaming thread at each start, also after Restart. Resetting the state here makes
// the first block a discontinuity and lets it lie exactly at the position.
HRESULT QBStreamSource::OnThreadStartPlay() {
  DeliverNewSegment(seekBase_, duration_, 1.0);
  discontinuity_ = true;
  fresh_ = true;
  lastTake_ = -1;
  return S_OK;
}

// Finds the next block to play. After a seek a block exactly at t counts; later current_ is the
// start of the last block sent, so the search must go strictly beyond it. With blocks at 0, 40 and
// 80, a seek to 40 gives 40, then 80; a seek to 50 gives 80.
bool QBStreamSource::FindRunning(int* take, int64_t* offset, bool* jump) {
  *jump = false;
  int64_t t = current_;
  const bool atOrAfter = fresh_;
  // Going backwards lets the later take win where two overlap. Say take 0 covers 0 to 100 and take
  // 1 covers 40 to 60: once 60 is sent, take 1 has nothing left and take 0 goes on.
  for (int i = static_cast<int>(takes_.size()) - 1; i >= 0; --i) {
    const PlayerTake& k = takes_[i];
    if (k.record.firstStart > t || t > k.record.lastStart) continue;
    auto it = atOrAfter ? k.blocks.lower_bound(t) : k.blocks.upper_bound(t);
    if (it == k.blocks.end()) continue;  // nothing after t in this take: look at the next stretch
    *take = i;
    *offset = it->second;
    return true;
  }
  // No take holds t: the nearest take starting after it.
  int best = -1;
  // With t at 100 and takes starting at 300 and 250, the one at 250 is chosen and its first block
  // played; equal starts keep the lower index.
  for (int i = 0; i < static_cast<int>(takes_.size()); ++i)
    if (takes_[i].record.firstStart > t && (best < 0 || takes_[i].record.firstStart < takes_[best].record.firstStart))
      best = i;
  if (best < 0) return false;
  *take = best;
  *offset = takes_[best].blocks.begin()->second;
  *jump = true;
  return true;
}

// Finds the picture standing at t, the last block at or before it: with blocks at 0, 40 and 80, t
// = 50 gives 40. FillBuffer then sets current_ to 40, so asking again gives the same picture. A
// time in a gap or after the last block's start gives none.
bool QBStreamSource::FindStill(int* take, int64_t* offset) {
  const int64_t t = current_;
  for (int i = static_cast<int>(takes_.size()) - 1; i >= 0; --i) {
    const PlayerTake& k = takes_[i];
    if (k.record.firstStart > t || t > k.record.lastStart) continue;
    auto it = k.blocks.upper_bound(t);
    if (it == k.blocks.begin()) continue;
    --it;
    *take = i;
    *offset = it->second;
    return true;
  }
  return false;
}

HRESULT QBStreamSource::FillBuffer(IMediaSample* sample) {
  int take = -1;
  int64_t offset = 0;
  bool jump = false;
  // Read once, so that the search and the handling of an empty result go by the same state.
  const bool running = player_->IsRunning();
  const bool found = running ? FindRunning(&take, &offset, &jump) : FindStill(&take, &offset);
  if (!found) {
    if (running) return S_FALSE;
    // No picture here: a data-less splice point.
    IMediaSample2* two = nullptr;
    if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&two))) || !two) return E_FAIL;
    AM_SAMPLE2_PROPERTIES props{};
    // The properties are read first so that fields other than the three changed here keep their
    // values.
    HRESULT hr = two->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
    if (SUCCEEDED(hr)) {
      props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT;
      props.dwStreamId = kTakeNoPictureStreamId;
      props.lActual = 0;
      hr = two->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props));
    }
    two->Release();
    return FAILED(hr) ? E_FAIL : S_OK;
  }
  // Set on a change and cleared only after a sample has carried it, so a failed read does not lose
  // it.
  if (jump || take != lastTake_) discontinuity_ = true;
  lastTake_ = take;
  TakeBlockHeader h;
  int64_t payload = 0, next = 0;
  if (FAILED(ReadTakeBlock(file_, offset, &h, &payload, &next))) return E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_FAIL;
  const LONG capacity = sample->GetSize();
  current_ = h.start;
  fresh_ = false;
  LONG length = 0;
  if (compressed_) {
    // As size_t a negative length turns huge and fails this test too.
    if (static_cast<size_t>(h.payloadLength) > scratch_.size() ||
        !file_.ReadAt(payload, scratch_.data(), static_cast<uint32_t>(h.payloadLength)))
      return E_FAIL;
    ImageBuffer out = frame_;
    // Decodes straight into the sample's memory, which `out` borrows and must not free.
    out.plane[0] = data;
    out.flags |= ImageBuffer::kNotOwned;
    // A damaged frame still goes out with what the buffer held.
    codec_->DecodeFrame(scratch_.data(), static_cast<uint32_t>(h.payloadLength), out);
    out.plane[0] = nullptr;
    length = static_cast<LONG>(maxDataBlockSize_);
  } else {
    if (h.payloadLength > capacity || !file_.ReadAt(payload, data, static_cast<uint32_t>(h.payloadLength)))
      return E_FAIL;
    length = h.payloadLength;
  }
  // A block that began before the position it was sought to shows from the
  // position: stream times start at 0 there.
  REFERENCE_TIME start = std::max<REFERENCE_TIME>(h.start - seekBase_, 0);
  // Sought to 1000, a block from 900 to 1300 gets 0 to 300; one that ended by then gets 0 to 1,
  // since stop must lie after start.
  REFERENCE_TIME stop = std::max<REFERENCE_TIME>(h.stop - seekBase_, start + 1);
  sample->SetActualDataLength(length);
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(nullptr, nullptr);
  sample->SetPreroll(FALSE);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
  discontinuity_ = false;
  return S_OK;
}

HRESULT QBStreamSource::TakePosition(int64_t position) {
  // When the pin already stands there, only the zero of stream time moves and the thread runs on
  // without a flush.
  if (current_.load() == position) {
    seekBase_ = position;
    return S_OK;
  }
  return Restart(&position);
}

// Without a position the times stay and fresh_ is set again, so a running search takes in the
// block at current_ once more.
HRESULT QBStreamSource::Restart(const int64_t* position) {
  // No thread to stop: the new times wait for OnThreadStartPlay.
  if (!ThreadExists()) {
    if (position) seekBase_ = current_ = *position;
    fresh_ = true;
    return S_OK;
  }
  // The flush comes first: it frees a thread blocked in delivery or waiting for a buffer, which
  // Stop would otherwise wait on without end.
  DeliverBeginFlush();
  Stop();
  // The streaming thread waits for its next command: the times change under it no more.
  if (position) seekBase_ = current_ = *position;
  // The flush has to end before Run, or the new samples would be refused.
  DeliverEndFlush();
  return Run();
}

HRESULT QBStreamPlayer::Open(const std::u16string& base, BOOL* live) {
  IQBPropertySet* descriptor = nullptr;
  if (FAILED(OpenTakeSource(base.c_str(), &descriptor))) return E_FAIL;
  int32_t type = 0;
  uint32_t length = 8;
  descriptor->GetProp(&type, 0, AtomFromName("StartTime"), &firstStartTime_, &length);
  uint32_t trust = 0;
  length = 4;
  descriptor->GetProp(&type, 0, AtomFromName("trustAudiotime"), &trust, &length);
  if (live) *live = trust ? TRUE : FALSE;
  const uint32_t streams = TakeStreamCount(descriptor);
  if (streams == 0) {
    descriptor->Release();
    return E_FAIL;
  }
  for (uint32_t j = 0; j < streams; ++j) {
    std::u16string id;
    if (!ReadTakeStreamId(descriptor, j, &id)) continue;
    IQBPropertySet* index = TakeStreamIndexSet(descriptor, j);
    // The first flag depends on the pins added so far, so if stream 0 does not open, stream 1 can
    // become the pin that answers seeking.
    auto pin = std::make_unique<QBStreamSource>(this, m_pins.empty(), static_cast<int>(m_pins.size()));
    const HRESULT hr = pin->Open(base + u"." + id, index);
    if (index) index->Release();
    if (FAILED(hr)) continue;  // a pin that does not open is dropped
    duration_ = std::max<LONGLONG>(duration_, pin->Duration());
    // Ownership passes to the filter here; a pin skipped above is deleted by its unique_ptr.
    AddPin(pin.release());
  }
  descriptor->Release();
  return m_pins.empty() ? QBAVS_E_NO_TAKE_STREAM : S_OK;
}

HRESULT QBStreamPlayer::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  const DWORD curPos = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
  // An incremental value is an offset from the current position, so it makes sense for the stop
  // alone.
  if (curPos == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  if ((curPos && !current) || (stopPos && !stop)) return E_POINTER;
  {
    // The lock covers the arithmetic only: the restarts below wait for streaming threads.
    CAutoLock hold(&m_stateLock);
    // The current position goes first because an incremental stop builds on it: current 100 and
    // stop 50 give a stop at 150.
    if (curPos == AM_SEEKING_AbsolutePositioning) current_ = *current;
    else if (curPos == AM_SEEKING_RelativePositioning) current_ += *current;
    if (stopPos == AM_SEEKING_AbsolutePositioning) stop_ = *stop;
    else if (stopPos == AM_SEEKING_RelativePositioning) stop_ += *stop;
    else if (stopPos == AM_SEEKING_IncrementalPositioning) stop_ = current_ + *stop;
  }
  HRESULT result = S_OK;
  if (stopPos)
    for (size_t i = 0; i < m_pins.size(); ++i) result = Pin(i)->Restart();
  if (curPos)
    for (size_t i = 0; i < m_pins.size(); ++i) result = Pin(i)->TakePosition(current_);
  return result;
}

}  // namespace

HRESULT OpenStreamPlayer(const WCHAR* basePath, IBaseFilter** filter, BOOL* live) {
  if (!basePath || !filter) return E_POINTER;
  *filter = nullptr;
  QBStreamPlayer* player = nullptr;
  try {
    player = new QBStreamPlayer();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A new filter has a count of 0. This reference keeps it alive through Open, is dropped on
  // failure, which deletes the filter, and on success passes to the caller.
  player->NonDelegatingAddRef();
  const HRESULT hr = player->Open(basePath, live);
  if (FAILED(hr)) {
    player->NonDelegatingRelease();
    return hr;
  }
  *filter = static_cast<IBaseFilter*>(player);
  return S_OK;
}
