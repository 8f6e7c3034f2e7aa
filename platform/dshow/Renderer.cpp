/*
 * Paces an input stream: each delivery blocks its upstream thread until the filter runs and the
 * sample's time has come, then goes to DoRenderSample. The pin forwards connection, streaming and
 * flush calls to the renderer. Receive holds m_renderLock throughout, even while waiting, so
 * whoever needs that lock during a wait must first change the state or the flushing flag and call
 * WakeWaiters. Receive takes m_interfaceLock inside m_renderLock, so no path may take them the
 * other way round.
 */
#include "platform/dshow/Renderer.h"

#include "platform/win32/Sync.h"

using dshow::ComPtr;

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, CCritSec* lock, const std::u16string& name)
    : CBaseInputPin(renderer, lock, name), m_renderer(renderer) {}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) { return m_renderer->CheckMediaType(mt); }

HRESULT CRendererInputPin::GetMediaType(int position, CMediaType* mt) {
  return m_renderer->GetMediaType(position, mt);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
  // The renderer goes first, so it can refuse the type before the base pin takes it.
  HRESULT hr = m_renderer->SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::SetMediaType(mt);
}

HRESULT CRendererInputPin::BreakConnect() {
  m_renderer->BreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_renderer->CompleteConnect(receive);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receive);
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_renderer->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_renderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
  // The base call comes first, so that the delivery woken by the renderer finds IsFlushing() true
  // and leaves.
  CBaseInputPin::BeginFlush();
  return m_renderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
  // Still flushing here: the renderer waits for m_renderLock and clears its stream flags before
  // the base pin lets new samples in.
  HRESULT hr = m_renderer->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

CBaseRenderer::CBaseRenderer(const std::u16string& name, REFCLSID clsid)
    : CBaseFilter(name, &m_interfaceLock, clsid), m_pin(this, &m_interfaceLock, u"In") {
  m_stateEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_adviseEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CBaseRenderer::~CBaseRenderer() {
  CloseHandle(m_stateEvent);
  CloseHandle(m_adviseEvent);
  CloseHandle(m_readyEvent);
}

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

// The event is auto-reset and releases one waiter, which is enough because m_renderLock admits one
// delivery at a time. Change the state before calling this: the woken thread decides by what it
// reads.
void CBaseRenderer::WakeWaiters() { SetEvent(m_stateEvent); }

LONG CBaseRenderer::RenderedCount() { return m_rendered.load(); }
bool CBaseRenderer::EndOfStreamReached() { return m_eos.load(); }

HRESULT CBaseRenderer::Stop() {
  {
    CAutoLock lock(&m_interfaceLock);
    if (m_state == State_Stopped) return S_OK;
    m_state = State_Stopped;
    // A delivery waiting for a run or for the clock sees the stopped state and returns
    // VFW_E_WRONG_STATE. The interface lock is then dropped, since that delivery may need it on
    // its way out.
    WakeWaiters();
  }
  // Wait for a delivery in progress to leave.
  CAutoLock render(&m_renderLock);
  CAutoLock lock(&m_interfaceLock);
  if (m_pin.IsConnected()) m_pin.Inactive();
  OnStopStreaming();
  m_eos = false;
  m_hasSample = false;
  // Frees a GetState call still waiting for a first sample.
  SetEvent(m_readyEvent);
  return S_OK;
}

HRESULT CBaseRenderer::Pause() {
  CAutoLock lock(&m_interfaceLock);
  const FILTER_STATE old = m_state;
  if (old == State_Stopped) {
    m_eos = false;
    m_completeSent = false;
    m_hasSample = false;
    m_rendered = 0;
    if (m_pin.IsConnected()) {
      // Pausing from stopped is complete only when a sample or the end of the stream arrives; both
      // set this event. Without a connection neither can come, so the other branch sets it at
      // once.
      ResetEvent(m_readyEvent);
      HRESULT hr = OnStartStreaming();
      if (FAILED(hr)) return hr;
    } else {
      SetEvent(m_readyEvent);
    }
  }
  HRESULT hr = CBaseFilter::Pause();
  WakeWaiters();
  return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_interfaceLock);
  HRESULT hr = CBaseFilter::Run(start);
  if (FAILED(hr)) return hr;
  WakeWaiters();
  // No stream will ever end an unconnected renderer, so it completes as soon as it runs. A stream
  // that ended while paused is also reported here; the exchange on m_completeSent keeps Run and
  // EndOfStream from both posting.
  if (!m_pin.IsConnected()) {
    if (!m_completeSent.exchange(true)) NotifyEvent(EC_COMPLETE, S_OK, 0);
  } else if (m_eos && !m_completeSent.exchange(true)) {
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return S_OK;
}

HRESULT CBaseRenderer::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_state.load();
  // No lock is held here, so the wait below cannot block the streaming thread that must end it.
  if (*state != State_Paused || !m_pin.IsConnected() || m_hasSample || m_eos) return S_OK;
  if (WaitForSingleObject(m_readyEvent, msTimeout) == WAIT_OBJECT_0) return S_OK;
  return VFW_S_STATE_INTERMEDIATE;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
  CAutoLock render(&m_renderLock);
  if (m_eos) return VFW_E_SAMPLE_REJECTED_EOS;
  if (m_pin.IsFlushing()) return S_FALSE;
  if (m_state == State_Stopped) return VFW_E_WRONG_STATE;
  // True for the first sample since the pause from stopped, or since a flush while paused. Setting
  // the event here, before the wait for the run, is what lets the pause complete.
  if (!m_hasSample.exchange(true)) {
    if (m_state == State_Paused) OnReceiveFirstSample(sample);
    SetEvent(m_readyEvent);
  }
  for (;;) {
    const FILTER_STATE state = m_state.load();
    if (state == State_Stopped) return VFW_E_WRONG_STATE;
    if (m_pin.IsFlushing()) return S_FALSE;
    if (state == State_Paused) {
      WaitForSingleObject(m_stateEvent, INFINITE);
      continue;
    }
    break;
  }
  // Running: wait for the sample's start on the clock.
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  ComPtr<IReferenceClock> clock;
  {
    CAutoLock lock(&m_interfaceLock);
    // The reference taken under the lock keeps this clock alive through the wait, even if the
    // filter is given another one.
    clock = m_clock;
  }
  if (timed && clock) {
    DWORD_PTR cookie = 0;
    // Drops a signal left over from an earlier advise, which would end this wait too early.
    ResetEvent(m_adviseEvent);
    const REFERENCE_TIME base = RunStart();
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    // With base 1000 and start 200 the sample is due at 1200: at 1150 it waits, at 1250 it is late
    // and rendered at once. A failed advise also renders at once. A negative start is passed as 0
    // because CSystemClock refuses negative offsets.
    if (base + start > now &&
        SUCCEEDED(clock->AdviseTime(base, start > 0 ? start : 0, reinterpret_cast<HEVENT>(m_adviseEvent), &cookie))) {
      for (;;) {
        HANDLE handles[2] = {m_adviseEvent, m_stateEvent};
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        const FILTER_STATE state = m_state.load();
        // If both events are set, the wait reports the advise first, so the state and flushing are
        // checked whichever event woke the thread.
        if (woken == WAIT_OBJECT_0 && state == State_Running && !m_pin.IsFlushing()) break;
        if (state == State_Stopped || m_pin.IsFlushing()) {
          clock->Unadvise(cookie);
          return state == State_Stopped ? VFW_E_WRONG_STATE : S_FALSE;
        }
        if (state == State_Paused) {
          // Paused while waiting: wait for the run and its new start time.
          clock->Unadvise(cookie);
          while (m_state.load() == State_Paused && !m_pin.IsFlushing()) WaitForSingleObject(m_stateEvent, INFINITE);
          if (m_state.load() != State_Running) return m_pin.IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE;
          clock->GetTime(&now);
          ResetEvent(m_adviseEvent);
          // A new run has a new base: if it is 5000, the sample with start 200 is now due at 5200.
          // If that has passed, or the advise fails, the sample is rendered without more waiting.
          if (RunStart() + start <= now ||
              FAILED(clock->AdviseTime(RunStart(), start > 0 ? start : 0, reinterpret_cast<HEVENT>(m_adviseEvent),
                                       &cookie)))
            break;
        }
      }
    }
  }
  HRESULT hr = DoRenderSample(sample);
  ++m_rendered;
  return hr;
}

HRESULT CBaseRenderer::EndOfStream() {
  CAutoLock render(&m_renderLock);
  // A repeated end of stream does nothing. When not running, no event is posted here; Run finds
  // m_eos set and posts it.
  if (m_eos.exchange(true)) return S_OK;
  SetEvent(m_readyEvent);
  if (m_state == State_Running && !m_completeSent.exchange(true)) NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  WakeWaiters();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  CAutoLock render(&m_renderLock);
  m_eos = false;
  // The stream after the flush may post its own EC_COMPLETE.
  m_completeSent = false;
  if (m_state == State_Paused) {
    // A flush while paused discards the held sample, so GetState reports the pause as incomplete
    // until the next one arrives.
    m_hasSample = false;
    ResetEvent(m_readyEvent);
  }
  return S_OK;
}
