/*
 * Builds capture graphs: it finds pins by category and major type, searches the connected filters
 * for an interface, and renders a capture source to a file or to the screen. FindPin does the pin
 * selection that RenderStream, FindInterface and the smart tee path share, and it leans on the
 * small pin tests at the top. The graph is the only state the builder keeps; it is either set once
 * by the caller or created on first need by GetFiltergraph, through which the rendering methods
 * obtain it. When a connection fails, SetOutputFileName and the tee path take their own filters
 * out of the graph again.
 */
#include "platform/dshow/CaptureGraphBuilder.h"

#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/SystemFilters.h"

using dshow::ComPtr;

namespace {

// Deepest recursion level Walk accepts. The first call has depth 0 and depth 33 is refused, so a
// filter up to 33 connections away from the start can still be queried. Walk keeps no record of
// visited filters, so this limit is what bounds its recursion.
constexpr int kMaxWalk = 32;


// A pin without IKsPropertySet, or one that refuses the category property, counts as having no
// match rather than as an error.
bool PinHasCategory(IPin* pin, const GUID& category) {
  ComPtr<IKsPropertySet> props;
  if (FAILED(QueryAs(pin, props.Out()))) return false;
  GUID got = GUID_NULL;
  DWORD returned = 0;
  if (FAILED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &got, sizeof(got), &returned))) return false;
  // The size check rejects an answer that filled only part of the GUID.
  return returned == sizeof(GUID) && got == category;
}

// Looks at the types the pin offers, not the type it is connected with, and gives up after 32 of
// them, so an enumerator that never ends cannot hang the caller.
bool PinHasMajorType(IPin* pin, const GUID& type) {
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || !types) return false;
  bool found = false;
  for (int i = 0; i < 32 && !found; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (types->Next(1, &mt, &got) != S_OK || got != 1) break;
    found = mt->majortype == type;
    // The enumerator hands over each type as an allocation of its own, so it is freed on every
    // pass, match or not.
    DeleteMediaType(mt);
  }
  return found;
}

bool IsConnectedPin(IPin* pin) {
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer;
}

// Asks the filter itself first, then its input pins, then its output pins. Success also requires a
// non-null pointer.
HRESULT QueryOnFilterAndPins(IBaseFilter* filter, REFIID riid, void** object) {
  if (SUCCEEDED(filter->QueryInterface(riid, object)) && *object) return S_OK;
  for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
    for (ComPtr<IPin>& pin : FilterPins(filter, dir))
      if (SUCCEEDED(pin->QueryInterface(riid, object)) && *object) return S_OK;
  return E_NOINTERFACE;
}

// Depth first through the filters connected to `filter` in `dir`.
HRESULT Walk(IBaseFilter* filter, PIN_DIRECTION dir, REFIID riid, void** object, int depth) {
  if (depth > kMaxWalk) return E_FAIL;
  for (ComPtr<IPin>& pin : FilterPins(filter, dir)) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) continue;
    // The connected pin is asked before its filter, so an interface on the pin the walk arrives
    // through wins over the same interface elsewhere on that filter.
    if (SUCCEEDED(peer->QueryInterface(riid, object)) && *object) return S_OK;
    ComPtr<IBaseFilter> next = PinFilter(peer.Get());
    if (!next) continue;
    if (SUCCEEDED(QueryOnFilterAndPins(next.Get(), riid, object))) return S_OK;
    // Everything behind this filter is searched before the next pin of the current one is tried.
    if (SUCCEEDED(Walk(next.Get(), dir, riid, object, depth + 1))) return S_OK;
  }
  return E_FAIL;
}

class CCaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_ICaptureGraphBuilder2)
      return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
  }

  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    // The graph can be set only once. A graph that GetFiltergraph has already created counts too,
    // so a caller with its own graph must set it before any call that needs one.
    if (m_graph) return E_UNEXPECTED;
    m_graph = graph;
    return S_OK;
  }

  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    if (!m_graph) {
      HRESULT hr = DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, m_graph.OutVoid());
      if (FAILED(hr)) return hr;
    }
    m_graph.CopyTo(graph);
    return S_OK;
  }

  HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) override {
    if (!type || !file || !mux) return E_POINTER;
    *mux = nullptr;
    if (sink) *sink = nullptr;
    // AVI is the only output type handled; the mux and writer below are fixed to it.
    if (*type != MEDIASUBTYPE_Avi) return E_NOTIMPL;
    ComPtr<IGraphBuilder> graph;
    HRESULT hr = GetFiltergraph(graph.Out());
    if (FAILED(hr)) return hr;
    ComPtr<IBaseFilter> muxFilter, writer;
    hr = DShowCreateInstance(CLSID_AviDest, nullptr, IID_IBaseFilter, muxFilter.OutVoid());
    if (SUCCEEDED(hr)) hr = DShowCreateInstance(CLSID_FileWriter, nullptr, IID_IBaseFilter, writer.OutVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IFileSinkFilter> fileSink;
    QueryAs(writer.Get(), fileSink.Out());
    // The name is set before either filter joins the graph, so a refused file name leaves no
    // filters behind.
    hr = fileSink->SetFileName(file, nullptr);
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(muxFilter.Get(), u"AVI Mux");
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(writer.Get(), u"File Writer");
    // A failed AddFilter for the writer skips the connection and falls into the same cleanup as a
    // failed connection, because the mux is already in the graph by then.
    if (SUCCEEDED(hr))
      hr = graph->ConnectDirect(FindFilterPin(muxFilter.Get(), PINDIR_OUTPUT).Get(),
                                FindFilterPin(writer.Get(), PINDIR_INPUT).Get(), nullptr);
    if (FAILED(hr)) {
      graph->RemoveFilter(writer.Get());
      graph->RemoveFilter(muxFilter.Get());
      return hr;
    }
    *mux = muxFilter.Detach();
    if (sink) *sink = fileSink.Detach();
    return S_OK;
  }

  // The category picks the search. The two LOOK_ values walk one way only and skip the start
  // filter itself. Null tries the filter, its pins, then downstream, then upstream. Any other
  // category starts from the matching output pin and goes downstream; type matters only in that
  // last case.
  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                        void** object) override {
    if (!object || !filter) return E_POINTER;
    *object = nullptr;
    if (category && *category == LOOK_UPSTREAM_ONLY) return Walk(filter, PINDIR_INPUT, riid, object, 0) == S_OK ? S_OK : E_FAIL;
    if (category && *category == LOOK_DOWNSTREAM_ONLY)
      return Walk(filter, PINDIR_OUTPUT, riid, object, 0) == S_OK ? S_OK : E_FAIL;
    if (!category && SUCCEEDED(filter->QueryInterface(riid, object)) && *object) return S_OK;
    if (category) {
      ComPtr<IPin> pin;
      // The pin may be connected already (FALSE), since the search goes on through its peer.
      if (FAILED(FindPin(filter, PINDIR_OUTPUT, category, type, FALSE, 0, pin.Out()))) return E_FAIL;
      if (SUCCEEDED(pin->QueryInterface(riid, object)) && *object) return S_OK;
      if (SUCCEEDED(filter->QueryInterface(riid, object)) && *object) return S_OK;
      ComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer) {
        ComPtr<IBaseFilter> next = PinFilter(peer.Get());
        if (next && (SUCCEEDED(QueryOnFilterAndPins(next.Get(), riid, object)) ||
                     SUCCEEDED(Walk(next.Get(), PINDIR_OUTPUT, riid, object, 0))))
          return S_OK;
      }
      return E_FAIL;
    }
    if (SUCCEEDED(QueryOnFilterAndPins(filter, riid, object))) return S_OK;
    if (SUCCEEDED(Walk(filter, PINDIR_OUTPUT, riid, object, 0))) return S_OK;
    if (SUCCEEDED(Walk(filter, PINDIR_INPUT, riid, object, 0))) return S_OK;
    return E_FAIL;
  }

  // A preview is shown, never written: interleaved DV goes through a
  // splitter of its own and each stream to its default renderer, so that no
  // multiplexer already in the graph takes it.
  HRESULT RenderInterleavedPreview(IGraphBuilder* graph, IPin* pin, HRESULT found) {
    ComPtr<IBaseFilter> splitter;
    HRESULT hr = DShowCreateInstance(CLSID_DVSplitter, nullptr, IID_IBaseFilter, splitter.OutVoid());
    if (SUCCEEDED(hr)) hr = graph->AddFilter(splitter.Get(), u"DV Splitter");
    if (FAILED(hr)) return hr;
    ComPtr<IPin> in = FindFilterPin(splitter.Get(), PINDIR_INPUT, 0, 0);
    hr = in ? graph->ConnectDirect(pin, in.Get(), nullptr) : VFW_E_NOT_FOUND;
    if (FAILED(hr)) {
      graph->RemoveFilter(splitter.Get());
      return hr;
    }
    // One rendered stream is enough for success: the result stays a failure until the first stream
    // connects, then becomes the caller's code.
    HRESULT shown = VFW_E_CANNOT_RENDER;
    for (ComPtr<IPin>& out : FilterPins(splitter.Get(), PINDIR_OUTPUT)) {
      const GUID* kind = PinHasMajorType(out.Get(), MEDIATYPE_Video) ? &MEDIATYPE_Video : &MEDIATYPE_Audio;
      // The splitter's pin is itself the source, so it is used directly without a pin search. The
      // null category keeps the nested call out of the interleaved preview branch.
      if (SUCCEEDED(RenderStream(nullptr, kind, out.Get(), nullptr, nullptr))) shown = found;
    }
    return shown;
  }

  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                       IBaseFilter* renderer) override {
    if (!source) return E_POINTER;
    ComPtr<IGraphBuilder> graph;
    HRESULT hr = GetFiltergraph(graph.Out());
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    // Success code to return in the end. It becomes VFW_S_NOPREVIEWPIN when the preview comes from
    // a smart tee, so callers should test with SUCCEEDED rather than compare with S_OK.
    HRESULT found = S_OK;
    if (FAILED(QueryAs(source, pin.Out()))) {
      // Only unconnected pins qualify (TRUE), so a preview pin already in use also leads to the
      // smart tee below.
      hr = FindPin(source, PINDIR_OUTPUT, category, type, TRUE, 0, pin.Out());
      if (FAILED(hr) && category && *category == PIN_CATEGORY_PREVIEW) {
        // No preview pin: a smart tee on the capture pin gives one.
        hr = PreviewThroughTee(graph.Get(), source, type, pin.Out());
        found = VFW_S_NOPREVIEWPIN;
      }
      if (FAILED(hr)) return hr;
    }
    if (compressor) {
      ComPtr<IPin> in = FindFilterPin(compressor, PINDIR_INPUT, 0, 0);
      if (!in) return VFW_E_NOT_FOUND;
      hr = graph->Connect(pin.Get(), in.Get());
      if (FAILED(hr)) return hr;
      // From here on the compressor's output stands in for the source pin, so with a null type the
      // renderer is chosen from what the compressor offers.
      pin = FindFilterPin(compressor, PINDIR_OUTPUT, 0, 0);
      if (!pin) return VFW_E_NOT_FOUND;
    }
    ComPtr<IBaseFilter> made;
    if (!renderer) {
      // Without a renderer: the default one for video or audio, else
      // whatever rendering the pin brings in.
      const bool video = (type && *type == MEDIATYPE_Video) || (!type && PinHasMajorType(pin.Get(), MEDIATYPE_Video));
      const bool audio = (type && *type == MEDIATYPE_Audio) || (!type && PinHasMajorType(pin.Get(), MEDIATYPE_Audio));
      if (!video && !audio && category && *category == PIN_CATEGORY_PREVIEW &&
          PinHasMajorType(pin.Get(), MEDIATYPE_Interleaved))
        return RenderInterleavedPreview(graph.Get(), pin.Get(), found);
      if (!video && !audio) {
        hr = graph->Render(pin.Get());
        // A success code other than S_OK from Render is passed on in preference to the tee's code.
        return FAILED(hr) ? hr : (hr == S_OK ? found : hr);
      }
      hr = DShowCreateInstance(video ? CLSID_VideoRenderer : CLSID_AudioRender, nullptr, IID_IBaseFilter, made.OutVoid());
      if (SUCCEEDED(hr)) hr = graph->AddFilter(made.Get(), video ? u"Video Renderer" : u"Audio Renderer");
      if (FAILED(hr)) return hr;
      renderer = made.Get();
    }
    // The index counts unconnected inputs only. A pin that fails to connect stays unconnected, so
    // the index has to advance to reach the next one.
    for (int i = 0; i < 64; ++i) {
      ComPtr<IPin> in = FindFilterPin(renderer, PINDIR_INPUT, i, 0);
      if (!in) break;
      if (SUCCEEDED(graph->Connect(pin.Get(), in.Get()))) return found;
    }
    // Only a renderer created here is removed; one supplied by the caller stays in the graph.
    if (made) graph->RemoveFilter(made.Get());
    return VFW_E_CANNOT_CONNECT;
  }

  // The source may be a filter or a pin. A pin is only tested against the conditions, and index is
  // not used for it.
  HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected,
                  INT index, IPin** pin) override {
    if (!source || !pin) return E_POINTER;
    *pin = nullptr;
    ComPtr<IBaseFilter> filter;
    if (FAILED(QueryAs(source, filter.Out()))) {
      ComPtr<IPin> asPin;
      if (FAILED(QueryAs(source, asPin.Out()))) return E_INVALIDARG;
      PIN_DIRECTION d;
      asPin->QueryDirection(&d);
      if (d != dir || (unconnected && IsConnectedPin(asPin.Get()))) return E_FAIL;
      if (category && !PinHasCategory(asPin.Get(), *category)) return E_FAIL;
      if (type && !PinHasMajorType(asPin.Get(), *type)) return E_FAIL;
      *pin = asPin.Detach();
      return S_OK;
    }
    for (ComPtr<IPin>& p : FilterPins(filter.Get(), dir)) {
      if (unconnected && IsConnectedPin(p.Get())) continue;
      if (category && !PinHasCategory(p.Get(), *category)) continue;
      if (type && !PinHasMajorType(p.Get(), *type)) continue;
      // Counts down over pins that passed every test: with index 1 the first match is skipped and
      // lowers it to 0, and the second is returned.
      if (index-- > 0) continue;
      *pin = p.Detach();
      return S_OK;
    }
    return E_FAIL;
  }

 private:
  // Puts a smart tee after the capture pin (into its connection when it
  // has one) and hands out the tee's preview pin.
  HRESULT PreviewThroughTee(IGraphBuilder* graph, IUnknown* source, const GUID* type, IPin** preview) {
    ComPtr<IPin> capture;
    HRESULT hr = FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, FALSE, 0, capture.Out());
    if (FAILED(hr)) return VFW_E_NOT_FOUND;
    ComPtr<IBaseFilter> tee;
    hr = DShowCreateInstance(CLSID_SmartTee, nullptr, IID_IBaseFilter, tee.OutVoid());
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(tee.Get(), u"Smart Tee");
    if (FAILED(hr)) return hr;
    ComPtr<IPin> downstream;
    CMediaType mt;
    if (SUCCEEDED(capture->ConnectedTo(downstream.Out())) && downstream) {
      // The type is read before disconnecting because the pin no longer has one afterwards. It is
      // needed to rebuild the link through the tee, or to restore it on failure.
      capture->ConnectionMediaType(&mt);
      // Disconnect acts on one pin only, so both ends are released.
      downstream->Disconnect();
      capture->Disconnect();
    }
    ComPtr<IPin> teeIn = FindFilterPin(tee.Get(), PINDIR_INPUT);
    hr = graph->ConnectDirect(capture.Get(), teeIn.Get(), downstream ? &mt : nullptr);
    // The tee's first output takes over the old connection with its old type; the second is left
    // free for the preview.
    if (SUCCEEDED(hr) && downstream)
      hr = graph->ConnectDirect(FindFilterPin(tee.Get(), PINDIR_OUTPUT, 0).Get(), downstream.Get(), &mt);
    if (FAILED(hr)) {
      graph->RemoveFilter(tee.Get());
      // Puts the original connection back once the tee is gone, so a failed preview does not cost
      // the caller a working capture path.
      if (downstream) graph->ConnectDirect(capture.Get(), downstream.Get(), &mt);
      return hr;
    }
    ComPtr<IPin> out = FindFilterPin(tee.Get(), PINDIR_OUTPUT, 1);
    *preview = out.Detach();
    return S_OK;
  }

  ComPtr<IGraphBuilder> m_graph;
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(ICaptureGraphBuilder2** builder) {
  if (!builder) return E_POINTER;
  // Allocation failure becomes an HRESULT here, so that no exception reaches a COM caller.
  try {
    return GetInterface(static_cast<ICaptureGraphBuilder2*>(new CCaptureGraphBuilder()), reinterpret_cast<void**>(builder));
  } catch (const std::bad_alloc&) {
    *builder = nullptr;
    return E_OUTOFMEMORY;
  }
}
