/*
 * Implements a filter with one input and one output whose pins hand most decisions to the filter.
 * A sample enters through the input pin's Receive, which holds m_csReceive while the filter takes
 * an output buffer, calls Transform and delivers the result; the in-place variant alters the input
 * sample and delivers that same sample. Two locks divide the work: m_csFilter guards state changes
 * and m_csReceive guards streaming. Stop takes the filter lock first, and a method that needs both
 * has to keep that order.
 */
#include "platform/dshow/Transform.h"

#include "platform/dshow/Allocator.h"

using dshow::ComPtr;

// ------------------------------------------------------------ input pin --

CTransformInputPin::CTransformInputPin(CTransformFilter* filter, CCritSec* lock, const std::u16string& name)
    : CBaseInputPin(filter, lock, name), m_transform(filter) {}

// The filter is asked first and can refuse the connection before the base class sees it;
// CompleteConnect follows the same order.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_transform->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_transform->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_transform->CompleteConnect(PINDIR_INPUT, receive);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receive);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) { return m_transform->CheckInputPinType(mt); }

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_transform->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::GetMediaType(int position, CMediaType* mt) {
  return m_transform->GetInputPinType(position, mt);
}

HRESULT CTransformInputPin::GetAllocator(IMemAllocator** allocator) { return m_transform->GetInputAllocator(allocator); }

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  // Held for the whole transform and delivery, so samples are handled one at a time and Stop
  // cannot end streaming in the middle of one.
  CAutoLock lock(&m_transform->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_transform->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  // Waits for a sample in progress, so end-of-stream cannot overtake it.
  CAutoLock lock(&m_transform->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_transform->EndOfStream();
}

// Takes no receive lock: a Receive in progress may hold it while blocked downstream, and the flush
// is what frees that call.
HRESULT CTransformInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return m_transform->BeginFlush();
}

// The reverse of BeginFlush: downstream leaves the flush before this input does, so no new sample
// is let in while downstream is still flushing.
HRESULT CTransformInputPin::EndFlush() {
  HRESULT hr = m_transform->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_transform->NewSegment(start, stop, rate);
}

// ----------------------------------------------------------- output pin --

CTransformOutputPin::CTransformOutputPin(CTransformFilter* filter, CCritSec* lock, const std::u16string& name)
    : CBaseOutputPin(filter, lock, name), m_transform(filter) {}

HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), object);
  if (SUCCEEDED(m_transform->OutputPinInterface(riid, object))) return S_OK;
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

IPin* CTransformOutputPin::PassThruPin(int) { return m_transform->Input(); }

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_transform->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_transform->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_transform->CompleteConnect(PINDIR_OUTPUT, receive);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receive);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) { return m_transform->CheckOutputPinType(mt); }

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_transform->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
  return m_transform->GetOutputPinType(position, mt);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return m_transform->DecideBufferSize(allocator, request);
}

// --------------------------------------------------------------- filter --

CTransformFilter::CTransformFilter(const std::u16string& name, REFCLSID clsid)
    : CBaseFilter(name, &m_csFilter, clsid),
      m_input(this, &m_csFilter, u"Input"),
      m_output(this, &m_csFilter, u"Output") {}

CTransformFilter::~CTransformFilter() = default;

CBasePin* CTransformFilter::GetPin(int index) {
  if (index == 0) return &m_input;
  if (index == 1) return &m_output;
  return nullptr;
}

HRESULT CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_state == State_Stopped) return S_OK;
  // Both pins go inactive before m_csReceive is taken. A Receive in progress holds that lock and
  // may be waiting for an output buffer; deactivating the output frees it, while taking the lock
  // first could deadlock.
  if (m_input.IsConnected()) m_input.Inactive();
  if (m_output.IsConnected()) m_output.Inactive();
  {
    CAutoLock receive(&m_csReceive);
    StopStreaming();
    m_state = State_Stopped;
  }
  return S_OK;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_state == State_Stopped) {
    m_eosDelivered = false;
    if (!m_input.IsConnected()) {
      // Nothing will arrive: end the output stream at once.
      m_state = State_Paused;
      // This path returns without reaching CBaseFilter::Pause, so the output is activated here;
      // end-of-stream goes out so that downstream does not wait for samples.
      if (m_output.IsConnected()) {
        m_output.Active();
        m_output.DeliverEndOfStream();
      }
      return S_OK;
    }
    // Streaming is prepared before the base class moves the filter to paused; on failure this
    // method returns without having changed m_state.
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

// An output type is judged against the current input type, so the input must be connected first.
// Success codes other than S_OK become S_FALSE.
HRESULT CTransformFilter::CheckOutputPinType(const CMediaType* mt) {
  if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CheckTransform(&m_input.CurrentMediaType(), mt);
  return hr == S_OK ? S_OK : (FAILED(hr) ? hr : S_FALSE);
}

HRESULT CTransformFilter::GetOutputPinType(int position, CMediaType* mt) {
  if (!m_input.IsConnected()) return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  return GetMediaType(position, mt);
}

HRESULT CTransformFilter::GetInputPinType(int position, CMediaType*) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// The qualified name is needed: the pin's own GetAllocator calls this method, so a plain call
// would recurse without end.
HRESULT CTransformFilter::GetInputAllocator(IMemAllocator** allocator) { return m_input.CBaseInputPin::GetAllocator(allocator); }

HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Copies timing and flags from the properties the input pin holds for the current sample, so the
// pin's Receive must have run first; `in` is asked for the media time alone.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
  AM_SAMPLE2_PROPERTIES& props = m_input.SampleProps();
  ComPtr<IMediaSample> sample;
  HRESULT hr = m_output.GetDeliveryBuffer(sample.Out(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) {
    REFERENCE_TIME start = props.tStart, stop = props.tStop;
    sample->SetTime(&start, (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
  }
  sample->SetSyncPoint((props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
  sample->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
  sample->SetDiscontinuity((props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
  LONGLONG mstart = 0, mstop = 0;
  if (in->GetMediaTime(&mstart, &mstop) == S_OK) sample->SetMediaTime(&mstart, &mstop);
  *out = sample.Detach();
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  ComPtr<IMediaSample> out;
  HRESULT hr = InitializeOutputSample(sample, out.Out());
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out.Get());
  // S_FALSE from Transform drops the sample: the output buffer is released undelivered, and
  // upstream sees S_OK and goes on.
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  return m_output.Deliver(out.Get());
}

// With no output connected there is nobody to tell, and that counts as success; the flush and
// segment methods below do the same.
HRESULT CTransformFilter::EndOfStream() {
  if (!m_output.IsConnected()) return S_OK;
  return m_output.DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
  if (!m_output.IsConnected()) return S_OK;
  return m_output.DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
  if (!m_output.IsConnected()) return S_OK;
  return m_output.DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!m_output.IsConnected()) return S_OK;
  return m_output.DeliverNewSegment(start, stop, rate);
}

// ------------------------------------------------------------- in place --

CTransInPlaceFilter::CTransInPlaceFilter(const std::u16string& name, REFCLSID clsid)
    : CTransformFilter(name, clsid) {}

// Transform works on the sample in upstream's own buffer, so no output buffer is taken and no
// times or flags need copying. S_FALSE drops the sample here too, and an unconnected output is not
// an error.
HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  HRESULT hr = Transform(sample);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  if (!m_output.IsConnected()) return S_OK;
  return m_output.Deliver(sample);
}

HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  return (*in == *out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Samples pass through from upstream; our own buffer is only a token.
  ALLOCATOR_PROPERTIES want{1, 1, 1, 0};
  // A larger size asked for in `request` wins: 4096 gives one buffer of 4096 bytes, while 0 leaves
  // the one byte.
  if (request->cbBuffer > want.cbBuffer) want.cbBuffer = request->cbBuffer;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&want, &actual);
}

HRESULT CTransInPlaceFilter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || !m_input.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *mt = m_input.CurrentMediaType();
  return S_OK;
}

HRESULT CTransInPlaceFilter::CheckInputPinType(const CMediaType* mt) {
  HRESULT hr = CheckInputType(mt);
  if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  // With the output already connected, downstream must take the same type.
  if (m_output.IsConnected() && !(*mt == m_output.CurrentMediaType())) {
    // A new input type would also become the type of the delivered samples, so the connected peer
    // is asked; an answer other than S_OK refuses it.
    IPin* peer = m_output.GetConnected();
    if (!peer || peer->QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// Unlike the input check, this does not ask the other side: once the input is connected, its type
// is the one accepted.
HRESULT CTransInPlaceFilter::CheckOutputPinType(const CMediaType* mt) {
  HRESULT hr = CheckInputType(mt);
  if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  if (m_input.IsConnected() && !(*mt == m_input.CurrentMediaType())) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CTransInPlaceFilter::GetOutputPinType(int position, CMediaType* mt) { return GetMediaType(position, mt); }

// The mirror of GetMediaType: with the output connected first, its type is the one proposed
// upstream, so both sides can end up equal.
HRESULT CTransInPlaceFilter::GetInputPinType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || !m_output.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *mt = m_output.CurrentMediaType();
  return S_OK;
}
