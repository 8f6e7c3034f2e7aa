/*
 * Wraps common DirectShow chores: building media types, binding device filters, walking, cutting
 * and splicing pin connections, and probing files and filters in short-lived COM objects.
 * Interface pointers are mostly held in ComPtr, so early returns release what was obtained up to
 * then. The splice reads the connection's media type, cuts through DisconnectPin, reconnects
 * around the new filter and, on failure, joins the old ends again. The tick rate is the one piece
 * of state kept between calls, guarded by a once flag.
 */
#include "studio/engine/DShowUtils.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"

using dshow::ComPtr;

namespace {

// The array reference of five takes exactly four characters plus the terminator, so a literal of
// another length does not compile. Being constexpr, it lets the format table below be built at
// compile time.
constexpr uint32_t Code(const char (&s)[5]) { return DShowFourCC(s[0], s[1], s[2], s[3]); }

std::u16string Text(const WCHAR* s) {
  std::u16string out;
  if (s)
    while (*s) out.push_back(*s++);
  return out;
}

// QueryFilterInfo hands out pGraph with a reference already added, so Adopt takes that reference
// over; adding another would leak the graph. A filter that has joined no graph gives null here.
ComPtr<IFilterGraph> GraphOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return nullptr;
  return ComPtr<IFilterGraph>::Adopt(info.pGraph);
}


// Depth-first search: the filter itself is asked first, then the filter behind each connected
// input pin in turn. The first hit ends the whole search, with the found interface left in
// `object` for the caller to release.
HRESULT Upstream(REFIID riid, IBaseFilter* filter, void** object, int depth) {
  if (SUCCEEDED(filter->QueryInterface(riid, object)) && *object) return S_OK;
  // Bounds the recursion whatever the graph looks like. The start filter has depth 0, so a filter
  // at depth 33 is still asked for the interface, but its input pins are not followed.
  if (depth > 32) return E_FAIL;
  for (ComPtr<IPin>& pin : FilterPins(filter, PINDIR_INPUT)) {
    ComPtr<IPin> peer;
    // An unconnected input is a normal case, not an error: the search goes on with the next pin.
    if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) continue;
    ComPtr<IBaseFilter> up = PinFilter(peer.Get());
    if (up && SUCCEEDED(Upstream(riid, up.Get(), object, depth + 1))) return S_OK;
  }
  return E_FAIL;
}

}  // namespace

// A format that is in neither test, an unknown code included, counts as one plane. YV12 gives 3,
// NV12 gives 2 and a packed format such as YUY2 gives 1.
int PlaneCountOfFormat(uint32_t format) {
  static constexpr uint32_t kThree[] = {Code("QB40"), Code("QB41"), Code("QB42"), Code("QB44"), Code("QB50"),
                                        Code("QB51"), Code("QB52"), Code("QB54"), Code("IMC1"), Code("IMC2"),
                                        Code("IMC3"), Code("IMC4"), Code("YV12"), Code("YV16")};
  for (uint32_t c : kThree)
    if (c == format) return 3;
  return format == Code("NV12") ? 2 : 1;
}

HRESULT BuildAudioMediaType(const QBAVS_AudioFormat& format, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Cleared before the allocation, so that after E_OUTOFMEMORY the type holds null pointers and no
  // stale format block. The old contents are not freed; a caller reusing a type must free its
  // block first.
  std::memset(mt, 0, sizeof(*mt));
  // The format block of a media type is released with CoTaskMemFree by whoever frees the type, so
  // it has to come from the matching allocator.
  auto* wf = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (!wf) return E_OUTOFMEMORY;
  std::memset(wf, 0, sizeof(*wf));
  wf->wFormatTag = WAVE_FORMAT_PCM;
  wf->nChannels = static_cast<WORD>(format.channels);
  wf->nSamplesPerSec = static_cast<DWORD>(format.samplesPerSec);
  wf->wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
  // Bytes of one sample across all channels, from which the byte rate follows. 16 bits in 2
  // channels give 16 * 2 / 8 = 4, and at 48000 samples per second 4 * 48000 = 192000 bytes.
  wf->nBlockAlign = static_cast<WORD>(format.bitsPerSample * format.channels / 8);
  wf->nAvgBytesPerSec = static_cast<DWORD>(wf->nBlockAlign) * wf->nSamplesPerSec;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->bFixedSizeSamples = FALSE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = 0;
  mt->pbFormat = reinterpret_cast<BYTE*>(wf);
  mt->cbFormat = sizeof(WAVEFORMATEX);
  return S_OK;
}

HRESULT BindFilterFromDisplayName(const WCHAR* displayName, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (!displayName || !*displayName) return E_INVALIDARG;
  // Only names of the current device enumeration bind; nothing is loaded
  // for any other name.
  return BindDeviceMoniker(Text(displayName), filter);
}

// The error code is dropped here; callers that need the reason for a null result use
// BindFilterFromDisplayName instead.
IBaseFilter* FilterFromDisplayName(const WCHAR* displayName) {
  IBaseFilter* filter = nullptr;
  return SUCCEEDED(BindFilterFromDisplayName(displayName, &filter)) ? filter : nullptr;
}

bool IsPinConnected(IPin* pin) {
  if (!pin) return false;
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer;
}

// Clears the output before the search and starts it at depth 0, so a null `filter` leaves a null
// pointer behind, not an old value.
HRESULT FindInterfaceUpstream(REFIID riid, IBaseFilter* filter, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!filter) return E_POINTER;
  return Upstream(riid, filter, object, 0);
}

// A connection is recorded in both pins, and a disconnect call clears one side only, hence the two
// calls. The peer goes first; when that fails, the given pin is left alone and the error is
// returned.
HRESULT DisconnectPin(IPin* pin) {
  if (!pin) return E_POINTER;
  ComPtr<IPin> peer;
  // S_FALSE still passes SUCCEEDED, so callers may disconnect a free pin without treating it as an
  // error.
  if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) return S_FALSE;
  ComPtr<IBaseFilter> owner = PinFilter(pin);
  ComPtr<IFilterGraph> graph = GraphOf(owner.Get());
  HRESULT hr;
  if (graph) {
    hr = graph->Disconnect(peer.Get());
    if (SUCCEEDED(hr)) hr = graph->Disconnect(pin);
  } else {
    hr = peer->Disconnect();
    if (SUCCEEDED(hr)) hr = pin->Disconnect();
  }
  return hr;
}

// Splices a filter into an existing connection, whichever end `pin` is. The graph comes from the
// filter, so one that was not added to a graph beforehand gives E_FAIL while the connection is
// still whole. All queries that can fail come before the cut for the same reason.
HRESULT InsertFilterInConnection(IPin* pin, IBaseFilter* filter) {
  if (!pin || !filter) return E_POINTER;
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) return E_FAIL;
  ComPtr<IFilterGraph> graph = GraphOf(filter);
  if (!graph) return E_FAIL;
  CMediaType mt;
  // Has to be read while the pins are connected, as a disconnected pin no longer has a connection
  // type. The same type is then proposed for both new connections and for restoring the old one.
  HRESULT hr = pin->ConnectionMediaType(&mt);
  if (FAILED(hr)) return hr;
  PIN_DIRECTION dir;
  hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  hr = DisconnectPin(pin);
  if (FAILED(hr)) return hr;
  // The old output pin and the old input pin of the connection.
  IPin* oldOut = dir == PINDIR_OUTPUT ? pin : peer.Get();
  // `peer` keeps its reference until the function returns, so both raw pointers stay valid after
  // the cut.
  IPin* oldIn = dir == PINDIR_OUTPUT ? peer.Get() : pin;
  HRESULT result = S_OK;
  // Both lambdas pass over pins that are already connected and record the first failure in
  // `result`; later failures do not overwrite it.
  auto connectOutputs = [&] {
    for (ComPtr<IPin>& out : FilterPins(filter, PINDIR_OUTPUT))
      if (!IsPinConnected(out.Get())) {
        HRESULT r = graph->ConnectDirect(out.Get(), oldIn, &mt);
        if (FAILED(r) && SUCCEEDED(result)) result = r;
      }
  };
  auto connectInputs = [&] {
    for (ComPtr<IPin>& in : FilterPins(filter, PINDIR_INPUT))
      if (!IsPinConnected(in.Get())) {
        HRESULT r = graph->ConnectDirect(oldOut, in.Get(), &mt);
        if (FAILED(r) && SUCCEEDED(result)) result = r;
      }
  };
  // The peer's side is joined first and the given pin last. For an output pin, the filter's
  // outputs meet the old input before its inputs meet `pin`; for an input pin the order is
  // reversed.
  if (dir == PINDIR_OUTPUT) {
    connectOutputs();
    connectInputs();
  } else {
    connectInputs();
    connectOutputs();
  }
  if (FAILED(result)) {
    // Put the old connection back rather than leave the graph cut.
    for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT})
      for (ComPtr<IPin>& p : FilterPins(filter, d)) DisconnectPin(p.Get());
    // The outcome of this reconnect is not reported; the caller receives the first connect error
    // kept in `result`.
    graph->ConnectDirect(oldOut, oldIn, &mt);
  }
  return result;
}

bool HasVideoOutput(IBaseFilter* filter) {
  for (ComPtr<IPin>& pin : FilterPins(filter, PINDIR_OUTPUT)) {
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Out())) || !types) continue;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    // Only the first type of each pin is looked at. A pin that offers none is skipped, and the
    // next output pin may still answer true.
    if (types->Next(1, &mt, &got) != S_OK || got != 1) continue;
    // Evaluated before DeleteMediaType, which frees the structure that `majortype` is read from.
    const bool video = mt->majortype == MEDIATYPE_Interleaved || mt->majortype == MEDIATYPE_Video;
    DeleteMediaType(mt);
    if (video) return true;
  }
  return false;
}

bool TestFilterInGraph(IBaseFilter* filter) {
  if (!filter) return false;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IGraphBuilder> graph;
  if (FAILED(DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid())))
    return false;
  if (FAILED(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid()))) return false;
  if (FAILED(builder->SetFiltergraph(graph.Get()))) return false;
  const bool ok = SUCCEEDED(graph->AddFilter(filter, u"Filter Validation Test"));
  // The filter leaves the trial graph again before that graph is released, so the caller gets it
  // back without a membership from this test.
  if (ok) graph->RemoveFilter(filter);
  return ok;
}

// Failures to create the detector, open the file or count its streams give -1 as well, so callers
// cannot tell them from a file lacking the wanted kind.
double GetMediaStreamLength(const WCHAR* path, bool video) {
  ComPtr<IMediaDet> det;
  if (!path || FAILED(DShowCreateInstance(CLSID_MediaDet, nullptr, IID_IMediaDet, det.OutVoid()))) return -1;
  if (FAILED(det->put_Filename(path))) return -1;
  LONG streams = 0;
  if (FAILED(det->get_OutputStreams(&streams))) return -1;
  const GUID& wanted = video ? MEDIATYPE_Video : MEDIATYPE_Audio;
  for (LONG i = 0; i < streams; ++i) {
    GUID type = GUID_NULL;
    // A stream that cannot be selected or queried is passed over like one of the wrong kind. If a
    // matching stream's length cannot be read, the loop tries the next match.
    if (FAILED(det->put_CurrentStream(i)) || FAILED(det->get_StreamType(&type)) || type != wanted) continue;
    double length = -1;
    if (SUCCEEDED(det->get_StreamLength(&length))) return length;
  }
  return -1;
}

namespace {

// The unit depends on the branch compiled in, so values are only good for differences between two
// calls of this function.
uint64_t TimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  // Without a time-stamp counter the performance counter stands in.
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<uint64_t>(c.QuadPart);
#endif
}

std::once_flag g_measured;
std::atomic<float> g_ticksPerSecond{0.0f};

}  // namespace

// The first caller spins through the measurement while concurrent callers wait in call_once; later
// calls just read the stored value. With 100,000,000 ticks, a counter frequency of 10,000,000 and
// 400,000 counts elapsed, the rate is 100,000,000 * 10,000,000 / 400,000 = 2.5e9. The result can
// be 0, so check it before dividing by it.
float MeasureCpuTicksPerSecond() {
  std::call_once(g_measured, [] {
    HANDLE self = GetCurrentThread();
    // Raised so that other threads are less likely to interrupt the spin between the paired
    // counter readings, which would blur where the two spans start and end.
    SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    const uint64_t start = TimeStampCounter();
    uint64_t now = start;
    // The counter is read until it advanced 100,000,000 ticks; a counter
    // that stands still (a virtual clock) ends the wait after a bound.
    for (uint64_t spins = 0; now - start < 100000000ull && spins < 2000000000ull; ++spins) now = TimeStampCounter();
    QueryPerformanceCounter(&after);
    SetThreadPriority(self, THREAD_PRIORITY_NORMAL);
    const int64_t elapsed = after.QuadPart - before.QuadPart;
    // A performance counter that did not move gives no rate.
    g_ticksPerSecond = elapsed > 0 ? static_cast<float>(static_cast<double>(now - start) *
                                                        static_cast<double>(frequency.QuadPart) /
                                                        static_cast<double>(elapsed))
                                   : 0.0f;
  });
  return g_ticksPerSecond.load();
}

HRESULT GetFileVersionString(const WCHAR* file, std::u16string*, int*, int*, int*, int*) {
  (void)file;
  return E_FAIL;
}

HRESULT SetEffectIdProps(IQBPropertySet* set, REFGUID clsid, int32_t version) {
  if (!set) return E_POINTER;
  const QBAtom guidAtom = AtomFromName("GUID");
  const QBAtom versionAtom = AtomFromName("VERSION");
  // Both atoms are obtained before the first write, so a failure here leaves the set unchanged. A
  // failing second SetProp, by contrast, leaves the GUID already written.
  if (guidAtom <= 0 || versionAtom <= 0) return E_OUTOFMEMORY;
  HRESULT hr = set->SetProp(QBATOM_DATA, 0, guidAtom, &clsid, sizeof(GUID));
  if (FAILED(hr)) return hr;
  return set->SetProp(QBATOM_INT32, 0, versionAtom, &version, sizeof(version));
}
