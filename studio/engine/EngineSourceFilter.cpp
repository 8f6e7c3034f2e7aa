/*
 * Builds DirectShow media types from a sample writer's formats and carries the pictures and sound
 * it pushes out through two pins. While the pins connect, the video type agreed on is matched to a
 * writer format and written back to the writer. Each pushed sample then takes two calls: a buffer
 * request parks the pin's media sample in m_sample, and the matching delivery takes it out, stamps
 * it and sends it downstream. The counters behind the stamps are guarded by m_stampLock, the
 * parked samples by their pin's m_sampleLock.
 */
#include "studio/engine/EngineSourceFilter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/Bitmap.h"

namespace {
constexpr REFERENCE_TIME kUnits = 10000000;
}  // namespace

bool BuildVideoType(const QBVideoDescriptor& d, CMediaType* mt) {
  WORD bits = 0;
  GUID subtype{};
  switch (d.format) {
    case 20: bits = 24; subtype = MEDIASUBTYPE_RGB24; break;
    case 22: bits = 32; subtype = MEDIASUBTYPE_RGB32; break;
    case 23: bits = 16; subtype = MEDIASUBTYPE_RGB565; break;
    default: return false;
  }
  // The 16384 limit keeps bits * height * width * kUnits within 64 bits (at most about 8.6e16),
  // and a period above zero keeps the division below valid.
  if (d.width == 0 || d.height == 0 || d.width > 16384 || d.height > 16384 || d.framePeriod <= 0) return false;
  *mt = CMediaType(MEDIATYPE_Video);
  // VIDEOINFO rather than VIDEOINFOHEADER, because it has room for the three colour masks the
  // 16-bit format needs.
  auto* vi = reinterpret_cast<VIDEOINFO*>(mt->AllocFormatBuffer(sizeof(VIDEOINFO)));
  if (!vi) return false;
  mt->SetFormatType(&FORMAT_VideoInfo);
  BITMAPINFOHEADER& h = vi->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = static_cast<LONG>(d.width);
  h.biHeight = static_cast<LONG>(d.height);  // positive: bottom-up rows
  h.biPlanes = 1;
  h.biBitCount = bits;
  // Plain BI_RGB at 16 bits means 5-5-5, so 5-6-5 has to be declared with explicit masks.
  h.biCompression = d.format == 23 ? BI_BITFIELDS : BI_RGB;
  if (d.format == 23) {
    vi->dwBitMasks[0] = 0xF800;
    vi->dwBitMasks[1] = 0x07E0;
    vi->dwBitMasks[2] = 0x001F;
  }
  h.biSizeImage = DibSize(h);
  vi->AvgTimePerFrame = d.framePeriod;
  const uint64_t rate = uint64_t{bits} * d.height * d.width * kUnits / static_cast<uint64_t>(d.framePeriod);
  // 3840 by 2160 at 32 bits with a period of 400000 gives 6635520000 bits a second, more than a
  // DWORD holds, so it is stored as 4294967295.
  vi->dwBitRate = static_cast<DWORD>(std::min<uint64_t>(rate, 0xFFFFFFFFu));
  mt->SetSubtype(&subtype);
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(h.biSizeImage);
  mt->lSampleSize = h.biSizeImage;
  return true;
}

bool BuildAudioType(const QBAudioFormat& f, CMediaType* mt) {
  *mt = CMediaType(MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_PCM);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wf) return false;
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  wf->wFormatTag = 1;
  wf->nChannels = static_cast<WORD>(f.channels);
  wf->nSamplesPerSec = f.samplesPerSec;
  wf->wBitsPerSample = static_cast<WORD>(f.bitsPerSample);
  // Stereo at 16 bits gives a block of 4 bytes, and at 44100 samples a second 176400 bytes a
  // second; DeliverAudio turns byte counts into times with these two values.
  wf->nBlockAlign = static_cast<WORD>(f.channels * f.bitsPerSample / 8);
  wf->nAvgBytesPerSec = wf->nBlockAlign * f.samplesPerSec;
  wf->cbSize = 0;
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(31);
  mt->lSampleSize = 31;
  return true;
}

namespace {

bool HasFormatBlock(const CMediaType* mt, ULONG size) { return mt->Format() && mt->FormatLength() >= size; }

// Asks for exactly one buffer of `bytes`, whatever count the other side proposed, and fails when
// the allocator grants a smaller one.
HRESULT SizeOneBuffer(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG bytes) {
  if (!allocator || !request) return E_POINTER;
  if (bytes <= 0) return E_FAIL;
  request->cBuffers = 1;
  request->cbBuffer = bytes;
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

}  // namespace

// ------------------------------------------------------------------ pins --

CQBFSourceVideo::CQBFSourceVideo(CQBFSource* filter, CCritSec* lock)
    : CBaseOutputPin(filter, lock, u"Video"), m_source(filter) {}

// Asking for a type has side effects: the size and frame period of the last format asked for stay
// in the filter, where CheckMediaType compares against the size and DeliverVideo computes times
// from the period.
HRESULT CQBFSourceVideo::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (!mt) return E_POINTER;
  IQBSampleWriter* writer = m_source->m_writer;
  if (!writer) return E_UNEXPECTED;
  uint32_t count = 0;
  writer->GetVideoFormatCount(&count);
  // Position 2 is the last one offered, as m_subtypes has three slots.
  if (position > 2 || static_cast<uint32_t>(position) >= count) return VFW_S_NO_MORE_ITEMS;
  QBVideoDescriptor d{};
  HRESULT hr = writer->GetVideoFormat(static_cast<uint32_t>(position), &d);
  if (FAILED(hr)) return hr;
  CAutoLock lock(&m_source->m_filterLock);
  m_source->m_width = static_cast<LONG>(d.width);
  m_source->m_height = static_cast<LONG>(d.height);
  m_source->m_period = d.framePeriod;
  if (!BuildVideoType(d, mt)) return E_FAIL;
  m_source->m_subtypes[position] = mt->subtype;
  m_source->m_subtypeCount = std::max(m_source->m_subtypeCount, position + 1);
  return S_OK;
}

HRESULT CQBFSourceVideo::CheckMediaType(const CMediaType* mt) {
  CAutoLock lock(&m_source->m_filterLock);
  if (!mt || mt->majortype != MEDIATYPE_Video) return E_INVALIDARG;
  if (mt->subtype != MEDIASUBTYPE_RGB24 && mt->subtype != MEDIASUBTYPE_RGB32 && mt->subtype != MEDIASUBTYPE_RGB565)
    return E_INVALIDARG;
  if (mt->formattype != FORMAT_VideoInfo || !HasFormatBlock(mt, sizeof(VIDEOINFOHEADER))) return E_INVALIDARG;
  const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
  if (vi->bmiHeader.biWidth != m_source->m_width && vi->bmiHeader.biHeight != m_source->m_height)
    return E_INVALIDARG;
  return S_OK;
}

// Finds the writer format by the subtype that GetMediaType recorded at the same index; with equal
// subtypes the lowest index wins. A type matching none is accepted without telling the writer.
HRESULT CQBFSourceVideo::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  CAutoLock lock(&m_source->m_filterLock);
  m_source->m_videoType = *mt;
  IQBSampleWriter* writer = m_source->m_writer;
  if (!writer) return S_OK;
  const int compared = std::min(m_source->m_subtypeCount, 5);
  for (int i = 0; i < compared; ++i) {
    if (m_source->m_subtypes[i] != mt->subtype) continue;
    QBVideoDescriptor d{};
    hr = writer->GetVideoFormat(static_cast<uint32_t>(i), &d);
    if (FAILED(hr)) return hr;
    // BuildVideoType promised bottom-up rows with its positive height, so the writer has to be
    // told to draw that way.
    d.flags |= kVideoBottomUp;
    return writer->SetVideoFormat(&d);
  }
  return S_OK;
}

HRESULT CQBFSourceVideo::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const BITMAPINFOHEADER* h = nullptr;
  {
    CAutoLock lock(&m_source->m_filterLock);
    if (HasFormatBlock(&m_mt, sizeof(VIDEOINFOHEADER)))
      h = &reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format())->bmiHeader;
  }
  if (!h) return E_FAIL;
  // For 640 by 480 at 24 bits this asks for 921600 bytes, one whole picture.
  return SizeOneBuffer(allocator, request, static_cast<LONG>(DibSize(*h)));
}

CQBFSourceAudio::CQBFSourceAudio(CQBFSource* filter, CCritSec* lock)
    : CBaseOutputPin(filter, lock, u"Audio"), m_source(filter) {}

HRESULT CQBFSourceAudio::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (!mt) return E_POINTER;
  IQBSampleWriter* writer = m_source->m_writer;
  if (!writer) return E_UNEXPECTED;
  uint32_t count = 0;
  writer->GetAudioFormatCount(&count);
  if (position > 0 || count == 0) return VFW_S_NO_MORE_ITEMS;
  QBAudioFormat f{};
  HRESULT hr = writer->GetAudioFormat(0, &f);
  if (FAILED(hr)) return hr;
  return BuildAudioType(f, mt) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQBFSourceAudio::CheckMediaType(const CMediaType* mt) {
  CAutoLock lock(&m_sampleLock);
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM || !mt->Format())
    return E_INVALIDARG;
  return S_OK;
}

HRESULT CQBFSourceAudio::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  CAutoLock lock(&m_sampleLock);
  m_source->m_audioType = *mt;
  IQBSampleWriter* writer = m_source->m_writer;
  if (!writer) return S_OK;
  // The sound stays in the ring's format.
  QBAudioFormat f{};
  hr = writer->GetAudioFormat(0, &f);
  if (FAILED(hr)) return hr;
  return writer->SetAudioFormat(&f);
}

HRESULT CQBFSourceAudio::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // The size is fixed, not taken from the type: 65536 bytes hold about 0.37 seconds of 16-bit
  // stereo at 44100 Hz, and TakeBuffer refuses a longer block.
  return SizeOneBuffer(allocator, request, CQBFSource::kAudioBufferBytes);
}

// ---------------------------------------------------------------- filter --

CQBFSource::CQBFSource(const std::u16string& name, IUnknown*, HRESULT* result)
    : CBaseFilter(name, &m_filterLock, CLSID_QBFSource) {
  m_video = new (std::nothrow) CQBFSourceVideo(this, &m_filterLock);
  m_audio = new (std::nothrow) CQBFSourceAudio(this, &m_filterLock);
  if (result) *result = m_video && m_audio ? 0 : E_OUTOFMEMORY;
}

CQBFSource::~CQBFSource() {
  // The pins were given the address of m_filterLock, so they go while that member still exists; a
  // pin that could not be made is null, which delete ignores.
  delete m_video;
  delete m_audio;
}

HRESULT CQBFSource::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IQBPushSample) return GetInterface(static_cast<IQBPushSample*>(this), object);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT CQBFSource::SetSampleWriter(IQBSampleWriter* writer) {
  if (!writer) return E_FAIL;
  m_writer = writer;
  return 0;
}

HRESULT CQBFSource::SetFrameCount(int64_t count) {
  m_frameCount = count;
  return 0;
}

CBasePin* CQBFSource::GetPin(int index) {
  if (index == 0) return m_video;
  if (index == 1) return m_audio;
  return nullptr;
}

HRESULT CQBFSource::Run(REFERENCE_TIME start) {
  // Running before the writer starts: the start may wake a draw thread that
  // pushes its first frame at once.
  const HRESULT hr = CBaseFilter::Run(start);
  // The writer starts only once it has accepted this filter as its sink. Its failures do not
  // change the result, which is the base filter's alone.
  if (SUCCEEDED(hr) && m_writer && SUCCEEDED(m_writer->SetSink(this))) m_writer->Start(0);
  return hr;
}

HRESULT CQBFSource::Stop() {
  // Decommitting first frees a draw thread waiting for a buffer while it
  // holds the writer's lock.
  HRESULT hr = CBaseFilter::Stop();
  if (m_writer) m_writer->Stop();
  return hr;
}

// --------------------------------------------------------------- seeking --

HRESULT CQBFSource::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = m_seekingCaps;
  return S_OK;
}

HRESULT CQBFSource::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  const DWORD asked = *caps;
  *caps = m_seekingCaps;
  return asked == m_seekingCaps ? S_OK : S_FALSE;
}

HRESULT CQBFSource::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CQBFSource::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CQBFSource::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT CQBFSource::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

HRESULT CQBFSource::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CQBFSource::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = m_frameCount;
  return S_OK;
}

HRESULT CQBFSource::SetPositions(LONGLONG* current, DWORD, LONGLONG* stop, DWORD) {
  // The deliveries read and advance the same counters, so they change only under the stamp lock.
  // The flags are ignored, and a null pointer leaves its value as it was.
  CAutoLock lock(&m_stampLock);
  if (current) {
    m_videoStop = *current;
    m_audioBytes = *current;
    m_audioMediaStart = *current;
  }
  if (stop) m_stopPosition = *stop;
  return 0;
}

// ---------------------------------------------------------- push samples --

template <typename Pin>
HRESULT CQBFSource::TakeBuffer(Pin* pin, QBSampleRecord* record) {
  if (!record) return E_POINTER;
  // Waits for the pin's single buffer without the filter lock, so that a
  // stop can decommit the allocator and free this thread.
  IMediaSample* sample = nullptr;
  HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  // Success codes other than S_OK also count as no buffer and come back as S_FALSE, so a caller
  // has to test for 0, not just for failure.
  if (hr != S_OK || !sample) {
    if (sample) sample->Release();
    return FAILED(hr) ? hr : S_FALSE;
  }
  BYTE* buffer = nullptr;
  if (sample->GetSize() < static_cast<LONG>(record->length) || FAILED(sample->GetPointer(&buffer))) {
    sample->Release();
    return E_FAIL;
  }
  // The reference from GetDeliveryBuffer passes to m_sample, and an undelivered sample still
  // parked there is released first.
  CAutoLock lock(&pin->m_sampleLock);
  if (pin->m_sample) pin->m_sample->Release();
  pin->m_sample = sample;
  record->data = buffer;
  return 0;
}

template <typename Pin>
HRESULT CQBFSource::DeliverTaken(Pin* pin, QBSampleRecord* record, REFERENCE_TIME start, REFERENCE_TIME stop,
                                 LONGLONG mediaStart, LONGLONG mediaStop) {
  IMediaSample* sample = nullptr;
  {
    // The sample is taken out under the lock but delivered after it is let go, because Deliver can
    // block downstream. The reference now belongs to this call, and a delivery without a buffer
    // request ends in E_UNEXPECTED.
    CAutoLock lock(&pin->m_sampleLock);
    sample = pin->m_sample;
    pin->m_sample = nullptr;
  }
  if (!sample) return E_UNEXPECTED;
  sample->SetActualDataLength(static_cast<LONG>(std::min<uint32_t>(record->length, sample->GetSize())));
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(&mediaStart, &mediaStop);
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(FALSE);
  sample->SetDiscontinuity(FALSE);
  HRESULT hr = pin->Deliver(sample);
  sample->Release();
  return hr;
}

HRESULT CQBFSource::GetAudioBuffer(QBSampleRecord* record) { return TakeBuffer(m_audio, record); }

HRESULT CQBFSource::GetVideoBuffer(QBSampleRecord* record) { return TakeBuffer(m_video, record); }

namespace {
// Drops a taken sample that is not delivered, freeing the pin's buffer.
template <typename Pin>
void DropTaken(Pin* pin) {
  CAutoLock lock(&pin->m_sampleLock);
  if (pin->m_sample) pin->m_sample->Release();
  pin->m_sample = nullptr;
}
}  // namespace

HRESULT CQBFSource::DeliverAudio(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  if (!Running()) {
    // A sample left parked would keep the pin's only buffer occupied.
    DropTaken(m_audio);
    return VFW_E_NOT_RUNNING;
  }
  REFERENCE_TIME start = 0, stop = 0;
  LONGLONG mediaStart = 0, mediaStop = 0;
  {
    CAutoLock lock(&m_stampLock);
    const WAVEFORMATEX* wf = HasFormatBlock(&m_audioType, sizeof(WAVEFORMATEX))
                                 ? reinterpret_cast<const WAVEFORMATEX*>(m_audioType.Format())
                                 : nullptr;
    // The fallback of 1 avoids a division by zero when no usable format is set.
    const int64_t perSecond = wf && wf->nAvgBytesPerSec ? wf->nAvgBytesPerSec : 1;
    const int64_t block = wf && wf->nBlockAlign ? wf->nBlockAlign : 1;
    const int64_t before = m_audioBytes;
    m_audioBytes += record->length;
    // Times come from the running byte total, not from added durations, so rounding does not build
    // up and a block starts where the last one stopped. At 176400 bytes a second and 4-byte
    // blocks, a first block of 17640 bytes runs from 0 to 1000000 with media times 0 to 4410.
    start = before * kUnits / perSecond;
    stop = m_audioBytes * kUnits / perSecond;
    mediaStart = before / block;
    mediaStop = m_audioBytes / block;
    m_audioMediaStart = mediaStart;
    m_audioMediaStop = mediaStop;
  }
  return DeliverTaken(m_audio, record, start, stop, mediaStart, mediaStop);
}

HRESULT CQBFSource::DeliverVideo(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  if (!Running()) {
    DropTaken(m_video);
    return VFW_E_NOT_RUNNING;
  }
  REFERENCE_TIME start = 0, stop = 0;
  {
    CAutoLock lock(&m_stampLock);
    // The start is the previous frame's stop, so skipped frames leave no gap: with a period of
    // 400000, a last stop of 11 and a record of 12 to 13, the sample lasts from 4400000 to 5200000
    // while its media time stays 12 to 13.
    start = m_videoStop * m_period;
    stop = record->stop * m_period;
    m_videoStop = record->stop;
  }
  return DeliverTaken(m_video, record, start, stop, record->start, record->stop);
}

HRESULT CQBFSource::Marker(QBSampleRecord*) { return Running() ? 0 : VFW_E_NOT_RUNNING; }

HRESULT CQBFSource::EndOfStream() {
  // The writer is stopped before the end is announced. Both pins get the announcement even when
  // there is no writer or its stop fails, and that result is still returned.
  HRESULT hr = m_writer ? m_writer->Stop() : E_FAIL;
  m_video->DeliverEndOfStream();
  m_audio->DeliverEndOfStream();
  return hr;
}

CQBFSource* NewEngineSourceFilter() {
  HRESULT hr = 0;
  CQBFSource* filter = new (std::nothrow) CQBFSource(u"AVS Source Filter", nullptr, &hr);
  if (!filter) return nullptr;
  // The object's count starts at 0, so this makes the caller's one reference, and the release
  // below deletes a half-made filter.
  filter->NonDelegatingAddRef();
  if (hr != 0) {
    filter->NonDelegatingRelease();
    return nullptr;
  }
  return filter;
}
