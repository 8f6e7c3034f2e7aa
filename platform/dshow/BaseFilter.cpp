/*
 * Implements the filter, pin and enumerator base classes of a DirectShow graph, plus a seeking
 * relay, a seconds-based position adapter and pin lookup helpers. Connect runs type negotiation on
 * one pin, calls ReceiveConnection on its peer, and an output pin then agrees a shared allocator
 * before the link stands. Filter state drives the pins: Pause activates connected pins from the
 * stopped state, Run starts them, and Stop deactivates them. Connections can be made or broken
 * only while the filter is stopped. During streaming, samples go from GetDeliveryBuffer through
 * Deliver to the peer's Receive, which checks state and flush flags before reading sample
 * properties.
 */
#include "platform/dshow/BaseFilter.h"

#include <cstring>

#include "platform/dshow/Allocator.h"

using dshow::ComPtr;

// Returns a terminated copy in COM task memory, so the receiver frees it with CoTaskMemFree. Null
// means the allocation failed; an empty string still gives a valid one-character block.
LPWSTR CoTaskStrDup(const std::u16string& text) {
  auto* out = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  out[text.size()] = 0;
  return out;
}

// The count is the full capacity of the target in characters, terminator included. With count 8
// and a 10-character text, n is 7 and the zero goes into target[7]; a longer name is cut without
// an error.
void CopyName(WCHAR* target, size_t count, const std::u16string& text) {
  if (count == 0) return;
  const size_t n = text.size() < count - 1 ? text.size() : count - 1;
  std::memcpy(target, text.data(), n * sizeof(WCHAR));
  target[n] = 0;
}

static std::u16string FromWide(LPCWSTR text) {
  std::u16string s;
  // A null pointer gives an empty string, the same result as a pointer to an empty one.
  if (text)
    while (*text) s.push_back(*text++);
  return s;
}

// --------------------------------------------------------------- filter --

CBaseFilter::CBaseFilter(const std::u16string& name, CCritSec* lock, REFCLSID clsid)
    : m_lock(lock), m_name(name), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() = default;

// The cast picks one base subobject to answer all four interface ids, so a query for IUnknown
// yields the same pointer each time, as COM identity requires.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// Visits all connected pins even after one fails, and returns the first failure. The filter ends
// up stopped in either case, so the result reports a problem rather than a refused transition.
HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_lock);
  HRESULT result = S_OK;
  if (m_state != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_state = State_Stopped;
  return result;
}

// Pins are activated only when coming from the stopped state; going from running to paused changes
// the state alone.
HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_lock);
  if (m_state == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  // Set only after the pins are active. Until then an input pin's CheckStreaming still sees a
  // stopped filter and turns samples away with VFW_E_WRONG_STATE.
  m_state = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_lock);
  // Stored before the pins are told to run, so StreamTime and RunStart already work from the new
  // start. Calling Run on a running filter updates this value but does not call the pins again.
  m_tStart = start;
  if (m_state == State_Stopped) {
    // A stopped filter has to pass through Pause first, because that is where the pins commit
    // their allocators. Pause takes m_lock again on this thread, so the lock must be re-entrant.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_state != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_state = State_Running;
  return S_OK;
}

// The timeout argument is ignored: transitions finish inside Stop, Pause and Run, so the current
// state is reported at once without waiting.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_lock);
  m_clock = clock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock lock(m_lock);
  m_clock.CopyTo(clock);
  return S_OK;
}

// Allocation failure is turned into an HRESULT here because a C++ exception must not cross a COM
// interface boundary.
HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  try {
    return GetInterface(static_cast<IEnumPins*>(new CEnumPins(this)), reinterpret_cast<void**>(pins));
  } catch (const std::bad_alloc&) {
    *pins = nullptr;
    return E_OUTOFMEMORY;
  }
}

// Compares the id with each pin's name, case-sensitively and in full. QueryId hands out the pin's
// name as its id, so names must be unique within a filter; with duplicates the lowest index wins.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  const std::u16string wanted = FromWide(id);
  CAutoLock lock(m_lock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    if (p && p->Name() == wanted) return GetInterface(static_cast<IPin*>(p), reinterpret_cast<void**>(pin));
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(info->achName, MAX_FILTER_NAME, m_name);
  info->pGraph = m_graph;
  // The graph pointer in FILTER_INFO carries a reference that the caller must release. A filter
  // outside a graph reports null.
  if (m_graph) m_graph->AddRef();
  return S_OK;
}

// A null graph means the filter is leaving: the event sink and the name are both cleared. When
// joining, a null name keeps the name the filter already has.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_lock);
  m_graph = graph;
  // Cleared before the query, so a graph without an event sink cannot leave the previous graph's
  // sink in place.
  m_sink = nullptr;
  if (graph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
      // The graph owns us: keep the sink without a reference.
      m_sink = sink;
      // QueryInterface added a reference. Keeping it would form a cycle in which graph and filter
      // hold each other alive.
      sink->Release();
    }
    if (name) m_name = FromWide(name);
  } else {
    m_name.clear();
  }
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Read once into a local, so the null check and the call below use the same pointer. E_NOTIMPL
  // tells the caller that there is no sink to take the event.
  IMediaEventSink* sink = m_sink;
  if (!sink) return E_NOTIMPL;
  // EC_COMPLETE names the filter that completed.
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

// Stream time is the clock reading minus the start passed to Run, in 100 ns units. With a start of
// 50,000,000 and a clock at 80,000,000 the result is 30,000,000, or 3 seconds. It is negative
// while the start still lies ahead.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  CAutoLock lock(m_lock);
  if (!m_clock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_clock->GetTime(&now);
  if (FAILED(hr)) return hr;
  *time = now - m_tStart;
  return S_OK;
}

// The state queries load an atomic and take no lock, so streaming code can call them without
// waiting for a transition that holds m_lock.
bool CBaseFilter::IsActive() { return m_state.load() != State_Stopped; }

bool CBaseFilter::IsStopped() { return m_state.load() == State_Stopped; }

FILTER_STATE CBaseFilter::State() { return m_state.load(); }

REFERENCE_TIME CBaseFilter::RunStart() {
  CAutoLock lock(m_lock);
  return m_tStart;
}

// ------------------------------------------------------------------ pin --

CBasePin::CBasePin(CBaseFilter* filter, CCritSec* lock, const std::u16string& name, PIN_DIRECTION dir)
    : m_filter(filter), m_lock(lock), m_name(name), m_dir(dir) {}

CBasePin::~CBasePin() = default;

// Derived pins answer their extra interfaces first and pass the rest here, as CBaseInputPin does
// for IMemInputPin.
HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// The default offers no types: VFW_S_NO_MORE_ITEMS at position 0 ends CEnumMediaTypes immediately.
// An override must return exactly S_OK for each valid position, since any other code ends the
// enumeration.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
  m_mt = *mt;
  return S_OK;
}

// A link needs one input and one output, so a peer with the same direction as this pin is refused.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION dir;
  HRESULT hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// Starts a connection from this side. The type may be null (anything goes), partial (a filter on
// the candidates) or complete (the sole candidate).
HRESULT CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
  if (!receive) return E_POINTER;
  CAutoLock lock(m_lock);
  if (m_connected) return VFW_E_ALREADY_CONNECTED;
  if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
  CMediaType wanted;
  if (mt) wanted = *mt;
  return AgreeMediaType(receive, mt ? &wanted : nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* receive, const CMediaType* mt) {
  // A complete type is tried once and its own error is returned, with no search through other
  // types.
  if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receive, mt);
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass uses one of the two type lists. If m_tryMyTypesFirst is true, pass 0 gives true ==
    // true and uses this pin's list, and pass 1 gives false == true and uses the peer's. If it is
    // false, the order is reversed.
    const bool mine = (pass == 0) == m_tryMyTypesFirst;
    ComPtr<IEnumMediaTypes> types;
    HRESULT hr = mine ? EnumMediaTypes(types.Out()) : receive->EnumMediaTypes(types.Out());
    if (SUCCEEDED(hr) && types) {
      hr = TryMediaTypes(receive, mt, types.Get());
      if (SUCCEEDED(hr)) return hr;
      if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
  }
  return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  types->Reset();
  // The limit ends the search even if an enumerator never reports its end. Candidates skipped by
  // the partial match count towards the 1024 as well.
  for (int guard = 0; guard < 1024; ++guard) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG got = 0;
    if (types->Next(1, &next, &got) != S_OK || got != 1) break;
    // The type is copied so that the enumerator's allocation can be freed straight away, before
    // any of the exits below.
    CMediaType candidate(*next);
    DeleteMediaType(next);
    if (partial && !candidate.MatchesPartial(partial)) continue;
    HRESULT hr = AttemptConnection(receive, &candidate);
    if (SUCCEEDED(hr)) return hr;
    last = hr;
  }
  // Failures of single candidates are folded into one code, so the caller learns that the list
  // held no usable type but not why each one was refused.
  return last == VFW_E_NO_ACCEPTABLE_TYPES ? last : VFW_E_NO_ACCEPTABLE_TYPES;
}

// Tries one type from start to finish: check the peer, check the type, record the link, let the
// peer accept, then complete this side. Each failure path undoes what was set, so the next
// candidate starts from an unconnected pin.
HRESULT CBasePin::AttemptConnection(IPin* receive, const CMediaType* mt) {
  HRESULT hr = CheckConnect(receive);
  if (FAILED(hr)) {
    // CheckConnect can already have stored something, as the output pin does with the peer's
    // IMemInputPin, so even an early failure has to go through BreakConnect.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  // Only S_OK accepts a type. S_FALSE is a success code but means refusal, so it is converted to a
  // real error; otherwise callers testing SUCCEEDED would take it for a connection.
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  // Set before SetMediaType and the peer's ReceiveConnection, so overrides and calls back from the
  // peer already find the link recorded.
  m_connected = receive;
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) hr = receive->ReceiveConnection(this, mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receive);
    if (SUCCEEDED(hr)) return S_OK;
    // The peer has accepted and holds its half of the link by now. It must be told to let go,
    // because the cleanup below resets only this pin.
    receive->Disconnect();
  }
  BreakConnect();
  m_connected.Reset();
  m_mt = CMediaType();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The accepting half of AttemptConnection, called by the connecting pin. It repeats the direction
// and type checks for this side and never calls back to disconnect the connector, which cleans up
// after itself when it sees the failure.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  CAutoLock lock(m_lock);
  if (m_connected) return VFW_E_ALREADY_CONNECTED;
  if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type(*mt);
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_connected = connector;
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    m_connected.Reset();
    m_mt = CMediaType();
  }
  return hr;
}

// Breaks this side only; the peer needs its own Disconnect call. S_FALSE means there was nothing
// to break, and a BreakConnect failure leaves the link in place.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_lock);
  if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_connected.Reset();
  m_mt = CMediaType();
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(m_lock);
  m_connected.CopyTo(pin);
  return m_connected ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_lock);
  if (!m_connected) {
    // Zeroed so that a caller who frees the type regardless of the result does not act on stray
    // pointers.
    std::memset(mt, 0, sizeof(*mt));
    return VFW_E_NOT_CONNECTED;
  }
  // The copy has its own format block, which the caller must free.
  return CopyMediaType(mt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_filter;
  // The filter pointer in PIN_INFO carries a reference for the caller to release; PinFilter relies
  // on this.
  m_filter->AddRef();
  info->dir = m_dir;
  CopyName(info->achName, MAX_PIN_NAME, m_name);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = CoTaskStrDup(m_name);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CMediaType type(*mt);
  HRESULT hr = CheckMediaType(&type);
  // Errors and refusals alike become S_FALSE: the answer is yes or no, and says nothing about why.
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  try {
    return GetInterface(static_cast<IEnumMediaTypes*>(new CEnumMediaTypes(this)), reinterpret_cast<void**>(types));
  } catch (const std::bad_alloc&) {
    *types = nullptr;
    return E_OUTOFMEMORY;
  }
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Only records the segment. An output pin has to call DeliverNewSegment for the peer to hear of
// it.
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_rate = rate;
  return S_OK;
}

// ----------------------------------------------------------- output pin --

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const std::u16string& name)
    : CBasePin(filter, lock, name, PINDIR_OUTPUT) {}

// Besides checking, this stores the peer's IMemInputPin, which CompleteConnect and Deliver use
// later. A peer without that transport is refused here, before any media type is tried.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  ComPtr<IMemInputPin> input;
  hr = QueryAs(pin, input.Out());
  if (FAILED(hr)) return E_NOINTERFACE;
  m_inputPin = input;
  return S_OK;
}

// Can be called repeatedly and at any stage of a connection, because both members may already be
// empty. The allocator is decommitted before the reference is dropped, since the peer may still
// hold it.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_allocator) {
    m_allocator->Decommit();
    m_allocator.Reset();
  }
  m_inputPin.Reset();
  return S_OK;
}

// Runs after the peer has accepted the type, because buffer sizes depend on it. m_allocator is set
// only on success, and a failure here makes AttemptConnection undo the link.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  ComPtr<IMemAllocator> allocator;
  HRESULT hr = DecideAllocator(m_inputPin.Get(), allocator.Out());
  if (FAILED(hr)) return hr;
  m_allocator = allocator;
  return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  try {
    return GetInterface(static_cast<IMemAllocator*>(new CMemAllocator()), reinterpret_cast<void**>(allocator));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Agrees on one allocator for both pins. The peer's own is tried first, and this pin's replacement
// is used if the peer offers none, the buffer size cannot be set or the peer rejects the choice.
// On success the caller owns the returned reference.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES props{};
  // The result is ignored because a pin need not state requirements; the zeroed properties then
  // stand. An alignment of 0 is raised to 1, meaning no constraint, as allocators expect a
  // positive alignment.
  pin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;
  ComPtr<IMemAllocator> candidate;
  HRESULT hr = pin->GetAllocator(candidate.Out());
  if (SUCCEEDED(hr) && candidate) {
    hr = DecideBufferSize(candidate.Get(), &props);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(candidate.Get(), FALSE);
    if (SUCCEEDED(hr)) {
      *allocator = candidate.Detach();
      return S_OK;
    }
  }
  hr = InitAllocator(candidate.Out());
  if (FAILED(hr)) return hr;
  hr = DecideBufferSize(candidate.Get(), &props);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(candidate.Get(), FALSE);
  if (FAILED(hr)) return hr;
  *allocator = candidate.Detach();
  return S_OK;
}

// Buffers can be obtained only from a committed allocator, so this has to succeed before
// GetDeliveryBuffer can. Inactive reverses it, which also wakes a thread waiting for a free
// buffer.
HRESULT CBaseOutputPin::Active() {
  if (!m_allocator) return VFW_E_NO_ALLOCATOR;
  return m_allocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (!m_allocator) return VFW_E_NO_ALLOCATOR;
  return m_allocator->Decommit();
}

// May block until a buffer is free. No lock is taken here, and callers should not hold the filter
// lock either, since Stop needs it to reach Inactive and end the wait.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
  if (!m_allocator) return VFW_E_NO_ALLOCATOR;
  return m_allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_inputPin) return VFW_E_NOT_CONNECTED;
  return m_inputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  // The local reference keeps the peer alive for the whole call, even if m_connected is reset
  // meanwhile. The other deliver methods below do the same.
  ComPtr<IPin> peer = m_connected;
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  ComPtr<IPin> peer = m_connected;
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  ComPtr<IPin> peer = m_connected;
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ComPtr<IPin> peer = m_connected;
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->NewSegment(start, stop, rate);
}

// ------------------------------------------------------------ input pin --

CBaseInputPin::CBaseInputPin(CBaseFilter* filter, CCritSec* lock, const std::u16string& name)
    : CBasePin(filter, lock, name, PINDIR_INPUT) {}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseInputPin::CheckConnect(IPin* pin) { return CBasePin::CheckConnect(pin); }

HRESULT CBaseInputPin::BreakConnect() {
  if (m_allocatorIn) {
    m_allocatorIn->Decommit();
    m_allocatorIn.Reset();
  }
  return S_OK;
}

// Called when the filter stops. Clearing both flags lets the next run start afresh, without a
// leftover flush or an old type error blocking samples.
HRESULT CBaseInputPin::Inactive() {
  m_runTimeError = false;
  m_flushing = false;
  return S_OK;
}

// From here until EndFlush, Receive answers S_FALSE and drops the samples. The call is not passed
// downstream; a filter with outputs must relay it through DeliverBeginFlush.
HRESULT CBaseInputPin::BeginFlush() {
  m_flushing = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  m_flushing = false;
  // A flush also lifts a type error, so streaming can resume after a seek without stopping the
  // filter.
  m_runTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_lock);
  // Created on first request and kept, so later calls return the same allocator until
  // NotifyAllocator replaces it or BreakConnect drops it.
  if (!m_allocatorIn) {
    ComPtr<IMemAllocator> created;
    try {
      created = new CMemAllocator();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    m_allocatorIn = created;
  }
  m_allocatorIn.CopyTo(allocator);
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_lock);
  m_allocatorIn = allocator;
  m_readOnly = readOnly != FALSE;
  return S_OK;
}

// The order sets which answer wins: a stopped filter comes first, and a flush hides an earlier
// runtime error. The flush result S_FALSE is a success code, so callers must compare with S_OK
// instead of using SUCCEEDED.
HRESULT CBaseInputPin::CheckStreaming() {
  if (m_filter->IsStopped()) return VFW_E_WRONG_STATE;
  if (m_flushing) return S_FALSE;
  if (m_runTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Validates the state and fills m_sampleProps, which derived code can read after this returns
// S_OK. The base consumes no data itself; an override should go on only when the result is S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  ComPtr<IMediaSample2> sample2;
  if (SUCCEEDED(QueryAs(sample, sample2.Out())) && sample2) {
    hr = sample2->GetProperties(sizeof(m_sampleProps), reinterpret_cast<BYTE*>(&m_sampleProps));
    if (FAILED(hr)) return hr;
  } else {
    // Without IMediaSample2 the properties are put together from the individual getters. Clearing
    // first matters because the structure is reused and would otherwise keep flags from the
    // previous sample.
    std::memset(&m_sampleProps, 0, sizeof(m_sampleProps));
    m_sampleProps.cbData = sizeof(m_sampleProps);
    hr = sample->GetTime(&m_sampleProps.tStart, &m_sampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_sampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      // GetTime can succeed without a stop time, returning VFW_S_NO_STOP_TIME. In that case only
      // the TIMEVALID flag is set and the stop value must not be used.
      if (hr == S_OK) m_sampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    if (sample->IsSyncPoint() == S_OK) m_sampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (sample->IsPreroll() == S_OK) m_sampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsDiscontinuity() == S_OK) m_sampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    m_sampleProps.lActual = sample->GetActualDataLength();
    sample->GetPointer(&m_sampleProps.pbBuffer);
    m_sampleProps.cbBuffer = sample->GetSize();
  }
  if (m_sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      CMediaType type(*changed);
      DeleteMediaType(changed);
      if (CheckMediaType(&type) != S_OK) {
        // The error is latched: CheckStreaming rejects further samples with VFW_E_RUNTIME_ERROR
        // until EndFlush or Inactive clears it. The event tells the graph to abort, as a new
        // format cannot be negotiated in mid-stream here.
        m_runTimeError = true;
        m_filter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_INVALIDMEDIATYPE;
      }
      SetMediaType(&type);
    }
  }
  return S_OK;
}

// Stops at the first sample that does not return S_OK and passes that code on. If the third of
// four samples returns S_FALSE, processed is 2 and the result is S_FALSE. A count of zero or less
// returns S_OK with nothing processed.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

// --------------------------------------------------------- enumerators --

CEnumPins::CEnumPins(CBaseFilter* filter, int position) : m_filter(filter), m_position(position) { m_filter->AddRef(); }
CEnumPins::~CEnumPins() { m_filter->Release(); }

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  // A null fetched pointer is allowed only for single requests, where S_OK or S_FALSE alone says
  // how many items came back.
  if (!fetched && count > 1) return E_INVALIDARG;
  ULONG got = 0;
  CAutoLock lock(m_filter->FilterLock());
  while (got < count && m_position < m_filter->GetPinCount()) {
    CBasePin* pin = m_filter->GetPin(m_position++);
    // Empty slots use up a position but do not count as fetched, so the caller never receives a
    // null pin among the returned ones.
    if (!pin) continue;
    pins[got] = pin;
    pin->AddRef();
    ++got;
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
  CAutoLock lock(m_filter->FilterLock());
  const int left = m_filter->GetPinCount() - m_position;
  // Widened to 64 bits so that the unsigned count and the signed remainder compare correctly. With
  // 2 pins left, a count of 4294967295 stays larger than 2 instead of turning into -1.
  if (static_cast<LONGLONG>(count) > left) {
    m_position = m_filter->GetPinCount();
    return S_FALSE;
  }
  m_position += static_cast<int>(count);
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  m_position = 0;
  return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** copy) {
  if (!copy) return E_POINTER;
  return GetInterface(static_cast<IEnumPins*>(new CEnumPins(m_filter, m_position)), reinterpret_cast<void**>(copy));
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, int position) : m_pin(pin), m_position(position) { m_pin->AddRef(); }
CEnumMediaTypes::~CEnumMediaTypes() { m_pin->Release(); }

HRESULT CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes)
    return GetInterface(static_cast<IEnumMediaTypes*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Each returned type is a separate allocation that the caller frees with DeleteMediaType. The
// position moves on only for types the pin supplied, so a call past the end returns S_FALSE with
// zero fetched.
HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (!fetched && count > 1) return E_INVALIDARG;
  ULONG got = 0;
  while (got < count) {
    CMediaType mt;
    HRESULT hr = m_pin->GetMediaType(m_position, &mt);
    if (hr != S_OK) break;
    ++m_position;
    AM_MEDIA_TYPE* out = CreateMediaType(&mt);
    if (!out) break;
    types[got++] = out;
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

// The pin has no count to compare against, so each position is probed. When the list runs out, the
// position rests just after the last valid type.
HRESULT CEnumMediaTypes::Skip(ULONG count) {
  while (count-- > 0) {
    CMediaType mt;
    if (m_pin->GetMediaType(m_position, &mt) != S_OK) return S_FALSE;
    ++m_position;
  }
  return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
  m_position = 0;
  return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
  if (!copy) return E_POINTER;
  return GetInterface(static_cast<IEnumMediaTypes*>(new CEnumMediaTypes(m_pin, m_position)),
                      reinterpret_cast<void**>(copy));
}

// ------------------------------------------------------- seeking relay --

HRESULT CPosPassThru::UpstreamSeeking(ComPtr<IMediaSeeking>* seeking) {
  for (int i = 0; i < PassThruPinCount(); ++i) {
    IPin* pin = PassThruPin(i);
    if (!pin) continue;
    ComPtr<IPin> upstream;
    if (FAILED(pin->ConnectedTo(upstream.Out())) || !upstream) continue;
    if (SUCCEEDED(QueryAs(upstream.Get(), seeking->Out())) && *seeking) return S_OK;
  }
  return E_NOINTERFACE;
}

// Declares locals and returns, so it must be the entire body of a method. Without a seekable peer
// the method returns E_NOINTERFACE and leaves its output arguments untouched.
#define PLV_PASS_THRU(call)                  \
  ComPtr<IMediaSeeking> up;                  \
  HRESULT hr = UpstreamSeeking(&up);         \
  if (FAILED(hr)) return hr;                 \
  return up->call

HRESULT CPosPassThru::GetCapabilities(DWORD* caps) { PLV_PASS_THRU(GetCapabilities(caps)); }
HRESULT CPosPassThru::CheckCapabilities(DWORD* caps) { PLV_PASS_THRU(CheckCapabilities(caps)); }
HRESULT CPosPassThru::IsFormatSupported(const GUID* format) { PLV_PASS_THRU(IsFormatSupported(format)); }
HRESULT CPosPassThru::QueryPreferredFormat(GUID* format) { PLV_PASS_THRU(QueryPreferredFormat(format)); }
HRESULT CPosPassThru::GetTimeFormat(GUID* format) { PLV_PASS_THRU(GetTimeFormat(format)); }
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* format) { PLV_PASS_THRU(IsUsingTimeFormat(format)); }
HRESULT CPosPassThru::SetTimeFormat(const GUID* format) { PLV_PASS_THRU(SetTimeFormat(format)); }
HRESULT CPosPassThru::GetDuration(LONGLONG* duration) { PLV_PASS_THRU(GetDuration(duration)); }
HRESULT CPosPassThru::GetStopPosition(LONGLONG* stop) { PLV_PASS_THRU(GetStopPosition(stop)); }
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* current) { PLV_PASS_THRU(GetCurrentPosition(current)); }
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                        const GUID* sourceFormat) {
  PLV_PASS_THRU(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
HRESULT CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  PLV_PASS_THRU(SetPositions(current, currentFlags, stop, stopFlags));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) { PLV_PASS_THRU(GetPositions(current, stop)); }
HRESULT CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  PLV_PASS_THRU(GetAvailable(earliest, latest));
}
HRESULT CPosPassThru::SetRate(double rate) { PLV_PASS_THRU(SetRate(rate)); }
HRESULT CPosPassThru::GetRate(double* rate) { PLV_PASS_THRU(GetRate(rate)); }
HRESULT CPosPassThru::GetPreroll(LONGLONG* preroll) { PLV_PASS_THRU(GetPreroll(preroll)); }
#undef PLV_PASS_THRU

static REFTIME ToSeconds(LONGLONG t) { return static_cast<double>(t) / kUnitsPerSecond; }
// The cast truncates towards zero, so half a unit is added in the direction of the sign to round
// to nearest: 2.7 units become 3.2 and then 3, while -2.7 become -3.2 and then -3.
static LONGLONG FromSeconds(REFTIME s) { return static_cast<LONGLONG>(s * kUnitsPerSecond + (s >= 0 ? 0.5 : -0.5)); }

namespace {
// Takes the getter as a member pointer so that all time properties share the null check and
// conversion. On failure the value is 0.0 and the getter's error is returned.
HRESULT SecondsOf(IMediaSeeking* seeking, HRESULT (IMediaSeeking::*get)(LONGLONG*), REFTIME* value) {
  if (!value) return E_POINTER;
  LONGLONG t = 0;
  HRESULT hr = (seeking->*get)(&t);
  *value = SUCCEEDED(hr) ? ToSeconds(t) : 0.0;
  return hr;
}
}  // namespace

HRESULT CSeekingPosition::get_Duration(REFTIME* length) {
  return SecondsOf(PositionSeeking(), &IMediaSeeking::GetDuration, length);
}
HRESULT CSeekingPosition::put_CurrentPosition(REFTIME time) {
  LONGLONG t = FromSeconds(time);
  // NoPositioning for the stop leaves it as it is, which is why a null pointer can be passed for
  // it. put_StopTime is the mirror image.
  return PositionSeeking()->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
HRESULT CSeekingPosition::get_CurrentPosition(REFTIME* time) {
  return SecondsOf(PositionSeeking(), &IMediaSeeking::GetCurrentPosition, time);
}
HRESULT CSeekingPosition::get_StopTime(REFTIME* time) {
  return SecondsOf(PositionSeeking(), &IMediaSeeking::GetStopPosition, time);
}
HRESULT CSeekingPosition::put_StopTime(REFTIME time) {
  LONGLONG t = FromSeconds(time);
  return PositionSeeking()->SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}
HRESULT CSeekingPosition::get_PrerollTime(REFTIME* time) {
  return SecondsOf(PositionSeeking(), &IMediaSeeking::GetPreroll, time);
}
HRESULT CSeekingPosition::put_PrerollTime(REFTIME) { return E_NOTIMPL; }
HRESULT CSeekingPosition::put_Rate(double rate) { return PositionSeeking()->SetRate(rate); }
HRESULT CSeekingPosition::get_Rate(double* rate) { return PositionSeeking()->GetRate(rate); }
HRESULT CSeekingPosition::CanSeekForward(LONG* can) {
  if (!can) return E_POINTER;
  DWORD caps = AM_SEEKING_CanSeekForwards;
  *can = PositionSeeking()->CheckCapabilities(&caps) == S_OK ? -1 : 0;
  return S_OK;
}
HRESULT CSeekingPosition::CanSeekBackward(LONG* can) {
  if (!can) return E_POINTER;
  DWORD caps = AM_SEEKING_CanSeekBackwards;
  *can = PositionSeeking()->CheckCapabilities(&caps) == S_OK ? -1 : 0;
  return S_OK;
}

// ------------------------------------------------------------- helpers --

ComPtr<IPin> FindFilterPin(IBaseFilter* filter, PIN_DIRECTION dir, int index, int connected) {
  // Returns the pin at a zero-based index among those that match, or null. A negative connected
  // value accepts any pin, 0 wants unconnected ones and a positive value wants connected ones.
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(pins.Out())) || !pins) return nullptr;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG got = 0;
    if (pins->Next(1, pin.Out(), &got) != S_OK || got != 1) return nullptr;
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d)) || d != dir) continue;
    if (connected >= 0) {
      ComPtr<IPin> peer;
      const bool isConnected = SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer;
      if (isConnected != (connected != 0)) continue;
    }
    // The index counts down only on pins that passed both filters. For index 1 among outputs in
    // the order out A, in B, out C, A lowers it to 0, B is skipped and C is returned.
    if (index-- == 0) return pin;
  }
}

// Keeps the filter's own pin order and holds a reference on each pin. A null filter or a failed
// enumeration gives an empty list.
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> out;
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(pins.Out())) || !pins) return out;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG got = 0;
    if (pins->Next(1, pin.Out(), &got) != S_OK || got != 1) break;
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) out.push_back(pin);
  }
  return out;
}

ComPtr<IBaseFilter> PinFilter(IPin* pin) {
  if (!pin) return nullptr;
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  // QueryPinInfo already added a reference for the caller. Adopt takes it over without another
  // AddRef, so the returned pointer releases it exactly once.
  return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}
