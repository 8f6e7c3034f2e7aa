/*
 * Ends a DirectShow graph in a filter with one audio and one video pin, handing each sample to a
 * host when its time comes. Upstream threads call Receive, which holds the pin's receive lock
 * throughout, waits while paused, then waits for the reference clock before it delivers. State
 * changes and flushes cut those waits short through Wake, so the new state must be set before the
 * call. A Receive may take the filter lock while holding its receive lock, so the opposite order
 * would deadlock. The end of the stream is passed to the graph once, whichever pin gets there
 * first.
 */
#include "studio/engine/RenderFilter.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/Sync.h"
#include "studio/engine/DShowUtils.h"
#include "studio/imaging/ImageOps.h"

using dshow::ComPtr;

namespace {

// In units of 100 ns, so a frame counts as late from 100 ms behind its time.
constexpr REFERENCE_TIME kLateMargin = 1000000;
// Of the first 120 late frames in a row only every eighth is shown; from the 121st on all are, so
// a machine that never catches up still shows a picture.
constexpr uint32_t kShowAllLateAfter = 120;
constexpr uint32_t kShowEveryLate = 8;
constexpr uint32_t kNoPictureFill = 0xFFC0C0C0u;

// A sample that carries nothing but the splice-point flag stands for "no picture".
bool OnlySplicePoint(const AM_SAMPLE2_PROPERTIES& props) { return props.dwSampleFlags == AM_SAMPLE_SPLICEPOINT; }

bool IsConnectedPin(IPin* pin) {
  ComPtr<IPin> other;
  return SUCCEEDED(pin->ConnectedTo(other.Out())) && other;
}

// The 32-bit frame duration of a video type, 0 when it has none.
int32_t FrameDurationOf(const CMediaType* mt) {
  REFERENCE_TIME t = 0;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
    t = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame;
  else if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    t = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->AvgTimePerFrame;
  // Keeps the low 32 bits; ordinary durations, such as 400000 for 25 frames a second, pass
  // unchanged.
  return static_cast<int32_t>(static_cast<uint32_t>(t & 0xFFFFFFFF));
}

}  // namespace

// ------------------------------------------------------------ both pins --

QBRenderPin::QBRenderPin(QBRenderFilter* filter, const std::u16string& name)
    : CBaseInputPin(filter, filter->FilterLock(), name), m_owner(filter) {
  // Both events reset themselves when a wait takes them. A signal set before the wait begins is
  // kept, so a change just before it is not missed.
  m_stateEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_adviseEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

QBRenderPin::~QBRenderPin() {
  CloseHandle(m_stateEvent);
  CloseHandle(m_adviseEvent);
}

// Says only that something changed; the waiting thread reads the flush flag and the filter state
// again to learn what.
void QBRenderPin::Wake() { SetEvent(m_stateEvent); }

// Does not take the receive lock, since a Receive asleep in a wait holds it. The base class raises
// the flushing flag first, so the woken thread finds it.
HRESULT QBRenderPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  m_owner->SetIntermediate(true);
  Wake();
  return S_OK;
}

// Taking the receive lock lets an interrupted Receive leave before completion is cleared and
// samples are accepted again.
HRESULT QBRenderPin::EndFlush() {
  CAutoLock lock(&m_receiveLock);
  m_owner->ClearCompletion();
  return CBaseInputPin::EndFlush();
}

// Blocks until the filter runs, stops or flushes. Flushing is tested first, so it wins over any
// state.
QBRenderPin::Wait QBRenderPin::WaitWhilePaused() {
  for (;;) {
    if (IsFlushing()) return Wait::kFlushing;
    const FILTER_STATE state = m_owner->State();
    if (state == State_Running) return Wait::kRun;
    if (state == State_Stopped) return Wait::kStopped;
    WaitForSingleObject(m_stateEvent, INFINITE);
  }
}

// Sleeps until the clock reaches runStart + start. Leaving the running state, even just to pause,
// ends the wait with kStopped, and the callers then give the sample up.
QBRenderPin::Wait QBRenderPin::WaitForClock(IReferenceClock* clock, REFERENCE_TIME runStart, REFERENCE_TIME start) {
  DWORD_PTR cookie = 0;
  // Clears a signal left from an earlier request, which would make this sample look due at once.
  ResetEvent(m_adviseEvent);
  // Without a working advise the sample is treated as due now, not held for ever.
  if (FAILED(clock->AdviseTime(runStart, start, reinterpret_cast<HEVENT>(m_adviseEvent), &cookie))) return Wait::kRun;
  for (;;) {
    HANDLE handles[2] = {m_adviseEvent, m_stateEvent};
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (IsFlushing()) {
      // Cancels the request, or the clock would signal the event later, during another sample's
      // wait.
      clock->Unadvise(cookie);
      return Wait::kFlushing;
    }
    if (m_owner->State() != State_Running) {
      clock->Unadvise(cookie);
      return Wait::kStopped;
    }
    // A wake-up through m_stateEvent while still running and not flushing means nothing here, so
    // the wait goes on.
    if (woken == WAIT_OBJECT_0) return Wait::kRun;
  }
}

// ------------------------------------------------------------ video pin --

QBVideoPin::QBVideoPin(QBRenderFilter* filter) : QBRenderPin(filter, u"QBAVS1 Video Pin") {}

// Accepts only types that Deliver can describe with one plane and a positive stride. While a DV
// decoder is connected in the graph, only R8G8B8 is taken.
HRESULT QBVideoPin::CheckMediaType(const CMediaType* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  ImageBuffer d;
  if (FAILED(VideoMediaTypeToImageBuffer(mt, &d)) || d.format == 0) return VFW_E_TYPE_NOT_ACCEPTED;
  if (PlaneCountOfFormat(d.format) != 1 || d.width == 0 || d.height == 0 || d.stride[0] <= 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (!ImageSizeAllowed(d.width, d.height, static_cast<uint32_t>(d.stride[0]))) return VFW_E_TYPE_NOT_ACCEPTED;
  if (m_owner->DvDecoderConnected() && d.format != PixelFormat::R8G8B8) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// The host may refuse the format; m_format and the base class change only after it has agreed.
HRESULT QBVideoPin::SetMediaType(const CMediaType* mt) {
  ImageBuffer d;
  HRESULT hr = VideoMediaTypeToImageBuffer(mt, &d);
  if (FAILED(hr)) return hr;
  hr = m_owner->Host()->VideoFormat(d, FrameDurationOf(mt));
  if (FAILED(hr)) return hr;
  m_format = d;
  return CBaseInputPin::SetMediaType(mt);
}

// Describes the sample's memory as a frame without copying it, so the host gets a picture that is
// valid only during the call.
HRESULT QBVideoPin::Deliver(const AM_SAMPLE2_PROPERTIES& props, int64_t start, int64_t stop, Handing handing) {
  ImageBuffer frame;
  frame.width = m_format.width;
  frame.height = m_format.height;
  for (int i = 0; i < ImageBuffer::kPlanes; ++i) frame.stride[i] = m_format.stride[i];
  frame.bytesPerPixel = m_format.bytesPerPixel;
  frame.format = m_format.format;
  frame.aspect = m_format.aspect;
  if (OnlySplicePoint(props)) {
    // Here the frame allocates its own pixels, so the flag must be off for them to be freed with
    // it.
    frame.flags = m_format.flags & ~ImageBuffer::kNotOwned;
    if (frame.AllocatePixels() < 0) return S_OK;
    ImageBuffer_FillArgb(&frame, kNoPictureFill);
    return m_owner->Host()->DeliverFrame(frame, start, stop);
  }
  // A buffer shorter than the picture is skipped with S_OK, so the stream goes on. For 640 by 480
  // with a stride of 1920, 921600 bytes are needed.
  const uint64_t needed = static_cast<uint64_t>(frame.stride[0]) * frame.height;
  if (!props.pbBuffer || props.lActual < 0 || static_cast<uint64_t>(props.lActual) < needed) return S_OK;
  frame.flags = m_format.flags | ImageBuffer::kNotOwned;
  frame.plane[0] = props.pbBuffer;
  HRESULT hr = S_OK;
  // The result of handing ahead is not used; only the later delivery decides what Receive returns.
  if (handing == Handing::kAhead) m_owner->Host()->DeliverFrameAhead(frame);
  else if (handing == Handing::kDue) hr = m_owner->Host()->DeliverDueFrame(frame, start, stop);
  else hr = m_owner->Host()->DeliverFrame(frame, start, stop);
  // The pixels belong to the sample, so the frame lets go of them before it is destroyed.
  frame.plane[0] = nullptr;
  return hr;
}

// Runs in three stages: show the frame at once if paused, work out its times, then drop it, hold
// it for the clock or deliver it.
HRESULT QBVideoPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  // A sample has arrived, so GetState no longer needs to report the state change as incomplete.
  m_owner->SetIntermediate(false);
  const AM_SAMPLE2_PROPERTIES props = m_sampleProps;
  if (m_owner->State() == State_Paused) {
    // Shows a still picture with zero times while paused. Once running, the same sample goes on
    // below and is delivered again at its proper time.
    hr = Deliver(props, 0, 0);
    if (FAILED(hr)) return hr;
    const Wait w = WaitWhilePaused();
    if (w == Wait::kFlushing) return S_FALSE;
    if (w == Wait::kStopped) return S_OK;
  }
  // Tested after the pause branch, so a preroll sample can still serve as the paused picture.
  if (props.dwSampleFlags & AM_SAMPLE_PREROLL) return S_OK;
  REFERENCE_TIME start = 0, stop = 1;
  if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) {
    start = props.tStart;
    if (props.dwSampleFlags & AM_SAMPLE_STOPVALID) {
      stop = props.tStop;
    } else {
      stop = 0;
      m_owner->Host()->ClearActiveFlags();
    }
  } else {
    LONGLONG ms = 0, me = 0;
    // Without time stamps the media times stand in; if those are missing too, the frame runs from
    // 0 to 1.
    if (sample->GetMediaTime(&ms, &me) == S_OK) {
      start = ms;
      stop = me;
    }
  }
  const REFERENCE_TIME runStart = m_owner->RunStart();
  m_owner->Host()->SetVideoTime(runStart + start);
  ComPtr<IReferenceClock> clock;
  {
    // The filter lock covers only the fetch, and the ComPtr keeps the clock during the wait.
    // Holding the lock through the wait would block Stop.
    CAutoLock state(m_owner->FilterLock());
    clock = m_owner->Clock();
  }
  REFERENCE_TIME handedStart = start;
  Handing handing = Handing::kNow;
  if (clock) {
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    if (now > runStart + start + kLateMargin) {
      ++m_lateCount;
      if (m_lateCount <= kShowAllLateAfter && m_lateCount % kShowEveryLate != 0) return S_OK;
      // A late frame carries the time since the run began, negated, as its start: three seconds in
      // gives -30000000.
      handedStart = runStart - now;
    } else {
      m_lateCount = 0;
      // The listeners make the frame ready while its time has not come.
      if (!OnlySplicePoint(props)) {
        // The frame is handed over before the wait so that little is left to do when it is due.
        // The \"no picture\" sample skips this and stays kNow.
        Deliver(props, start, stop, Handing::kAhead);
        handing = Handing::kDue;
      }
      const Wait w = WaitForClock(clock.Get(), runStart, start);
      if (w == Wait::kFlushing) return S_FALSE;
      if (w == Wait::kStopped) return S_OK;
    }
  }
  hr = Deliver(props, handedStart, stop, handing);
  m_owner->Host()->SetVideoTime(runStart + stop);
  return hr;
}

// The audio pin passes the end on if it is connected and active; otherwise no end would come from
// there, so this pin does it.
HRESULT QBVideoPin::EndOfStream() {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_owner->Host()->VideoEnded();
  if (!m_owner->AudioPin()->IsConnected() || !m_owner->Host()->AudioActive()) m_owner->PassEndOn();
  return S_OK;
}

HRESULT QBVideoPin::Run(REFERENCE_TIME) {
  m_lateCount = 0;
  m_owner->Host()->VideoStarted();
  return S_OK;
}

// Wakes a waiting Receive before the base class makes the pin inactive.
HRESULT QBVideoPin::Inactive() {
  Wake();
  return CBaseInputPin::Inactive();
}

// ------------------------------------------------------------ audio pin --

QBAudioPin::QBAudioPin(QBRenderFilter* filter) : QBRenderPin(filter, u"QBAVS1 Audio Pin") {}

// Takes PCM, plain or extensible, with one or two channels, 4000 to 96000 samples a second, and 8
// or 16 bits. A 16-byte block is enough; fields beyond it stay zero in the local copy.
HRESULT QBAudioPin::CheckMediaType(const CMediaType* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
      mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < 16)
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX wf{};
  std::memcpy(&wf, mt->pbFormat, mt->cbFormat < sizeof(wf) ? mt->cbFormat : sizeof(wf));
  if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, mt->pbFormat, sizeof(ext));
    if (ext.SubFormat != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
  } else if (wf.wFormatTag != WAVE_FORMAT_PCM) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (wf.nChannels < 1 || wf.nChannels > 2 || wf.nSamplesPerSec < 4000 || wf.nSamplesPerSec > 96000 ||
      (wf.wBitsPerSample != 8 && wf.wBitsPerSample != 16))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT QBAudioPin::SetMediaType(const CMediaType* mt) {
  // The listener gets the first 20 bytes; a plain format block holds 18.
  uint8_t first20[20] = {};
  std::memcpy(first20, mt->pbFormat, mt->cbFormat < sizeof(first20) ? mt->cbFormat : sizeof(first20));
  HRESULT hr = m_owner->Host()->AudioFormat(reinterpret_cast<const WAVEFORMATEX*>(first20));
  if (FAILED(hr)) return hr;
  std::memcpy(&m_wave, first20, sizeof(m_wave));
  return CBaseInputPin::SetMediaType(mt);
}

// Unlike video, nothing is delivered while paused; the sample waits, then gets its times, its
// clock wait and its envelope levels.
HRESULT QBAudioPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  const AM_SAMPLE2_PROPERTIES props = m_sampleProps;
  if (m_owner->State() == State_Paused) {
    const Wait w = WaitWhilePaused();
    if (w == Wait::kFlushing) return S_FALSE;
    if (w == Wait::kStopped) return S_OK;
    if (OnlySplicePoint(props)) return S_OK;
  }
  if (props.dwSampleFlags & AM_SAMPLE_PREROLL) return S_OK;
  const int64_t length = props.lActual > 0 ? props.lActual : 0;
  REFERENCE_TIME start = 0, stop = 0;
  const bool first = m_firstSample;
  if (m_owner->Host()->SourceIsLive()) {
    if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) start = props.tStart;
    if (props.dwSampleFlags & AM_SAMPLE_STOPVALID) stop = props.tStop;
  } else {
    // Sources that are not live are timed by counting bytes from an anchor, set at the first
    // sample and at each discontinuity. In between, each sample starts where the last one stopped,
    // so stamps with small errors leave no gaps.
    if (m_firstSample || (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)) {
      start = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? props.tStart : 0;
      m_anchor = start;
      m_bytes = length;
    } else {
      start = m_lastStop;
      m_bytes += length;
    }
    const uint32_t perSecond = m_wave.nAvgBytesPerSec;
    // Computed from the total since the anchor, so rounding does not add up. At 176400 bytes a
    // second, 88200 bytes end half a second after the anchor.
    stop = perSecond ? m_anchor + m_bytes * kUnitsPerSecond / perSecond : start;
    m_lastStop = stop;
  }
  m_firstSample = false;
  const REFERENCE_TIME runStart = m_owner->RunStart();
  m_owner->Host()->SetAudioTime(runStart + start);
  ComPtr<IReferenceClock> clock;
  {
    CAutoLock state(m_owner->FilterLock());
    clock = m_owner->Clock();
  }
  if (clock) {
    const Wait w = WaitForClock(clock.Get(), runStart, start);
    if (w == Wait::kFlushing) return S_FALSE;
    if (w == Wait::kStopped) return S_OK;
  }
  QBAudioTime from{start, 1.0f}, to{stop, 1.0f};
  int64_t duration = 0, startPos = 0, stopPos = 0;
  const int64_t perSecond = m_wave.nAvgBytesPerSec;
  if (perSecond > 0 && m_owner->Host()->EnvelopeRange(&duration, &startPos, &stopPos)) {
    // The played length: with a duration of 10 s, a start at 2 s and a stop at 8 s it is 6 s, and
    // 3 s of sound then gives the fraction 0.5.
    int64_t effective = (stopPos != kNoStopTime && stopPos <= duration) ? stopPos : duration;
    if (startPos > 0 && startPos <= effective) effective -= startPos;
    // After a seek the first sample begins inside the clip, so the byte count starts at that
    // offset.
    if (first) m_bytePosition = (SegmentStart() - startPos) * perSecond / kUnitsPerSecond;
    // A clip of no length has no fraction to report.
    if (effective > 0) {
      const double whole = static_cast<double>(perSecond) * static_cast<double>(effective);
      const double at = static_cast<double>(m_bytePosition) * kUnitsPerSecond / whole;
      // When this sample begins exactly where the last ended, the report is skipped and m_levels
      // still holds the levels from that end.
      if (at != m_lastFraction) m_owner->Host()->ReportEnvelope(at, m_levels);
      from.level = m_levels[1];
      const double end = static_cast<double>(m_bytePosition + length) * kUnitsPerSecond / whole;
      m_owner->Host()->ReportEnvelope(end, m_levels);
      m_lastFraction = end;
      to.level = m_levels[1];
    }
  }
  hr = m_owner->Host()->DeliverAudio(props.pbBuffer, static_cast<uint32_t>(length), from, to,
                                     (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) ? TRUE : FALSE);
  m_owner->Host()->SetAudioTime(runStart + stop);
  // Advances only for delivered samples, after both fractions have been computed from the old
  // value.
  m_bytePosition += length;
  return hr;
}

HRESULT QBAudioPin::EndOfStream() {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_owner->Host()->AudioEnded();
  m_owner->PassEndOn();
  return S_OK;
}

// Makes the next sample set a new anchor. The fraction of -1 keeps the first envelope report from
// being skipped.
HRESULT QBAudioPin::Run(REFERENCE_TIME) {
  m_firstSample = true;
  m_lastFraction = -1.0;
  m_owner->Host()->AudioStarted();
  return S_OK;
}

HRESULT QBAudioPin::Inactive() {
  Wake();
  return CBaseInputPin::Inactive();
}

// --------------------------------------------------------------- filter --

QBRenderFilter::QBRenderFilter(QBRenderHost* host)
    : CBaseFilter(u"QBAVS1 Media Sink", &m_stateLock, CLSID_QBRenderFilter),
      m_host(host),
      m_audio(this),
      m_video(this) {}

QBRenderFilter::~QBRenderFilter() = default;

HRESULT QBRenderFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

CBasePin* QBRenderFilter::GetPin(int index) {
  if (index == 0) return &m_audio;
  if (index == 1) return &m_video;
  return nullptr;
}

// Puts the preferred pin first; GetPin keeps its fixed order whatever the preference.
IPin* QBRenderFilter::PassThruPin(int index) {
  const bool video = m_preferVideo.load();
  if (index == 0) return video ? static_cast<IPin*>(&m_video) : static_cast<IPin*>(&m_audio);
  if (index == 1) return video ? static_cast<IPin*>(&m_audio) : static_cast<IPin*>(&m_video);
  return nullptr;
}

// Works in two steps. The state changes and the pins wake under the filter lock, which is then
// released, because a Receive on its way out may need it. Only then are both delivery locks taken,
// followed by the filter lock again.
HRESULT QBRenderFilter::Stop() {
  {
    CAutoLock lock(&m_stateLock);
    if (m_state == State_Stopped) return S_OK;
    m_state = State_Stopped;
    m_audio.Wake();
    m_video.Wake();
  }
  // Deliveries in progress leave before the pins go inactive.
  CAutoLock audio(m_audio.DeliveryLock());
  CAutoLock video(m_video.DeliveryLock());
  CAutoLock lock(&m_stateLock);
  if (m_audio.IsConnected()) m_audio.Inactive();
  if (m_video.IsConnected()) m_video.Inactive();
  return S_OK;
}

HRESULT QBRenderFilter::Pause() {
  CAutoLock lock(&m_stateLock);
  // Reset only when leaving the stopped state, so pausing in mid-stream cannot lead to a second
  // completion event.
  if (m_state == State_Stopped) m_completeSent = false;
  return CBaseFilter::Pause();
}

HRESULT QBRenderFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_stateLock);
  if (m_state == State_Stopped) m_completeSent = false;
  HRESULT hr = CBaseFilter::Run(start);
  // Comes after the base class has entered the running state; woken earlier, the pins would see
  // the pause and sleep again.
  m_audio.Wake();
  m_video.Wake();
  return hr;
}

// Ignores the timeout and answers at once, with the intermediate code until a video sample has
// arrived.
HRESULT QBRenderFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_state.load();
  return m_intermediate.load() ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

void QBRenderFilter::PassEndOn() {
  // The exchange lets only the first caller send the event, even if both pins end at the same
  // moment on different threads.
  if (!m_completeSent.exchange(true)) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// Looks the decoder up by its name in the graph and counts connected pins in both directions. Two
// or more means it is in use, not merely present.
bool QBRenderFilter::DvDecoderConnected() {
  IFilterGraph* graph = Graph();
  if (!graph) return false;
  ComPtr<IBaseFilter> dv;
  if (FAILED(graph->FindFilterByName(u"Microsoft DV Decoder", dv.Out())) || !dv) return false;
  int connected = 0;
  for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
    for (ComPtr<IPin>& pin : FilterPins(dv.Get(), dir))
      if (IsConnectedPin(pin.Get())) ++connected;
  return connected >= 2;
}
