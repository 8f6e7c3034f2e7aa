/*
 * Builds a graph of DirectShow filters, connects their pins, and runs, seeks and times them as
 * one. Connecting and rendering search for a chain: first through filters already in the graph,
 * then through registered ones by merit, undoing a failed attempt before the next. State changes
 * go to the filters downstream first, and the position is worked out from the clock, the start
 * time and the rate. m_lock covers the filters and the state; completion counts are kept under
 * m_eventLock, which streaming threads take when they report. The owner adds or renders filters,
 * runs the graph, then takes events or waits for completion.
 */
#include "platform/dshow/FilterGraph.h"

#include <algorithm>
#include <cstdio>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/GraphNotify.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/ReferenceClock.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/Sync.h"

using dshow::ComPtr;

namespace {

// Bounds the search. ConnectVia tries a direct connection at depths 0 to 6, so at most six filters
// can be placed between two pins.
constexpr int kMaxChainDepth = 6;
constexpr int kMaxTypesTried = 32;

std::u16string FromWide(LPCWSTR text) {
  std::u16string s;
  if (text)
    while (*text) s.push_back(*text++);
  return s;
}

class CEnumFilters final : public CUnknown, public IEnumFilters {
 public:
  explicit CEnumFilters(std::vector<ComPtr<IBaseFilter>> filters, size_t position = 0)
      : m_filters(std::move(filters)), m_position(position) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IEnumFilters) return GetInterface(static_cast<IEnumFilters*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    if (!filters) return E_POINTER;
    if (!fetched && count > 1) return E_INVALIDARG;
    ULONG got = 0;
    while (got < count && m_position < m_filters.size()) m_filters[m_position++].CopyTo(&filters[got++]);
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    m_position += count;
    if (m_position > m_filters.size()) {
      m_position = m_filters.size();
      return S_FALSE;
    }
    return S_OK;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** copy) override {
    if (!copy) return E_POINTER;
    return GetInterface(static_cast<IEnumFilters*>(new CEnumFilters(m_filters, m_position)),
                        reinterpret_cast<void**>(copy));
  }

 private:
  std::vector<ComPtr<IBaseFilter>> m_filters;
  size_t m_position;
};

bool IsConnected(IPin* pin) {
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer;
}

// Copies the types a pin offers and frees each enumerated one. If the pin cannot list any, the
// result is empty and TryRegisteredFilters then finds no match.
std::vector<CMediaType> PinTypes(IPin* pin) {
  std::vector<CMediaType> out;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || !types) return out;
  for (int i = 0; i < kMaxTypesTried; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (types->Next(1, &mt, &got) != S_OK || got != 1) break;
    out.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return out;
}

// The filter's own flags decide if it has them; otherwise inputs without any output make it a
// renderer. The result picks who is counted for completion and who receives seeks.
bool IsRenderer(IBaseFilter* filter) {
  ComPtr<IAMFilterMiscFlags> flags;
  if (SUCCEEDED(QueryAs(filter, flags.Out())) && flags)
    return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
  return FilterPins(filter, PINDIR_OUTPUT).empty() && !FilterPins(filter, PINDIR_INPUT).empty();
}

}  // namespace

CFilterGraph::CFilterGraph() {
  // The events are manual-reset, so they stay signalled until code resets them. The stopped one
  // starts signalled because a new graph is stopped.
  m_eventHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_completionHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_stoppedHandle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

// The order matters: stop the filters, take them out of the list, break their connections, let
// them leave the graph, release them, and close the handles last, because a filter may still post
// an event while it is being stopped or taken apart.
CFilterGraph::~CFilterGraph() {
  StopLocked();
  std::vector<Entry> filters;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    filters.swap(m_filters);
  }
  for (Entry& e : filters) DisconnectAll(e.filter.Get());
  for (Entry& e : filters) e.filter->JoinFilterGraph(nullptr, nullptr);
  filters.clear();
  CloseHandle(m_eventHandle);
  CloseHandle(m_completionHandle);
  CloseHandle(m_stoppedHandle);
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph)
    return GetInterface(static_cast<IGraphBuilder*>(this), object);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), object);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), object);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), object);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
  if (riid == IID_IMediaFilter || riid == IID_IPersist) return GetInterface(static_cast<IMediaFilter*>(this), object);
  if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// -------------------------------------------------------------- filters --

bool CFilterGraph::Contains(IBaseFilter* filter) {
  for (const Entry& e : m_filters)
    if (e.filter.Get() == filter) return true;
  return false;
}

// Cuts the name to leave room for a suffix of a space and four digits plus the terminator, six in
// all. If "Mux" is taken the result is "Mux 0001", then "Mux 0002". When all 9999 are taken the
// plain name comes back although it is a duplicate. Needs m_lock held, as it reads m_filters.
std::u16string CFilterGraph::UniqueName(const std::u16string& wanted, bool* renamed) {
  *renamed = false;
  auto taken = [this](const std::u16string& n) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
  };
  std::u16string base = wanted.substr(0, MAX_FILTER_NAME - 6);
  if (!taken(base)) return base;
  *renamed = true;
  for (int i = 1; i < 10000; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, " %04d", i);
    std::u16string candidate = base;
    for (const char* d = digits; *d; ++d) candidate.push_back(static_cast<char16_t>(*d));
    if (!taken(candidate)) return candidate;
  }
  return base;
}

// The same object cannot be added twice; a second object under a used name is renamed and reported
// with VFW_S_DUPLICATE_NAME, which is a success code.
HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Contains(filter)) return VFW_E_DUPLICATE_NAME;
  bool renamed = false;
  std::u16string wanted = FromWide(name);
  if (wanted.empty()) wanted = u"Filter";
  const std::u16string unique = UniqueName(wanted, &renamed);
  try {
    m_filters.push_back(Entry{filter, unique});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
  if (FAILED(hr)) {
    m_filters.pop_back();
    return hr;
  }
  if (m_clock) filter->SetSyncSource(m_clock.Get());
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

// Both ends are told, because Disconnect on one pin leaves its peer still connected.
void CFilterGraph::DisconnectAll(IBaseFilter* filter) {
  for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
    for (ComPtr<IPin>& pin : FilterPins(filter, dir)) {
      ComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer) {
        peer->Disconnect();
        pin->Disconnect();
      }
    }
  }
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  // Outlives the lock scope below, so if this is the last reference the filter is destroyed after
  // that scope has let go of the lock.
  ComPtr<IBaseFilter> keep;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.Get() == filter; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    keep = it->filter;
    // Stopped before its connections are broken, since pins of an active filter may refuse to
    // disconnect.
    if (m_state != State_Stopped) filter->Stop();
    DisconnectAll(filter);
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->SetSyncSource(nullptr);
    m_filters.erase(it);
  }
  return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::vector<ComPtr<IBaseFilter>> list;
  for (const Entry& e : m_filters) list.push_back(e.filter);
  try {
    return GetInterface(static_cast<IEnumFilters*>(new CEnumFilters(std::move(list))), reinterpret_cast<void**>(filters));
  } catch (const std::bad_alloc&) {
    *filters = nullptr;
    return E_OUTOFMEMORY;
  }
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  const std::u16string wanted = FromWide(name);
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (const Entry& e : m_filters) {
    if (e.name == wanted) {
      e.filter.CopyTo(filter);
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  PIN_DIRECTION dir;
  if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (FAILED(in->QueryDirection(&dir)) || dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return out->Connect(in, mt);
}

HRESULT CFilterGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) return VFW_E_NOT_CONNECTED;
  CMediaType mt;
  pin->ConnectionMediaType(&mt);
  PIN_DIRECTION dir;
  pin->QueryDirection(&dir);
  IPin* out = dir == PINDIR_OUTPUT ? pin : peer.Get();
  IPin* in = dir == PINDIR_OUTPUT ? peer.Get() : pin;
  out->Disconnect();
  in->Disconnect();
  return out->Connect(in, &mt);
}

HRESULT CFilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
  ComPtr<IReferenceClock> clock;
  HRESULT hr = CreateSystemClock(clock.Out());
  if (FAILED(hr)) return hr;
  return SetSyncSource(clock.Get());
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A paused graph may change its clock, a running one may not, because m_tStart was taken from
  // the old clock.
  if (m_state == State_Running) return VFW_E_NOT_STOPPED;
  m_clock = clock;
  // Also set for a null clock: that is a choice too, and it keeps PrepareFromStopped from creating
  // the system clock.
  m_clockChosen = true;
  for (const Entry& e : m_filters) e.filter->SetSyncSource(clock);
  QueueEvent(EC_CLOCK_CHANGED, 0, 0);
  return S_OK;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_clock.CopyTo(clock);
  return m_clock ? S_OK : S_FALSE;
}

HRESULT CFilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

// ----------------------------------------------------- intelligent connect --

namespace {

// Whether `candidate` feeds `filter` (or is it): connecting one of
// filter's outputs into it would close a loop through the graph.
bool FeedsFilter(IBaseFilter* candidate, IBaseFilter* filter, int depth = 0) {
  // Walks upstream from filter through its connected inputs. With source to decoder to muxer, the
  // source feeds the muxer, but the muxer does not feed the source.
  if (!candidate || !filter) return false;
  if (candidate == filter) return true;
  // Too deep to decide counts as a loop, which rules the candidate out and ends the walk if the
  // graph already has a cycle.
  if (depth > 64) return true;
  for (ComPtr<IPin>& in : FilterPins(filter, PINDIR_INPUT)) {
    ComPtr<IPin> peer;
    if (FAILED(in->ConnectedTo(peer.Out())) || !peer) continue;
    ComPtr<IBaseFilter> upstream = PinFilter(peer.Get());
    if (upstream && FeedsFilter(candidate, upstream.Get(), depth + 1)) return true;
  }
  return false;
}

}  // namespace

// Connects out to the first free input of filter that takes it, then asks next to carry on from
// there. If next fails, both ends are disconnected and the following input is tried, so no
// attempted connection is left behind. A success of next is passed on unchanged, partial ones
// included.
template <typename Next>
HRESULT CFilterGraph::TryThrough(IPin* out, IBaseFilter* filter, Next next) {
  for (ComPtr<IPin>& in : FilterPins(filter, PINDIR_INPUT)) {
    if (IsConnected(in.Get())) continue;
    if (FAILED(out->Connect(in.Get(), nullptr))) continue;
    HRESULT hr = next();
    if (SUCCEEDED(hr)) return hr;
    out->Disconnect();
    in->Disconnect();
  }
  return VFW_E_CANNOT_CONNECT;
}

// Tries registered filter classes by falling merit, adding a candidate to the graph for the
// attempt and removing it if through fails. Returns S_OK or S_FALSE, and S_FALSE passes SUCCEEDED,
// so callers must compare with S_OK.
template <typename Through>
HRESULT CFilterGraph::TryRegisteredFilters(IPin* out, bool needOutputs, Through through) {
  const std::vector<CMediaType> types = PinTypes(out);
  std::vector<FilterClassInfo> classes = FilterClasses();
  std::stable_sort(classes.begin(), classes.end(), [](const FilterClassInfo& a, const FilterClassInfo& b) { return a.merit > b.merit; });
  for (const FilterClassInfo& info : classes) {
    if (info.merit <= 0 || !info.accepts) continue;
    if (!std::any_of(types.begin(), types.end(), [&](const CMediaType& mt) { return info.accepts(&mt); })) continue;
    ComPtr<IUnknown> object;
    if (FAILED(info.create(object.Out()))) continue;
    ComPtr<IBaseFilter> filter;
    if (FAILED(QueryAs(object.Get(), filter.Out()))) continue;
    if (needOutputs && FilterPins(filter.Get(), PINDIR_OUTPUT).empty()) continue;
    if (FAILED(AddFilter(filter.Get(), info.name))) continue;
    if (SUCCEEDED(through(filter.Get()))) return S_OK;
    RemoveFilter(filter.Get());
  }
  return S_FALSE;
}

// Tries the direct connection first, then one more filter in between, and recurses from that
// filter's outputs to the same target. A to C may thus become A to B to C, with the inner call
// connecting B to C at depth 1.
HRESULT CFilterGraph::ConnectVia(IPin* out, IPin* in, int depth) {
  if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
  if (depth >= kMaxChainDepth) return VFW_E_CANNOT_CONNECT;
  ComPtr<IBaseFilter> outFilter = PinFilter(out);
  ComPtr<IBaseFilter> inFilter = PinFilter(in);
  auto through = [&](IBaseFilter* candidate) {
    return TryThrough(out, candidate, [&]() -> HRESULT {
      for (ComPtr<IPin>& next : FilterPins(candidate, PINDIR_OUTPUT)) {
        if (IsConnected(next.Get())) continue;
        if (SUCCEEDED(ConnectVia(next.Get(), in, depth + 1))) return S_OK;
      }
      return VFW_E_CANNOT_CONNECT;
    });
  };
  // A snapshot: the attempts below change the list through AddFilter and RemoveFilter, which would
  // invalidate a walk over m_filters. The filters at either end and those upstream of out are left
  // out.
  std::vector<ComPtr<IBaseFilter>> present;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const Entry& e : m_filters)
      if (e.filter.Get() != outFilter.Get() && e.filter.Get() != inFilter.Get() &&
          !FeedsFilter(e.filter.Get(), outFilter.Get()))
        present.push_back(e.filter);
  }
  for (ComPtr<IBaseFilter>& candidate : present)
    if (!FilterPins(candidate.Get(), PINDIR_OUTPUT).empty() && SUCCEEDED(through(candidate.Get()))) return S_OK;
  return TryRegisteredFilters(out, true, through) == S_OK ? S_OK : VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::Connect(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  PIN_DIRECTION dir;
  if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (FAILED(in->QueryDirection(&dir)) || dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(out) || IsConnected(in)) return VFW_E_ALREADY_CONNECTED;
  return ConnectVia(out, in, 0);
}

// Renders the unconnected outputs of filter. None to render counts as success, which is how a
// chain ends at a renderer. Of two open outputs, both done gives S_OK, one gives
// VFW_S_PARTIAL_RENDER and none gives VFW_E_CANNOT_RENDER.
HRESULT CFilterGraph::RenderOutputs(IBaseFilter* filter, int depth) {
  std::vector<ComPtr<IPin>> outs = FilterPins(filter, PINDIR_OUTPUT);
  int tried = 0, rendered = 0;
  for (ComPtr<IPin>& out : outs) {
    if (IsConnected(out.Get())) continue;
    ++tried;
    if (SUCCEEDED(RenderPin(out.Get(), depth + 1))) ++rendered;
  }
  if (tried == 0 || rendered == tried) return S_OK;
  return rendered ? VFW_S_PARTIAL_RENDER : VFW_E_CANNOT_RENDER;
}

// Attaches out to a filter and lets RenderOutputs go on from that filter's outputs, one level
// deeper each time, until a renderer is reached or kMaxChainDepth stops it.
HRESULT CFilterGraph::RenderPin(IPin* out, int depth) {
  if (depth >= kMaxChainDepth) return VFW_E_CANNOT_RENDER;
  ComPtr<IBaseFilter> outFilter = PinFilter(out);
  std::vector<ComPtr<IBaseFilter>> present;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A filter upstream of the pin never takes its stream: that would be a loop.
    for (const Entry& e : m_filters)
      if (!FeedsFilter(e.filter.Get(), outFilter.Get())) present.push_back(e.filter);
  }
  // Kept outside the lambdas because TryRegisteredFilters reports just S_OK or S_FALSE; a partial
  // render would be lost otherwise.
  HRESULT result = VFW_E_CANNOT_RENDER;
  auto through = [&](IBaseFilter* candidate) {
    return TryThrough(out, candidate, [&]() -> HRESULT {
      result = RenderOutputs(candidate, depth);
      return result;
    });
  };
  for (ComPtr<IBaseFilter>& candidate : present)
    if (SUCCEEDED(through(candidate.Get()))) return result;
  return TryRegisteredFilters(out, false, through) == S_OK ? result : VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::Render(IPin* out) {
  if (!out) return E_POINTER;
  PIN_DIRECTION dir;
  if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
  return RenderPin(out, 0);
}

HRESULT CFilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) {
  if (!file || !filter) return E_POINTER;
  *filter = nullptr;
  ComPtr<IBaseFilter> source;
  HRESULT hr = CreateFileSource(file, source.Out());
  if (FAILED(hr)) return hr;
  hr = AddFilter(source.Get(), name ? name : file);
  if (FAILED(hr)) return hr;
  *filter = source.Detach();
  return S_OK;
}

HRESULT CFilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
  ComPtr<IBaseFilter> source;
  HRESULT hr = AddSourceFilter(file, file, source.Out());
  if (FAILED(hr)) return hr;
  hr = RenderOutputs(source.Get(), 0);
  // A partial render is a success and keeps the source; a total failure takes it out again, the
  // tried filters having been removed on the way.
  if (FAILED(hr)) RemoveFilter(source.Get());
  return hr;
}

// ---------------------------------------------------------------- state --

std::vector<ComPtr<IBaseFilter>> CFilterGraph::DownstreamFirst() {
  // Orders the filters so that receivers come before those that send to them and are ready before
  // data arrives. Each round places filters whose connected outputs all lead to placed ones. For
  // source, decoder and renderer added in that order, round one places the renderer, round two the
  // decoder and round three the source. Needs m_lock held.
  std::vector<ComPtr<IBaseFilter>> all;
  for (const Entry& e : m_filters) all.push_back(e.filter);
  std::vector<ComPtr<IBaseFilter>> order;
  std::vector<bool> placed(all.size(), false);
  auto index = [&](IBaseFilter* f) -> int {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].Get() == f) return static_cast<int>(i);
    return -1;
  };
  for (size_t round = 0; round < all.size(); ++round) {
    bool progress = false;
    for (size_t i = 0; i < all.size(); ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (ComPtr<IPin>& out : FilterPins(all[i].Get(), PINDIR_OUTPUT)) {
        ComPtr<IPin> peer;
        if (FAILED(out->ConnectedTo(peer.Out())) || !peer) continue;
        ComPtr<IBaseFilter> down = PinFilter(peer.Get());
        const int d = index(down.Get());
        if (d >= 0 && !placed[static_cast<size_t>(d)]) ready = false;
      }
      if (ready) {
        placed[i] = true;
        order.push_back(all[i]);
        progress = true;
      }
    }
    if (!progress) break;
  }
  // A cycle cannot be ordered; the rest go last.
  for (size_t i = 0; i < all.size(); ++i)
    if (!placed[i]) order.push_back(all[i]);
  return order;
}

std::vector<IBaseFilter*> CFilterGraph::ConnectedRenderers() {
  std::vector<IBaseFilter*> out;
  for (const Entry& e : m_filters) {
    if (!IsRenderer(e.filter.Get())) continue;
    bool connected = false;
    for (ComPtr<IPin>& in : FilterPins(e.filter.Get(), PINDIR_INPUT))
      if (IsConnected(in.Get())) connected = true;
    if (connected) out.push_back(e.filter.Get());
  }
  return out;
}

// Called with m_eventLock held. True means the report counted. With A and B pending, A lowers the
// count to 1, a second report from A is ignored, and B brings it to 0. A report without a sender
// cannot be matched and is counted as it is.
bool CFilterGraph::CountCompletion(IBaseFilter* from) {
  if (from && !m_pendingRenderers.empty()) {
    // An unconnected renderer completes at once when run, and a renderer
    // reports once per stream: neither ends the stream of the others.
    auto it = std::find(m_pendingRenderers.begin(), m_pendingRenderers.end(), from);
    if (it == m_pendingRenderers.end()) return false;
    m_pendingRenderers.erase(it);
  }
  --m_renderersLeft;
  return true;
}

REFERENCE_TIME CFilterGraph::ClockNow() {
  REFERENCE_TIME now = 0;
  if (m_clock) m_clock->GetTime(&now);
  return now;
}

void CFilterGraph::PrepareFromStopped() {
  if (!m_clockChosen && !m_clock) {
      ComPtr<IReferenceClock> clock;
      if (SUCCEEDED(CreateSystemClock(clock.Out()))) {
        m_clock = clock;
        for (const Entry& e : m_filters) e.filter->SetSyncSource(clock.Get());
    }
  }
  {
    // Filters are asked before the event lock is taken: streaming threads
    // post events while holding their own locks.
    std::vector<IBaseFilter*> renderers = ConnectedRenderers();
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_completionCode = 0;
    m_renderersLeft = static_cast<int>(renderers.size());
    m_pendingRenderers.swap(renderers);
    ResetEvent(m_completionHandle);
  }
  m_pausedStreamTime = 0;
  ResetEvent(m_stoppedHandle);
}

HRESULT CFilterGraph::PauseLocked() {
  if (m_state == State_Stopped) {
    PrepareFromStopped();
  } else if (m_state == State_Running) {
    // Stream time is frozen here, before the filters pause. Clock 900 with a start of 600 gives
    // 300, which Run subtracts again on resuming.
    m_pausedStreamTime = ClockNow() - m_tStart;
  }
  HRESULT result = S_OK;
  for (ComPtr<IBaseFilter>& f : DownstreamFirst()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
    // The first success code other than S_OK is passed on; S_FALSE says that a filter is still
    // completing the change.
    if (hr != S_OK && result == S_OK) result = hr;
  }
  m_state = State_Paused;
  return result;
}

HRESULT CFilterGraph::RunLocked(REFERENCE_TIME start) {
  // From stopped each filter pauses as it is run, downstream first: no
  // renderer waits paused while the filters before it already stream.
  if (m_state == State_Stopped) PrepareFromStopped();
  m_tStart = start;
  for (ComPtr<IBaseFilter>& f : DownstreamFirst()) {
    HRESULT hr = f->Run(start);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  m_state = State_Running;
  return S_OK;
}

HRESULT CFilterGraph::StopLocked() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_state == State_Stopped) return S_OK;
  // Read before the state changes: once stopped, StreamPosition returns m_segmentStart alone and
  // the progress of this run would be lost.
  const REFERENCE_TIME position = StreamPosition();
  for (ComPtr<IBaseFilter>& f : DownstreamFirst()) f->Stop();
  m_state = State_Stopped;
  m_pausedStreamTime = 0;
  SetEvent(m_stoppedHandle);
  // The next run goes on from where this one stopped.
  m_segmentStart = position;
  for (ComPtr<IMediaSeeking>& s : SeekingFilters()) {
    LONGLONG at = position;
    s->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  return S_OK;
}

HRESULT CFilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_state == State_Running) return S_OK;
  // The clock is chosen before the start time is read from it.
  if (m_state == State_Stopped) PrepareFromStopped();
  // Running on after a pause shifts the start back by the time already played: clock 1000 and 300
  // played give 700, so stream time continues at 300. For a fresh start PrepareFromStopped has set
  // the played time to 0.
  return RunLocked(ClockNow() - m_pausedStreamTime);
}

HRESULT CFilterGraph::Run(REFERENCE_TIME start) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return RunLocked(start);
}

HRESULT CFilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return PauseLocked();
}

HRESULT CFilterGraph::Stop() { return StopLocked(); }

// Pausing first lets the filters cue data, so a renderer can show the frame at the new position
// before everything stops. The wait has no time limit.
HRESULT CFilterGraph::StopWhenReady() {
  Pause();
  OAFilterState state;
  GetState(INFINITE, &state);
  return Stop();
}

HRESULT CFilterGraph::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  // The filters are copied and the lock is released, because each GetState below may wait up to
  // msTimeout. The limit is per filter: three filters with 100 ms can take 300 ms.
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *state = m_state;
    for (const Entry& e : m_filters) filters.push_back(e.filter);
  }
  HRESULT result = S_OK;
  for (ComPtr<IBaseFilter>& f : filters) {
    FILTER_STATE s;
    HRESULT hr = f->GetState(msTimeout, &s);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE s;
  HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &s);
  *state = s;
  return hr;
}

// -------------------------------------------------------------- seeking --

std::vector<ComPtr<IMediaSeeking>> CFilterGraph::SeekingFilters() {
  // Only renderers are asked, and among them those that offer IMediaSeeking and can state their
  // capabilities. An empty list makes the graph's own seeking methods return E_NOTIMPL.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::vector<ComPtr<IMediaSeeking>> out;
  for (const Entry& e : m_filters) {
    if (!IsRenderer(e.filter.Get())) continue;
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(QueryAs(e.filter.Get(), seeking.Out())) || !seeking) continue;
    DWORD caps = 0;
    if (FAILED(seeking->GetCapabilities(&caps))) continue;
    out.push_back(seeking);
  }
  return out;
}

REFERENCE_TIME CFilterGraph::StreamPosition() {
  // The position is the segment start plus stream time times rate. In 100 ns units, a start of
  // 50000000 and 20000000 of stream time at rate 1.5 give 80000000, or 8 seconds. When stopped,
  // stream time counts as 0; when paused or running without a clock, m_pausedStreamTime stands in.
  REFERENCE_TIME streamTime = 0;
  if (m_state == State_Running && m_clock) streamTime = ClockNow() - m_tStart;
  else if (m_state != State_Stopped) streamTime = m_pausedStreamTime;
  if (streamTime < 0) streamTime = 0;
  REFERENCE_TIME position = m_segmentStart + static_cast<REFERENCE_TIME>(static_cast<double>(streamTime) * m_rate);
  LONGLONG stop = 0;
  // The clock runs on after the data has ended, so the result is held at the stop position; a stop
  // of 0 sets no limit.
  if (m_state != State_Stopped && SUCCEEDED(GetStopPosition(&stop)) && stop > 0 && position > stop) position = stop;
  return position;
}

HRESULT CFilterGraph::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  auto filters = SeekingFilters();
  if (filters.empty()) {
    *caps = 0;
    return E_NOTIMPL;
  }
  // Starts with all bits set and keeps what the filters have in common. The current position is
  // added because the graph computes it itself.
  DWORD all = ~0u;
  for (auto& s : filters) {
    DWORD c = 0;
    s->GetCapabilities(&c);
    all &= c;
  }
  *caps = all | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

// Calls the given getter on the seeking filters and returns the largest answer, so with streams of
// 9 and 10 seconds the graph lasts 10. Filters that fail are passed over; E_NOTIMPL means none
// answered.
HRESULT CFilterGraph::LargestOfFilters(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* value) {
  if (!value) return E_POINTER;
  LONGLONG best = 0;
  HRESULT result = E_NOTIMPL;
  for (auto& s : SeekingFilters()) {
    LONGLONG v = 0;
    if (SUCCEEDED((s.Get()->*get)(&v))) {
      result = S_OK;
      if (v > best) best = v;
    }
  }
  *value = best;
  return result;
}

HRESULT CFilterGraph::GetDuration(LONGLONG* duration) { return LargestOfFilters(&IMediaSeeking::GetDuration, duration); }

HRESULT CFilterGraph::GetStopPosition(LONGLONG* stop) { return LargestOfFilters(&IMediaSeeking::GetStopPosition, stop); }

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (SeekingFilters().empty()) return E_NOTIMPL;
  *current = StreamPosition();
  return S_OK;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  const DWORD curPos = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((curPos && !current) || (stopPos && !stop)) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto filters = SeekingFilters();
  if (filters.empty()) return E_NOTIMPL;
  const FILTER_STATE was = m_state;
  LONGLONG target = 0;
  if (curPos) {
    const REFERENCE_TIME now = StreamPosition();
    // Relative values are turned into an absolute target once, from the graph's position. At 3
    // seconds a step of -5 gives -2, which becomes 0.
    target = curPos == AM_SEEKING_AbsolutePositioning ? *current
             : curPos == AM_SEEKING_RelativePositioning ? now + *current
                                                         : now + *current;
    if (target < 0) target = 0;
  }
  // A running graph is paused for the seek and started again below; a change of the stop position
  // alone leaves it running.
  if (was == State_Running && curPos) {
    for (ComPtr<IBaseFilter>& f : DownstreamFirst()) f->Pause();
    m_state = State_Paused;
  }
  HRESULT result = S_OK;
  for (auto& s : filters) {
    LONGLONG cur = target;
    LONGLONG st = stop ? *stop : 0;
    // target is already absolute, so the mode bits are replaced by absolute while other flags,
    // such as the request for returned times, pass through.
    HRESULT hr = s->SetPositions(curPos ? &cur : nullptr, curPos ? ((currentFlags & ~AM_SEEKING_PositioningBitsMask) |
                                                                    AM_SEEKING_AbsolutePositioning)
                                                                 : AM_SEEKING_NoPositioning,
                                 stopPos ? &st : nullptr, stopFlags);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (curPos) {
    m_segmentStart = target;
    m_pausedStreamTime = 0;
    if (currentFlags & AM_SEEKING_ReturnTime) *current = target;
    {
      // A seek starts a new stream: completion is counted again.
      std::vector<IBaseFilter*> renderers = ConnectedRenderers();
      std::lock_guard<std::mutex> events(m_eventLock);
      m_renderersLeft = static_cast<int>(renderers.size());
      m_pendingRenderers.swap(renderers);
      m_completionCode = 0;
      ResetEvent(m_completionHandle);
    }
  }
  // Stream time starts again at zero, because m_segmentStart now holds the target.
  if (was == State_Running && curPos) RunLocked(ClockNow());
  return result;
}

HRESULT CFilterGraph::SetRate(double rate) {
  if (rate <= 0) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto filters = SeekingFilters();
  if (filters.empty()) return E_NOTIMPL;
  for (auto& s : filters) {
    HRESULT hr = s->SetRate(rate);
    if (FAILED(hr)) return hr;
  }
  // Taken while m_rate is still the old rate. After 10 seconds at rate 1 the segment starts at 10,
  // and 3 more seconds at rate 2 give 16; with the new rate set first the position would jump to
  // 20.
  m_segmentStart = StreamPosition();
  if (m_state == State_Running) m_tStart = ClockNow();
  m_pausedStreamTime = 0;
  m_rate = rate;
  return S_OK;
}

HRESULT CFilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  *rate = m_rate;
  return S_OK;
}

// --------------------------------------------------------------- events --

void CFilterGraph::QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  try {
    m_events.push_back(Event{code, param1, param2});
  } catch (const std::bad_alloc&) {
    return;
  }
  // Stays signalled while events wait; GetEvent resets it when it takes the last one.
  SetEvent(m_eventHandle);
  // The notify window learns that an event waits; it takes it with GetEvent.
  if (m_notifyWindow && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY)) {
    if (GraphMessagePoster post = GetGraphMessagePoster())
      post(m_notifyWindow, m_notifyMessage, 0, static_cast<LPARAM>(m_notifyInstance));
  }
}

HRESULT CFilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Streaming threads arrive here, so m_lock is not taken: Stop holds it while it stops the
  // filters, and a thread waiting here for that lock could block the stop for good.
  std::lock_guard<std::mutex> lock(m_eventLock);
  switch (code) {
    case EC_COMPLETE:
      // With default handling cancelled the renderers' reports go to the owner one by one, and
      // m_completionHandle is not set by them.
      if (!m_defaultComplete) {
        QueueEvent(code, param1, param2);
        break;
      }
      if (!CountCompletion(reinterpret_cast<IBaseFilter*>(param2))) break;
      // One EC_COMPLETE goes out after the last renderer, not one per renderer; a completion code
      // already set suppresses it.
      if (m_renderersLeft <= 0 && m_completionCode == 0) {
        m_completionCode = EC_COMPLETE;
        QueueEvent(EC_COMPLETE, S_OK, 0);
        SetEvent(m_completionHandle);
      }
      break;
    case EC_ERRORABORT:
    case EC_USERABORT:
      QueueEvent(code, param1, param2);
      if (m_completionCode == 0) {
        m_completionCode = code;
        SetEvent(m_completionHandle);
      }
      break;
    default:
      QueueEvent(code, param1, param2);
      break;
  }
  return S_OK;
}

HRESULT CFilterGraph::GetEventHandle(OAEVENT* event) {
  if (!event) return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(m_eventHandle);
  return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  *code = 0;
  *param1 = *param2 = 0;
  // First a look without waiting, then one more after a single wait outside the lock, so Notify
  // can get in. If another caller took the event meanwhile, the answer is E_ABORT.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(m_eventLock);
      if (!m_events.empty()) {
        const Event e = m_events.front();
        m_events.pop_front();
        if (m_events.empty()) ResetEvent(m_eventHandle);
        *code = e.code;
        *param1 = e.param1;
        *param2 = e.param2;
        return S_OK;
      }
    }
    if (attempt == 0 && msTimeout != 0) WaitForSingleObject(m_eventHandle, static_cast<DWORD>(msTimeout));
    else break;
  }
  return E_ABORT;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state != State_Running) return VFW_E_WRONG_STATE;
  }
  // Completion comes first because the lowest signalled index wins when both are set.
  HANDLE handles[2] = {m_completionHandle, m_stoppedHandle};
  const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(msTimeout));
  std::lock_guard<std::mutex> lock(m_eventLock);
  // The code is checked as well, since completion may be recorded between the end of the wait and
  // this lock.
  if (woken == WAIT_OBJECT_0 || m_completionCode != 0) {
    *code = m_completionCode;
    return S_OK;
  }
  if (woken == WAIT_OBJECT_0 + 1) return VFW_E_WRONG_STATE;
  return E_ABORT;
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_eventLock);
  m_defaultComplete = false;
  return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_eventLock);
  m_defaultComplete = true;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) {
  std::lock_guard<std::mutex> lock(m_eventLock);
  m_notifyWindow = reinterpret_cast<HWND>(window);
  m_notifyMessage = static_cast<UINT>(message);
  m_notifyInstance = instance;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG flags) {
  m_notifyFlags = flags;
  return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  *flags = m_notifyFlags;
  return S_OK;
}

HRESULT CreateFilterGraph(IGraphBuilder** graph) {
  if (!graph) return E_POINTER;
  try {
    return GetInterface(static_cast<IGraphBuilder*>(new CFilterGraph()), reinterpret_cast<void**>(graph));
  } catch (const std::bad_alloc&) {
    *graph = nullptr;
    return E_OUTOFMEMORY;
  }
}

// Once Run has succeeded, blocks until the graph completes, aborts or runs out of time, and then
// stops it. The result is that of the wait: E_ABORT with a code of 0 after a timeout.
HRESULT RunGraphToCompletion(IGraphBuilder* graph, bool clockless, LONG msTimeout, LONG* code) {
  if (!graph || !code) return E_POINTER;
  *code = 0;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  if (FAILED(QueryAs(graph, control.Out())) || FAILED(QueryAs(graph, events.Out()))) return E_NOINTERFACE;
  if (clockless) {
    ComPtr<IMediaFilter> filter;
    // Has to come before Run: an explicit null clock counts as chosen, so Run adds none and the
    // filters need not wait for presentation times.
    if (SUCCEEDED(QueryAs(graph, filter.Out()))) filter->SetSyncSource(nullptr);
  }
  HRESULT hr = control->Run();
  if (FAILED(hr)) return hr;
  hr = events->WaitForCompletion(msTimeout < 0 ? static_cast<LONG>(INFINITE) : msTimeout, code);
  control->Stop();
  return hr;
}
